#include "pty_server.h"

#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace vorlix::sim {

namespace {

uint64_t now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void sleep_until_us(uint64_t when) {
    uint64_t now = now_us();
    if (when <= now) return;
    uint64_t us = when - now;
    timespec ts{static_cast<time_t>(us / 1000000u), static_cast<long>((us % 1000000u) * 1000u)};
    nanosleep(&ts, nullptr);
}

}  // namespace

PtyServer::PtyServer(Module& module) : module_(module) {}

PtyServer::~PtyServer() { stop(); }

bool PtyServer::start() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) return false;
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name)) {
        ::close(master_);
        master_ = -1;
        return false;
    }
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ >= 0) {
        termios tio{};
        tcgetattr(slave_, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
    }
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void PtyServer::stop() {
    if (running_.exchange(false) && thread_.joinable()) thread_.join();
    if (thread_.joinable()) thread_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
}

void PtyServer::pause_ms(uint32_t ms) {
    uint64_t until = now_us() + static_cast<uint64_t>(ms) * 1000u;
    while (current() && now_us() < until) {
        sleep_until_us(std::min(until, now_us() + 20000));
    }
}

bool PtyServer::write_all(const uint8_t* data, size_t length, uint32_t pace_baud) {
    // At a pace, each byte leaves no earlier than its wire time (10 bits per byte).
    const uint64_t start = now_us();
    size_t sent = 0;
    while (sent < length && current()) {
        size_t chunk = length - sent;
        if (pace_baud != 0) {
            uint64_t due = start + (sent + 1) * 10000000ull / pace_baud;
            sleep_until_us(due);
            uint64_t elapsed = now_us() - start;
            size_t allowed = static_cast<size_t>(elapsed * pace_baud / 10000000ull);  // bytes due
            chunk =
                std::min(length - sent, std::max<size_t>(1, allowed > sent ? allowed - sent : 1));
        }
        ssize_t n = ::write(master_, data + sent, chunk);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            bytes_sent_ += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 20);
    }
    return sent == length;
}

bool PtyServer::send(const Bytes& reply) {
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
    bool sent = write_all(reply.data(), pause_at, f.pace_baud);
    if (sent) {
        pause_ms(pause_for_ms);
        sent = write_all(reply.data() + pause_at, reply.size() - pause_at, f.pace_baud);
    }
    if (sent && (f.stream_bytes != 0 || f.stream_endless)) stream_noise(f);
    return sent;
}

void PtyServer::stream_noise(const Faults& faults) {
    const Bytes noise(64, 0x55);
    uint64_t left = faults.stream_bytes;
    // Endless noise stops when the fault is cleared (or the module reset).
    while (current() && (faults.stream_endless ? module_.faults().stream_endless : left > 0)) {
        const size_t n = faults.stream_endless ? noise.size() : std::min<uint64_t>(left, 64);
        if (!write_all(noise.data(), n, faults.stream_baud)) return;
        left -= std::min<uint64_t>(left, n);
    }
}

void PtyServer::run() {
#ifdef __linux__
    // Paced bytes leave on time only if sleeps end on time: no 50 us timer slack on this thread.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    FrameParser parser;
    uint8_t buffer[65536];
    uint64_t arrived_us = 0;  // when the last byte read would have come off a paced wire
    while (running_) {
        pollfd p{master_, POLLIN, 0};
        int r = poll(&p, 1, 20);
        if (r <= 0) continue;
        if (p.revents & (POLLHUP | POLLERR)) {
            // No host holds the line: wait for one rather than spinning.
            usleep(5000);
            continue;
        }
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) continue;
        if (uint32_t baud = module_.faults().pace_in_baud; baud != 0) {
            // The host's bytes land in the pty at once; a paced wire delivers them one by one.
            arrived_us =
                std::max(arrived_us, now_us()) + static_cast<uint64_t>(n) * 10000000ull / baud;
            sleep_until_us(arrived_us);
        }
        parser.feed(buffer, static_cast<size_t>(n));
        while (auto request = parser.next()) {
            Bytes reply = module_.handle(*request);
            if (!reply.empty()) send(reply);
        }
    }
}

}  // namespace vorlix::sim
