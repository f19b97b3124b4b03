// Win32 backend: TCP connections over Winsock, non-blocking throughout. Each connection holds its
// own start-up of the socket layer, so that it works in a program that did not load the DLL's
// start-up (the static core of the tests) and is released with the connection.
// winsock2.h must come before windows.h.
#include <winsock2.h>
// (kept apart so include sorting leaves the order alone)
#include <windows.h>
#include <ws2tcpip.h>

#include <string>

#include "platform/platform.h"

namespace vorlix::platform {

namespace {

uint64_t monotonic_us() { return native().clock->now_us(); }

// Rounds up, so 1 us waits 1 ms and 1500 us waits 2 ms. Rounding down would give 0 in the last
// millisecond and make send spin until its deadline.
INT poll_ms(uint64_t us) { return static_cast<INT>((us + 999) / 1000); }

bool would_block() { return WSAGetLastError() == WSAEWOULDBLOCK; }

// Owns a connected, non-blocking socket together with one WSAStartup, both released by close.
class Win32StreamSocket final : public StreamSocket {
  public:
    explicit Win32StreamSocket(SOCKET s) : socket_(s) {}
    ~Win32StreamSocket() override { close(); }

    bool available(uint32_t* count) override {
        u_long n = 0;
        *count = 0;
        if (socket_ == INVALID_SOCKET || ioctlsocket(socket_, FIONREAD, &n) != 0) return false;
        *count = static_cast<uint32_t>(n);
        return true;
    }

    // True with *got at 0 means nothing has arrived yet; false means the connection is closed or
    // broken.
    bool receive(uint8_t* block, uint32_t max, uint32_t* got) override {
        *got = 0;
        if (socket_ == INVALID_SOCKET) return false;
        // recv asked for 0 bytes could return 0, which below means that the peer has closed.
        if (max == 0) return true;
        int r = ::recv(socket_, reinterpret_cast<char*>(block), static_cast<int>(max), 0);
        if (r > 0) {
            *got = static_cast<uint32_t>(r);
            return true;
        }
        if (r == 0) return false;  // the peer closed the connection
        return would_block();
    }

    // Keeps sending until all bytes are taken or the timeout runs out. A timeout still returns
    // true, so compare *sent with length; after false, *sent holds what went out before the error.
    bool send(const uint8_t* block, uint32_t length, uint32_t timeout_ms, uint32_t* sent) override {
        *sent = 0;
        if (socket_ == INVALID_SOCKET) return false;
        const uint64_t deadline = monotonic_us() + static_cast<uint64_t>(timeout_ms) * 1000u;
        while (*sent < length) {
            int r = ::send(socket_, reinterpret_cast<const char*>(block + *sent),
                           static_cast<int>(length - *sent), 0);
            if (r > 0) {
                *sent += static_cast<uint32_t>(r);
                continue;
            }
            if (r == SOCKET_ERROR && !would_block()) return false;
            // The clock is read after an attempt that would block, so a timeout of 0 still gets
            // one try.
            uint64_t now = monotonic_us();
            if (now >= deadline) break;  // a short send
            WSAPOLLFD p{socket_, POLLWRNORM, 0};
            if (WSAPoll(&p, 1, poll_ms(deadline - now)) == SOCKET_ERROR) return false;
        }
        return true;
    }

    // A closed or failed connection also ends the poll and counts as readable; receive then
    // reports it.
    bool wait_readable(uint64_t timeout_us) override {
        if (socket_ == INVALID_SOCKET) return false;
        WSAPOLLFD p{socket_, POLLRDNORM, 0};
        return WSAPoll(&p, 1, poll_ms(timeout_us)) > 0;
    }

    bool close() override {
        if (socket_ == INVALID_SOCKET) return false;
        bool ok = closesocket(socket_) == 0;
        // Marks the socket as gone, so a second close, such as the destructor's, does not call
        // WSACleanup again and upset the count of start-ups.
        socket_ = INVALID_SOCKET;
        WSACleanup();
        return ok;
    }

  private:
    SOCKET socket_;
};

// Connects one resolved address within the deadline; the socket, or INVALID_SOCKET.
SOCKET connect_one(const addrinfo& a, uint64_t deadline) {
    SOCKET s = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
    if (s == INVALID_SOCKET) return s;
    u_long non_blocking = 1;
    // Set before connect, which then returns at once and leaves the waiting to the deadline loop
    // below.
    if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
        if (!would_block()) {
            closesocket(s);
            return INVALID_SOCKET;
        }
        // select, not WSAPoll: older WSAPoll never reports a refused connect.
        for (;;) {
            uint64_t now = monotonic_us();
            if (now >= deadline) {
                closesocket(s);
                return INVALID_SOCKET;
            }
            uint64_t left = deadline - now;
            timeval tv{static_cast<long>(left / 1000000u), static_cast<long>(left % 1000000u)};
            // select overwrites both sets with its result, so they are filled again each round.
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            // A timeout returns 0 and goes round to the deadline check; a refused connect shows up
            // in the failed set. Winsock ignores the first argument.
            int r = select(0, nullptr, &writable, &failed, &tv);
            if (r == SOCKET_ERROR || FD_ISSET(s, &failed)) {
                closesocket(s);
                return INVALID_SOCKET;
            }
            if (r > 0 && FD_ISSET(s, &writable)) break;
        }
    }
    // Requests are small and each waits for its reply: send them at once.
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return s;
}

class Win32SocketSystem final : public SocketSystem {
  public:
    std::unique_ptr<StreamSocket> connect(const std::string& host, uint16_t port,
                                          uint32_t timeout_ms) override {
        // Taken before the name lookup, so the lookup and the attempts on all addresses share one
        // time budget.
        const uint64_t deadline = monotonic_us() + static_cast<uint64_t>(timeout_ms) * 1000u;
        WSADATA data{};
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return nullptr;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        SOCKET s = INVALID_SOCKET;
        if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0) {
            // Tries addresses in the resolver's order and stops at the first that connects.
            for (addrinfo* a = found; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
                s = connect_one(*a, deadline);
            }
            freeaddrinfo(found);
        }
        if (s == INVALID_SOCKET) {
            WSACleanup();
            return nullptr;
        }
        // From here the stream owns the start-up made above; the failure path has to undo it
        // itself.
        return std::make_unique<Win32StreamSocket>(s);
    }
};

}  // namespace

SocketSystem& native_sockets() {
    static Win32SocketSystem sockets;
    return sockets;
}

}  // namespace vorlix::platform
