// POSIX backend: TCP connections over BSD sockets, non-blocking throughout.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_scsi.h"

namespace vorlix::platform {

namespace {

// Timeouts here become absolute readings of this clock, so a retry works out the time left instead
// of starting the whole timeout again.
uint64_t monotonic_us() { return native().clock->now_us(); }

// Rounds up, so a remainder under a millisecond does not become a zero timeout that would spin: 1
// us gives 1 ms, 1500 us gives 2 ms.
int poll_ms(uint64_t us) { return static_cast<int>((us + 999) / 1000); }

class PosixStreamSocket final : public StreamSocket {
  public:
    explicit PosixStreamSocket(int fd) : fd_(fd) {}
    ~PosixStreamSocket() override { close(); }

    bool available(uint32_t* count) override {
        int n = 0;
        *count = 0;
        // FIONREAD also succeeds with a count of 0 once the peer has closed, so the end of a
        // connection shows in receive, not here.
        if (fd_ < 0 || ioctl(fd_, FIONREAD, &n) != 0) return false;
        *count = n > 0 ? static_cast<uint32_t>(n) : 0;
        return true;
    }

    // Takes what has already arrived without waiting. True with `*got` at 0 means nothing is there
    // yet; false means the connection ended or failed.
    bool receive(uint8_t* block, uint32_t max, uint32_t* got) override {
        *got = 0;
        if (fd_ < 0) return false;
        // A zero-length recv returns 0, which the code below would take for a closed connection.
        if (max == 0) return true;
        for (;;) {
            ssize_t r = ::recv(fd_, block, max, 0);
            if (r > 0) {
                *got = static_cast<uint32_t>(r);
                return true;
            }
            if (r == 0) return false;  // the peer closed the connection
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }

    bool send(const uint8_t* block, uint32_t length, uint32_t timeout_ms, uint32_t* sent) override {
        *sent = 0;
        if (fd_ < 0) return false;
        // Widened before multiplying: as 32-bit arithmetic, timeouts above about 4,294,967 ms
        // would wrap.
        const uint64_t deadline = monotonic_us() + static_cast<uint64_t>(timeout_ms) * 1000u;
        while (*sent < length) {
            // No SIGPIPE for a peer that went away: the failed send reports it.
            ssize_t r = ::send(fd_, block + *sent, length - *sent, MSG_NOSIGNAL);
            if (r > 0) {
                *sent += static_cast<uint32_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            uint64_t now = monotonic_us();
            // The clock is read only once the socket takes no more, so even a timeout of 0 sends
            // what fits. A short send still returns true; the caller compares `*sent` with
            // `length`.
            if (now >= deadline) break;  // a short send
            pollfd p{fd_, POLLOUT, 0};
            // Time running out, an interrupting signal and an error on the socket all lead back to
            // the loop, where the next send or the deadline check decides.
            if (poll(&p, 1, poll_ms(deadline - now)) < 0 && errno != EINTR) return false;
        }
        return true;
    }

    bool wait_readable(uint64_t timeout_us) override {
        if (fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        // ppoll takes nanoseconds, so microseconds survive unrounded: 1,500,000 us becomes 1 s and
        // 500,000,000 ns.
        timespec ts{static_cast<time_t>(timeout_us / 1000000u),
                    static_cast<long>((timeout_us % 1000000u) * 1000u)};
        // A closed or failed connection also counts as readable, and receive then tells which it
        // is. A signal ends the wait early with false.
        return ppoll(&p, 1, &ts, nullptr) > 0;
    }

    bool close() override {
        if (fd_ < 0) return false;
        bool ok = ::close(fd_) == 0;
        // Forgotten even when close reports an error, so the destructor cannot close a number that
        // may since belong to another descriptor.
        fd_ = -1;
        return ok;
    }

  private:
    int fd_;
};

// Connects one resolved address within the deadline; the descriptor, or -1.
int connect_one(const addrinfo& a, uint64_t deadline) {
    int fd = own_descriptor(
        ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
    if (fd < 0) return -1;
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        for (;;) {
            uint64_t now = monotonic_us();
            if (now >= deadline) {
                ::close(fd);
                return -1;
            }
            pollfd p{fd, POLLOUT, 0};
            int r = poll(&p, 1, poll_ms(deadline - now));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) continue;  // the deadline check above ends it
            int error = 0;
            socklen_t size = sizeof error;
            // Writable only means that the attempt has ended; SO_ERROR tells whether it ended in a
            // connection.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
                ::close(fd);
                return -1;
            }
            break;
        }
    }
    // Requests are small and each waits for its reply: send them at once.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

class PosixSocketSystem final : public SocketSystem {
  public:
    std::unique_ptr<StreamSocket> connect(const std::string& host, uint16_t port,
                                          uint32_t timeout_ms) override {
        // One deadline covers the name lookup and all the addresses, so time spent on one is gone
        // for the next.
        const uint64_t deadline = monotonic_us() + static_cast<uint64_t>(timeout_ms) * 1000u;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return nullptr;
        int fd = -1;
        for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
            fd = connect_one(*a, deadline);
        }
        freeaddrinfo(found);
        if (fd < 0) return nullptr;
        return std::make_unique<PosixStreamSocket>(fd);
    }
};

}  // namespace

SocketSystem& native_sockets() {
    static PosixSocketSystem sockets;
    return sockets;
}

}  // namespace vorlix::platform
