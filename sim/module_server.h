// Answers a host's requests over one byte link with the simulated module, faults and pacing
// included; the pseudo-terminal and the TCP servers each supply the link.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sim_module.h"

namespace vorlix::sim {

class ByteLink {
  public:
    virtual ~ByteLink() = default;
    // Waits up to `timeout_ms` for bytes: the count read, 0 for none yet (or no host holds the
    // line), -1 when the link has ended for good.
    virtual long read(uint8_t* buffer, size_t size, int timeout_ms) = 0;
    // Writes what can go at once: the count written, 0 when it would block, -1 on failure.
    virtual long write(const uint8_t* data, size_t length) = 0;
    virtual void wait_writable(int timeout_ms) = 0;
};

class ModuleServer {
  public:
    explicit ModuleServer(Module& module) : module_(module) {}
    // Serves requests from `link` until `running` turns false or the link ends.
    void serve(ByteLink& link, const std::atomic<bool>& running);
    // Bytes written to the host so far.
    uint64_t bytes_sent() const { return bytes_sent_; }
    // Requests handled so far, each with its reply sent in full (or none, when it gets none): a
    // host that gave up on a reply can wait for this before its next request, so that a late
    // reply cannot pass for the next one's.
    uint64_t requests_done() const { return requests_done_; }

  private:
    bool send(ByteLink& link, const Bytes& reply);
    bool write_all(ByteLink& link, const uint8_t* data, size_t length, uint32_t pace_baud);
    // Noise after a reply, while the stream fault lasts.
    void stream_noise(ByteLink& link, const Faults& faults);
    void pause_ms(uint32_t ms);
    // Still serving, and the module was not reset since this reply began.
    bool current() const {
        return running_ != nullptr && *running_ && module_.generation() == reply_generation_;
    }

    Module& module_;
    const std::atomic<bool>* running_ = nullptr;
    std::atomic<uint64_t> bytes_sent_{0};
    std::atomic<uint64_t> requests_done_{0};
    uint64_t reply_generation_ = 0;
};

// Monotonic microseconds and a sleep to a point on that clock, for the servers' pacing.
uint64_t monotonic_us();
void sleep_until_us(uint64_t when);

}  // namespace vorlix::sim
