/*
 * Accepts TCP connections and runs the simulated module's server over each in turn. start() binds
 * the listener and launches a thread; run() polls for a host, wraps its socket in a SocketLink or
 * TelnetLink and stays in serve() until that returns. running_ is shared between the threads:
 * stop() clears it, joins the thread and only then closes the listener. The helpers at the top
 * hide the differences between Winsock and POSIX sockets, and the links rely on their sockets
 * being non-blocking.
 */
#include "tcp_server.h"

#if defined(_WIN32)
// winsock2.h must come before windows.h.
#include <winsock2.h>
// (kept apart so include sorting leaves the order alone)
#include <windows.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstring>
#include <vector>

#include "platform/network_serial.h"
#include "platform/telnet.h"

namespace vorlix::sim {

namespace {

#if defined(_WIN32)
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
bool would_block() { return WSAGetLastError() == WSAEWOULDBLOCK; }
// Above 0 when the socket is ready, 0 on timeout, below 0 on failure.
int poll_one(Socket s, short events, int timeout_ms) {
    WSAPOLLFD p{s, events, 0};
    return WSAPoll(&p, 1, timeout_ms);
}
constexpr short kReadable = POLLRDNORM;
constexpr short kWritable = POLLWRNORM;
bool set_non_blocking(Socket s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}
constexpr int kSendFlags = 0;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) { ::close(s); }
// EINTR counts as "try again", so a signal during a call does not end the connection.
bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
int poll_one(Socket s, short events, int timeout_ms) {
    pollfd p{s, events, 0};
    return poll(&p, 1, timeout_ms);
}
constexpr short kReadable = POLLIN;
constexpr short kWritable = POLLOUT;
bool set_non_blocking(Socket s) {
    int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
// Without this flag, sending to a host that has gone raises SIGPIPE, which by default ends the
// process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// The header stores the socket as uintptr_t and so needs no socket headers. The cast back restores
// kNoSocket too: -1 becomes the largest uintptr_t and then -1 again.
Socket as_socket(uintptr_t s) { return static_cast<Socket>(s); }

// One host connection, raw.
class SocketLink : public ByteLink {
  public:
    explicit SocketLink(Socket s) : socket_(s) {}

    // 0 means nothing arrived yet, -1 that the connection is over. recv() reports an orderly close
    // as 0, so that case has to be turned into -1 here.
    long read(uint8_t* buffer, size_t size, int timeout_ms) override {
        if (poll_one(socket_, kReadable, timeout_ms) <= 0) return 0;
        long n = ::recv(socket_, reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
        if (n > 0) return n;
        if (n < 0 && would_block()) return 0;
        return -1;  // the host closed the connection
    }

    // May take only part of the block, or 0 bytes when the send buffer is full; the caller then
    // waits with wait_writable() and sends the rest.
    long write(const uint8_t* data, size_t length) override { return send_raw(data, length); }

    void wait_writable(int timeout_ms) override { poll_one(socket_, kWritable, timeout_ms); }

    // Sends the whole block as it stands, waiting for room as needed; false when the connection
    // failed.
    bool write_whole(const std::vector<uint8_t>& wire) {
        size_t sent = 0;
        while (sent < wire.size()) {
            long n = send_raw(wire.data() + sent, wire.size() - sent);
            if (n < 0) return false;
            if (n == 0) wait_writable(20);
            sent += static_cast<size_t>(n);
        }
        return true;
    }

  private:
    long send_raw(const uint8_t* data, size_t length) {
        long n = ::send(socket_, reinterpret_cast<const char*>(data), static_cast<int>(length),
                        kSendFlags);
        if (n >= 0) return n;
        return would_block() ? 0 : -1;
    }

    Socket socket_;
};

// One host connection with the Telnet COM port control: data unescaped, settings answered.
class TelnetLink final : public SocketLink {
  public:
    // Opens the negotiation at once: WILL and DO for both basic options, then DO for the COM port
    // option, five commands in one block. answer() counts on these having been sent.
    explicit TelnetLink(Socket s) : SocketLink(s) {
        namespace t = platform::telnet;
        std::vector<uint8_t> wire;
        for (uint8_t option : {t::kBinary, t::kSuppressGoAhead}) {
            t::append_command(t::kWill, option, &wire);
            t::append_command(t::kDo, option, &wire);
        }
        t::append_command(t::kDo, t::kComPort, &wire);
        write_whole(wire);
    }

    // Can return 0 although bytes came in, when they were all Telnet commands. Replies to those
    // commands go out before the data is handed on.
    long read(uint8_t* buffer, size_t size, int timeout_ms) override {
        std::vector<uint8_t> wire(size);
        long n = SocketLink::read(wire.data(), wire.size(), timeout_ms);
        if (n <= 0) return n;
        std::vector<uint8_t> data;
        std::vector<platform::telnet::Command> commands;
        decoder_.feed(wire.data(), static_cast<size_t>(n), &data, &commands);
        std::vector<uint8_t> replies;
        for (const auto& c : commands) answer(c, &replies);
        if (!replies.empty() && !write_whole(replies)) return -1;
        // Decoding never lengthens: the data fits the caller's buffer.
        if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
        return static_cast<long>(data.size());
    }

    // Takes all or fails, unlike the raw link. The result counts the caller's bytes, not the
    // escaped ones: 10 bytes with one 0xFF among them go out as 11 and return 10.
    long write(const uint8_t* data, size_t length) override {
        std::vector<uint8_t> wire;
        platform::telnet::append_escaped(data, length, &wire);
        return write_whole(wire) ? static_cast<long>(length) : -1;
    }

  private:
    // Agreement to an option the constructor already raised gets no reply, since confirming a
    // confirmation could go on forever. Other options are refused, and WONT and DONT fall through
    // to the default.
    void answer(const platform::telnet::Command& c, std::vector<uint8_t>* replies) {
        namespace t = platform::telnet;
        const bool ours = c.option == t::kBinary || c.option == t::kSuppressGoAhead;
        switch (c.verb) {
            case t::kWill:
                if (!ours && c.option != t::kComPort)
                    t::append_command(t::kDont, c.option, replies);
                break;
            case t::kDo:
                if (!ours) t::append_command(t::kWont, c.option, replies);
                break;
            case t::kSb:
                // Codes from kServerReply up are the server's own replies; adding kServerReply to
                // a request's code gives the code of its reply.
                if (c.option == t::kComPort && !c.payload.empty() &&
                    c.payload[0] < t::com_port::kServerReply) {
                    // The line is simulated: every setting is taken as asked and echoed back.
                    std::vector<uint8_t> reply = c.payload;
                    reply[0] = static_cast<uint8_t>(reply[0] + t::com_port::kServerReply);
                    if (c.payload[0] == t::com_port::kSetBaudRate && c.payload.size() == 5) {
                        // Most significant byte first: 00 00 25 80 is 9600. The bytes are widened
                        // before the shift, as a plain uint8_t would be promoted to int and could
                        // shift into its sign bit.
                        uint32_t asked = uint32_t{c.payload[1]} << 24 |
                                         uint32_t{c.payload[2]} << 16 |
                                         uint32_t{c.payload[3]} << 8 | c.payload[4];
                        // A rate of 0 asks for the current one, so the stored value stays and is
                        // reported: 115200 until the host sets another.
                        if (asked != 0) baud_rate_ = asked;
                        reply = {reply[0], static_cast<uint8_t>(baud_rate_ >> 24),
                                 static_cast<uint8_t>(baud_rate_ >> 16),
                                 static_cast<uint8_t>(baud_rate_ >> 8),
                                 static_cast<uint8_t>(baud_rate_)};
                    }
                    t::append_subnegotiation(t::kComPort, reply.data(), reply.size(), replies);
                }
                break;
            default:
                break;
        }
    }

    platform::telnet::Decoder decoder_;
    // Only reported to the host; nothing in this class paces data by it.
    uint32_t baud_rate_ = 115200;
};

}  // namespace

bool parse_listen_address(const std::string& text, std::string* host, uint16_t* port,
                          std::string* error) {
    // The network port names' own rules; port 0 is allowed here and asks for a free one.
    std::string name = "socket://" + text;
    const bool any_port = text.size() > 2 && text.compare(text.size() - 2, 2, ":0") == 0;
    if (any_port) name.back() = '1';
    platform::NetworkPortName parsed;
    if (platform::parse_port_name(name, &parsed, error) != platform::PortNameForm::Network) {
        if (error->empty()) *error = "not HOST:PORT";
        return false;
    }
    *host = parsed.host;
    *port = any_port ? 0 : parsed.port;
    return true;
}

TcpServer::TcpServer(Module& module, TcpProtocol protocol)
    : server_(module), protocol_(protocol), listener_(static_cast<uintptr_t>(kNoSocket)) {}

// The thread uses this object's members and must be joined before they go; destroying a joinable
// std::thread would also end the process.
TcpServer::~TcpServer() { stop(); }

bool TcpServer::start(const std::string& host, uint16_t port, std::string* error) {
#if defined(_WIN32)
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        *error = "Windows Sockets could not be started";
        return false;
    }
#endif
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric only, so no name lookup can block here.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        *error = "not a numeric address: " + host;
        return false;
    }
    Socket s = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    bool ok = s != kNoSocket;
    if (ok) {
#if !defined(_WIN32)
        int one = 1;
        // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
        // On Windows the option would instead allow sharing a port already in use, so it is not
        // set there.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
        // The listener is non-blocking because a host may vanish between poll and accept() in
        // run(); a blocking accept() would then hang and stop() would wait on it.
        ok = ::bind(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0 &&
             ::listen(s, 4) == 0 && set_non_blocking(s);
    }
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    // Asks the system for the bound address, the only way to learn the port when 0 was requested.
    if (ok) ok = getsockname(s, reinterpret_cast<sockaddr*>(&bound), &size) == 0;
    if (!ok) {
        if (s != kNoSocket) close_socket(s);
        *error = "cannot listen on " + host + ":" + std::to_string(port);
        return false;
    }
    port_ =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    // listener_ and running_ must be set before the thread starts, as run() reads both straight
    // away.
    listener_ = static_cast<uintptr_t>(s);
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

// Can be called again or without a start: the thread is then not joinable and listener_ is
// kNoSocket. Joining comes first so that run() does not poll a closed socket.
void TcpServer::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (as_socket(listener_) != kNoSocket) {
        close_socket(as_socket(listener_));
        listener_ = static_cast<uintptr_t>(kNoSocket);
#if defined(_WIN32)
        WSACleanup();
#endif
    }
}

void TcpServer::run() {
    const Socket listener = as_socket(listener_);
    while (running_) {
        // The 20 ms limit bounds how long an idle server takes to notice that running_ was
        // cleared.
        if (poll_one(listener, kReadable, 20) <= 0) continue;
        Socket host = ::accept(listener, nullptr, nullptr);
        if (host == kNoSocket) continue;
        // Set explicitly, since Linux does not pass the listener's non-blocking mode on to
        // accepted sockets.
        set_non_blocking(host);
        int one = 1;
        // Turns off Nagle's algorithm, which could hold back small writes and blur the timing of
        // split or paced replies.
        setsockopt(host, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        if (protocol_ == TcpProtocol::Rfc2217) {
            TelnetLink link(host);
            server_.serve(link, running_);
        } else {
            SocketLink link(host);
            server_.serve(link, running_);
        }
        // The links do not own the socket; it is closed here, after the link is gone.
        close_socket(host);
    }
}

}  // namespace vorlix::sim
