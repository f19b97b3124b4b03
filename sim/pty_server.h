// Serves a simulated module on a pseudo-terminal: the host opens the slave side as its serial port.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "module_server.h"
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
    uint64_t bytes_sent() const { return server_.bytes_sent(); }
    uint64_t requests_done() const { return server_.requests_done(); }  // see ModuleServer

  private:
    ModuleServer server_;
    int master_ = -1;
    int slave_ = -1;  // held open so the line stays up between host sessions
    std::string path_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

}  // namespace vorlix::sim
