#include "module_server.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <chrono>
#include <thread>

namespace vorlix::sim {

uint64_t monotonic_us() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void sleep_until_us(uint64_t when) {
    uint64_t now = monotonic_us();
    if (when <= now) return;
    std::this_thread::sleep_for(std::chrono::microseconds(when - now));
}

void ModuleServer::pause_ms(uint32_t ms) {
    uint64_t until = monotonic_us() + static_cast<uint64_t>(ms) * 1000u;
    while (current() && monotonic_us() < until) {
        sleep_until_us(std::min(until, monotonic_us() + 20000));
    }
}

bool ModuleServer::write_all(ByteLink& link, const uint8_t* data, size_t length,
                             uint32_t pace_baud) {
    // At a pace, each byte leaves no earlier than its wire time (10 bits per byte).
    const uint64_t start = monotonic_us();
    size_t sent = 0;
    while (sent < length && current()) {
        size_t chunk = length - sent;
        if (pace_baud != 0) {
            uint64_t due = start + (sent + 1) * 10000000ull / pace_baud;
            sleep_until_us(due);
            uint64_t elapsed = monotonic_us() - start;
            size_t allowed = static_cast<size_t>(elapsed * pace_baud / 10000000ull);  // bytes due
            chunk =
                std::min(length - sent, std::max<size_t>(1, allowed > sent ? allowed - sent : 1));
        }
        long n = link.write(data + sent, chunk);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            bytes_sent_ += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0) return false;
        link.wait_writable(20);
    }
    return sent == length;
}

bool ModuleServer::send(ByteLink& link, const Bytes& reply) {
    Faults f = module_.faults();
    reply_generation_ = module_.generation();
    if (f.reply_delay_ms) pause_ms(f.reply_delay_ms);
    // Where the reply pauses: a split, or the last partial packet behind an adapter's latency
    // timer.
    size_t pause_at = 0;
    uint32_t pause_for_ms = 0;
    if (f.split_at != 0 && f.split_at < reply.size()) {
        pause_at = f.split_at;
        pause_for_ms = f.split_pause_ms;
    } else if (f.latency_ms != 0 && reply.size() % f.latency_packet != 0) {
        pause_at = reply.size() - reply.size() % f.latency_packet;
        pause_for_ms = f.latency_ms;
    }
    bool sent = write_all(link, reply.data(), pause_at, f.pace_baud);
    if (sent) {
        pause_ms(pause_for_ms);
        sent = write_all(link, reply.data() + pause_at, reply.size() - pause_at, f.pace_baud);
    }
    if (sent && (f.stream_bytes != 0 || f.stream_endless)) stream_noise(link, f);
    return sent;
}

void ModuleServer::stream_noise(ByteLink& link, const Faults& faults) {
    const Bytes noise(64, 0x55);
    uint64_t left = faults.stream_bytes;
    // Endless noise stops when the fault is cleared (or the module reset).
    while (current() && (faults.stream_endless ? module_.faults().stream_endless : left > 0)) {
        const size_t n = faults.stream_endless ? noise.size() : std::min<uint64_t>(left, 64);
        if (!write_all(link, noise.data(), n, faults.stream_baud)) return;
        left -= std::min<uint64_t>(left, n);
    }
}

void ModuleServer::serve(ByteLink& link, const std::atomic<bool>& running) {
    running_ = &running;
#ifdef __linux__
    // Paced bytes leave on time only if sleeps end on time: no 50 us timer slack on this thread.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    FrameParser parser;
    std::vector<uint8_t> buffer(65536);
    uint64_t arrived_us = 0;  // when the last byte read would have come off a paced wire
    while (running) {
        long n = link.read(buffer.data(), buffer.size(), 20);
        if (n < 0) break;
        if (n == 0) continue;
        if (uint32_t baud = module_.faults().pace_in_baud; baud != 0) {
            // The host's bytes land at once; a paced wire delivers them one by one.
            arrived_us = std::max(arrived_us, monotonic_us()) +
                         static_cast<uint64_t>(n) * 10000000ull / baud;
            sleep_until_us(arrived_us);
        }
        parser.feed(buffer.data(), static_cast<size_t>(n));
        while (auto request = parser.next()) {
            Bytes reply = module_.handle(*request);
            if (!reply.empty()) send(link, reply);
            ++requests_done_;
        }
    }
}

}  // namespace vorlix::sim
