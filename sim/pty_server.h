// Serves a simulated module on a pseudo-terminal: the host opens the slave side as its serial port.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "sim_module.h"

namespace vorlix::sim {

class PtyServer {
  public:
    explicit PtyServer(Module& module);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Opens the pseudo-terminal and starts answering; false if no pseudo-terminal could be had.
    bool start();
    void stop();
    // Path of the slave side, e.g. /dev/pts/7.
    const std::string& path() const { return path_; }
    // Bytes written to the host so far.
    uint64_t bytes_sent() const { return bytes_sent_; }

  private:
    void run();
    bool send(const Bytes& reply);
    bool write_all(const uint8_t* data, size_t length, uint32_t pace_baud);
    // Noise after a reply, while the stream fault lasts.
    void stream_noise(const Faults& faults);
    void pause_ms(uint32_t ms);
    // Still serving, and the module was not reset since this reply began.
    bool current() const { return running_ && module_.generation() == reply_generation_; }

    Module& module_;
    int master_ = -1;
    int slave_ = -1;  // held open so the line stays up between host sessions
    std::string path_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> bytes_sent_{0};
    uint64_t reply_generation_ = 0;
};

}  // namespace vorlix::sim
