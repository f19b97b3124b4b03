#include "platform/network_serial.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <optional>
#include <vector>

#include "platform/telnet.h"

namespace vorlix::platform {

namespace {

// Spelled-out ASCII ranges do not depend on the locale and accept negative char values, which
// std::isalpha does not.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A host name or dotted address: labels of letters, digits and inner hyphens.
bool valid_host_name(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    size_t start = 0;
    for (;;) {
        size_t end = host.find('.', start);
        if (end == std::string::npos) end = host.size();
        const size_t length = end - start;
        // The zero-length test must come first: for "a..b" the second label starts and ends at 2,
        // and for "a." the last one starts at the end of the text, so the hyphen tests would look
        // at characters outside the label.
        if (length == 0 || length > 63 || host[start] == '-' || host[end - 1] == '-') return false;
        for (size_t i = start; i < end; ++i) {
            if (!is_alpha(host[i]) && !is_digit(host[i]) && host[i] != '-') return false;
        }
        if (end == host.size()) return true;
        start = end + 1;
    }
}

// A check of length, character set and the presence of a colon; the grouping of the digits is not
// examined. A zone suffix such as "%eth0" is refused because of its percent sign.
bool valid_ipv6(const std::string& host) {
    if (host.size() < 2 || host.size() > 45 || host.find(':') == std::string::npos) return false;
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return is_hex(c) || c == ':' || c == '.'; });
}

// Five digits at most keep the sum at 99999 or below, so it cannot overflow before the range test.
// Leading zeros are accepted ("00080" gives 80), and `port` is written on success alone.
bool parse_port_number(const std::string& text, uint16_t* port) {
    if (text.empty() || text.size() > 5) return false;
    uint32_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// The queue a network port keeps of bytes received but not yet read; beyond this the system's
// socket buffer holds them.
constexpr size_t kMaxBuffered = 65536;
// Size of the stack block in receive_some, and so the most that one receive there can take.
constexpr uint32_t kReceiveChunk = 4096;
// Write bound when the caller set no write time-outs.
constexpr uint64_t kUnboundedWriteMs = 60000;

// A null socket_ means closed, and lost_ means the connection failed or ended while the object is
// still open. Bytes already in buffer_ stay readable after a loss, so the queue count and reads
// fail only once it is empty.
class NetworkSerialDevice final : public SerialDevice {
  public:
    NetworkSerialDevice(std::unique_ptr<StreamSocket> socket, NetworkScheme scheme, Clock& clock)
        : socket_(std::move(socket)), telnet_(scheme == NetworkScheme::Rfc2217), clock_(clock) {
        // What get_settings reports until set_settings succeeds; nothing is sent to the server for
        // it.
        settings_.baud_rate = 9600;
    }
    ~NetworkSerialDevice() override { close(); }

    // Offers the options a COM port client needs and waits for the server to take the COM port
    // option; false when it refuses, does not answer in time or the connection ends.
    bool negotiate() {
        // Each offer is recorded before anything is sent, because handle() tells an answer to our
        // offer from a request of the server's by those records. Binary is asked for in both
        // directions so that carriage returns and bytes above 127 pass as plain data.
        std::vector<uint8_t> wire;
        offer(telnet::kWill, telnet::kBinary, &wire);
        offer(telnet::kDo, telnet::kBinary, &wire);
        offer(telnet::kWill, telnet::kSuppressGoAhead, &wire);
        offer(telnet::kDo, telnet::kSuppressGoAhead, &wire);
        offer(telnet::kWill, telnet::kComPort, &wire);
        if (!send_wire(wire, kNetworkAnswerTimeoutMs)) return false;
        return wait_for([this] { return com_port_ != ComPort::Pending; }) &&
               com_port_ == ComPort::Accepted;
    }

    // There is no driver queue to size here, so the sizes are ignored and the result says just
    // whether the device is open.
    bool set_queue_sizes(uint32_t, uint32_t) override { return open(); }
    bool get_timeouts(SerialTimeouts* out) override {
        *out = timeouts_;
        return open();
    }
    // Of these values the device itself uses the two write ones, in write(); the others are kept
    // for get_timeouts.
    bool set_timeouts(const SerialTimeouts& t) override {
        timeouts_ = t;
        return open();
    }
    bool get_settings(SerialSettings* out) override {
        *out = settings_;
        return open();
    }

    bool set_settings(const SerialSettings& s) override {
        if (!open() || lost_) return false;
        if (!telnet_) {  // a raw connection has no line to set: the server's settings stand
            settings_ = s;
            return true;
        }
        // RFC 2217 parity codes start at 1, since 0 asks the server for its current value.
        uint8_t parity = 1;
        switch (s.parity) {
            case Parity::None:
                parity = 1;
                break;
            case Parity::Odd:
                parity = 2;
                break;
            case Parity::Even:
                parity = 3;
                break;
            case Parity::Mark:
                parity = 4;
                break;
            case Parity::Space:
                parity = 5;
                break;
        }
        // Code 3 stands for one and a half stop bits in RFC 2217.
        const uint8_t stop = s.stop_bits == StopBits::One   ? 1
                             : s.stop_bits == StopBits::Two ? 2
                                                            : 3;
        // A baud rate of 0 would ask for the current one instead of setting it.
        if (s.baud_rate == 0 || s.data_bits < 5 || s.data_bits > 8) return false;
        // Each entry is the exact payload sent and later the exact answer expected. The baud rate
        // goes in network byte order: 115200 is 0x0001C200, sent as 00 01 C2 00.
        const std::array<std::vector<uint8_t>, 4> values = {{
            {static_cast<uint8_t>(s.baud_rate >> 24), static_cast<uint8_t>(s.baud_rate >> 16),
             static_cast<uint8_t>(s.baud_rate >> 8), static_cast<uint8_t>(s.baud_rate)},
            {s.data_bits},
            {parity},
            {stop},
        }};
        // Must keep the order of `values`, as both are walked with one index. The codes also index
        // answers_, so each has to stay below kAnswerSlots.
        constexpr std::array<uint8_t, 4> commands = {
            telnet::com_port::kSetBaudRate, telnet::com_port::kSetDataSize,
            telnet::com_port::kSetParity, telnet::com_port::kSetStopSize};
        std::vector<uint8_t> wire;
        for (size_t i = 0; i < commands.size(); ++i) {
            std::vector<uint8_t> payload{commands[i]};
            payload.insert(payload.end(), values[i].begin(), values[i].end());
            telnet::append_subnegotiation(telnet::kComPort, payload.data(), payload.size(), &wire);
            // Forgets the answer to an earlier request; otherwise the wait below could end at once
            // on an old value.
            answers_[commands[i]].reset();
        }
        if (!send_wire(wire, kNetworkAnswerTimeoutMs)) return false;
        const bool answered = wait_for([this, &commands] {
            return std::all_of(commands.begin(), commands.end(),
                               [this](uint8_t c) { return answers_[c].has_value(); });
        });
        // A time-out leaves settings_ as it was, although the server may have applied some of the
        // four values already.
        if (!answered) return false;
        // The server answers with what it has set: anything else than what was asked failed.
        for (size_t i = 0; i < commands.size(); ++i) {
            if (*answers_[commands[i]] != values[i]) return false;
        }
        settings_ = s;
        return true;
    }

    // Telnet counts decoded bytes only, so `waiting` stays 0 there. A raw port adds both places: 3
    // bytes in buffer_ and 10 in the socket report 13.
    bool clear_errors(uint32_t* queued) override {
        *queued = 0;
        if (!open()) return false;
        uint32_t waiting = 0;
        if (telnet_) {
            pump();
        } else if (!lost_ && !socket_->available(&waiting)) {
            lost_ = true;
        } else if (waiting == 0 && readable_) {
            // Readable with nothing to read is the end of the stream: receive to find out.
            receive_some(kReceiveChunk);
        }
        // One readiness result justifies one probing receive; left set, it would cause another at
        // the next count on a quiet line.
        readable_ = false;
        if (lost_ && buffer_.empty()) return false;
        *queued = static_cast<uint32_t>(buffer_.size()) + (lost_ ? 0 : waiting);
        return true;
    }

    bool read_queued(uint8_t* block, uint32_t max, uint32_t* got) override {
        *got = 0;
        if (!open()) return false;
        if (max == 0) return true;
        if (telnet_) pump();
        // The buffer is emptied first to keep the byte order: on a raw port it holds what write()
        // or clear_errors() took from the socket earlier, ahead of what the socket still has.
        const uint32_t from_buffer = std::min<uint32_t>(max, static_cast<uint32_t>(buffer_.size()));
        std::copy(buffer_.begin(), buffer_.begin() + from_buffer, block);
        buffer_.erase(buffer_.begin(), buffer_.begin() + from_buffer);
        *got = from_buffer;
        // Nothing to read on a live connection is success with a count of 0; it is failure once
        // the connection is lost.
        if (telnet_ || from_buffer == max || lost_) return from_buffer > 0 || !lost_;
        // Raw: the rest straight from the socket into the caller's block.
        uint32_t received = 0;
        if (!socket_->receive(block + from_buffer, max - from_buffer, &received)) {
            lost_ = true;
            // Bytes already copied are still delivered as a success. The loss shows at the next
            // read, when the buffer is empty.
            return from_buffer > 0;
        }
        *got += received;
        return true;
    }

    bool write(const uint8_t* block, uint32_t length, uint32_t* written) override {
        *written = 0;
        if (!open() || lost_) return false;
        // A peer that closed takes the first send without complaint: find out before sending
        // (anything that came meanwhile is kept for the reads).
        receive_some(kReceiveChunk);
        if (lost_) return false;
        // With a multiplier of 10, a constant of 500 and 100 bytes the bound is 1500 ms. Both at
        // zero mean no limit was set, and kUnboundedWriteMs applies.
        const bool bounded = timeouts_.write_multiplier != 0 || timeouts_.write_constant != 0;
        const uint64_t bound_ms = bounded
                                      ? static_cast<uint64_t>(timeouts_.write_multiplier) * length +
                                            timeouts_.write_constant
                                      : kUnboundedWriteMs;
        // Clamped before narrowing, as a large multiplier times the length can exceed 32 bits and
        // would wrap to a short time-out.
        const uint32_t timeout_ms =
            static_cast<uint32_t>(std::min<uint64_t>(bound_ms, 0xFFFFFFFFu));
        if (!telnet_) {
            if (!socket_->send(block, length, timeout_ms, written)) {
                lost_ = true;
                return false;
            }
            return true;
        }
        std::vector<uint8_t> wire;
        // Leaves room for a few doubled IAC bytes; the vector grows if there are more.
        wire.reserve(length + 16);
        telnet::append_escaped(block, length, &wire);
        uint32_t sent = 0;
        if (!socket_->send(wire.data(), static_cast<uint32_t>(wire.size()), timeout_ms, &sent)) {
            lost_ = true;
            return false;
        }
        // Data bytes whose wire form went out whole.
        uint32_t wire_at = 0;
        // Converts wire bytes back to caller bytes. For 41 FF 42 the wire form is 41 FF FF 42; if
        // 2 bytes were sent, the FF is only half out and `written` becomes 1.
        while (*written < length) {
            const uint32_t size = block[*written] == telnet::kIac ? 2 : 1;
            if (wire_at + size > sent) break;
            wire_at += size;
            ++*written;
        }
        return true;
    }

    void wait_input(uint64_t timeout_us) override {
        if (!open() || !buffer_.empty()) return;
        if (lost_) {
            // Nothing more can come: wait out the time as a silent line would, without spinning.
            clock_.sleep_us(timeout_us);
            return;
        }
        // Whether readable means data or the end of the stream, the next queue count tells.
        readable_ = socket_->wait_readable(timeout_us);
        // A raw port leaves this check to clear_errors through readable_; Telnet makes it here,
        // because its branch there only pumps and pump() receives nothing when the count is 0.
        if (telnet_ && readable_) {
            uint32_t waiting = 0;
            if (socket_->available(&waiting) && waiting == 0) receive_some(kReceiveChunk);
        }
    }

    // Dropping the socket makes open() false, so a second close, including the destructor's,
    // returns false without touching it.
    bool close() override {
        if (!socket_) return false;
        bool ok = socket_->close();
        socket_.reset();
        return ok;
    }

  private:
    enum class ComPort : uint8_t { Pending, Accepted, Refused };

    bool open() const { return socket_ != nullptr; }

    // Any verb other than WILL is recorded as a DO, so pass just these two.
    void offer(uint8_t verb, uint8_t option, std::vector<uint8_t>* wire) {
        (verb == telnet::kWill ? offered_will_ : offered_do_).set(option);
        telnet::append_command(verb, option, wire);
    }

    // A short send counts as a lost connection: a command cut in the middle would make the server
    // misread whatever follows.
    bool send_wire(const std::vector<uint8_t>& wire, uint32_t timeout_ms) {
        uint32_t sent = 0;
        if (!socket_->send(wire.data(), static_cast<uint32_t>(wire.size()), timeout_ms, &sent) ||
            sent != wire.size()) {
            lost_ = true;
            return false;
        }
        return true;
    }

    // Pumps the connection until `done` holds, the answer time-out passes or the connection ends.
    template <typename Done>
    bool wait_for(Done done) {
        const uint64_t deadline =
            clock_.now_us() + static_cast<uint64_t>(kNetworkAnswerTimeoutMs) * 1000u;
        for (;;) {
            // Pumping comes before the test so that answers already received count, and `done` is
            // tested before lost_ so that an answer followed by a disconnect still succeeds.
            pump();
            if (done()) return true;
            if (lost_) return false;
            const uint64_t now = clock_.now_us();
            if (now >= deadline) return false;
            uint32_t waiting = 0;
            if (socket_->wait_readable(deadline - now) && socket_->available(&waiting) &&
                waiting == 0) {
                receive_some(kReceiveChunk);
            }
        }
    }

    // Decodes what the system holds (Telnet only: raw bytes stay in the socket until read), up
    // to the buffer's bound.
    void pump() {
        if (lost_ || !telnet_) return;
        uint32_t waiting = 0;
        if (!socket_->available(&waiting)) {
            lost_ = true;
            return;
        }
        // The bound is tested before each chunk, so the buffer can pass it by about one chunk.
        while (waiting > 0 && buffer_.size() < kMaxBuffered && !lost_) {
            receive_some(std::min(waiting, kReceiveChunk));
            if (!socket_->available(&waiting)) lost_ = true;
        }
    }

    void receive_some(uint32_t max) {
        std::array<uint8_t, kReceiveChunk> chunk;
        uint32_t got = 0;
        if (!socket_->receive(chunk.data(), std::min<uint32_t>(max, kReceiveChunk), &got)) {
            lost_ = true;
            return;
        }
        if (!telnet_) {
            buffer_.insert(buffer_.end(), chunk.begin(), chunk.begin() + got);
            return;
        }
        std::vector<telnet::Command> commands;
        decoder_.feed(chunk.data(), got, &buffer_, &commands);
        std::vector<uint8_t> replies;
        // Replies from the whole chunk are gathered and go out in one send.
        for (const auto& c : commands) handle(c, &replies);
        if (!replies.empty()) send_wire(replies, kNetworkAnswerTimeoutMs);
    }

    // Replies are only refusals of options we did not offer. Agreement to an offer gets no reply,
    // which keeps the two sides from acknowledging each other endlessly.
    void handle(const telnet::Command& c, std::vector<uint8_t>* replies) {
        switch (c.verb) {
            case telnet::kDo:
                if (offered_will_.test(c.option)) {
                    if (c.option == telnet::kComPort) com_port_ = ComPort::Accepted;
                } else {
                    telnet::append_command(telnet::kWont, c.option, replies);
                }
                break;
            case telnet::kDont:
                if (c.option == telnet::kComPort) com_port_ = ComPort::Refused;
                // With the offer withdrawn, a later DO for this option is answered with WONT.
                if (offered_will_.test(c.option)) offered_will_.reset(c.option);
                break;
            case telnet::kWill:
                if (!offered_do_.test(c.option)) {
                    telnet::append_command(telnet::kDont, c.option, replies);
                }
                break;
            case telnet::kWont:
                offered_do_.reset(c.option);
                break;
            case telnet::kSb:
                // Answers to our settings; notifications (line and modem state) are not needed.
                if (c.option == telnet::kComPort && !c.payload.empty() &&
                    c.payload[0] > telnet::com_port::kServerReply) {
                    // A server's answer carries our command code plus kServerReply, so the
                    // difference is the slot that set_settings waits on.
                    const size_t slot = c.payload[0] - telnet::com_port::kServerReply;
                    if (slot < kAnswerSlots) {
                        answers_[slot] =
                            std::vector<uint8_t>(c.payload.begin() + 1, c.payload.end());
                    }
                }
                break;
            default:
                break;
        }
    }

    // Has to exceed every command code used in set_settings, which indexes answers_ without a
    // range check.
    static constexpr size_t kAnswerSlots = 16;

    std::unique_ptr<StreamSocket> socket_;
    const bool telnet_;
    Clock& clock_;
    // Once set it is not cleared; a new connection needs a new device.
    bool lost_ = false;
    bool readable_ = false;  // the last readiness wait ended readable
    SerialTimeouts timeouts_;
    SerialSettings settings_;
    std::vector<uint8_t> buffer_;  // received data bytes not yet read
    telnet::Decoder decoder_;
    // One bit for each possible option byte.
    std::bitset<256> offered_will_;
    std::bitset<256> offered_do_;
    ComPort com_port_ = ComPort::Pending;
    std::array<std::optional<std::vector<uint8_t>>, kAnswerSlots> answers_;
};

}  // namespace

// Writes `out` for Network and `error` for BadNetwork; a Local result leaves both untouched.
PortNameForm parse_port_name(const std::string& name, NetworkPortName* out, std::string* error) {
    // Only "scheme://" is a URL: COM names and device paths never have that shape.
    const size_t separator = name.find("://");
    if (separator == std::string::npos || separator == 0 || !is_alpha(name[0])) {
        return PortNameForm::Local;
    }
    for (size_t i = 1; i < separator; ++i) {
        const char c = name[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
            return PortNameForm::Local;
        }
    }
    auto bad = [&](const std::string& why) {
        *error = why;
        return PortNameForm::BadNetwork;
    };
    // The scheme is matched without regard to case; the host keeps its spelling.
    const std::string scheme = lower(name.substr(0, separator));
    NetworkPortName parsed;
    if (scheme == "socket") {
        parsed.scheme = NetworkScheme::Raw;
    } else if (scheme == "rfc2217") {
        parsed.scheme = NetworkScheme::Rfc2217;
    } else {
        return bad("unknown scheme \"" + scheme + "\": network ports are socket://HOST:PORT or " +
                   "rfc2217://HOST:PORT");
    }
    const std::string rest = name.substr(separator + 3);
    std::string port_text;
    if (!rest.empty() && rest[0] == '[') {
        // For "[::1]:4000" the bracket is at 4, the host is "::1", the colon sits at 5 and the
        // port text starts at 6. With nothing after the colon the port text is empty and is
        // refused below.
        const size_t close = rest.find(']');
        if (close == std::string::npos) return bad("an IPv6 address lacks its closing ]");
        parsed.host = rest.substr(1, close - 1);
        if (!valid_ipv6(parsed.host)) return bad("bad IPv6 address \"" + parsed.host + "\"");
        if (close + 1 >= rest.size() || rest[close + 1] != ':') {
            return bad("no port after the address (HOST:PORT)");
        }
        port_text = rest.substr(close + 2);
    } else {
        // Splitting at the last colon leaves those of an unbracketed IPv6 address in the host:
        // "::1:4000" gives "::1", which gets the message about brackets.
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos) return bad("no port (HOST:PORT)");
        parsed.host = rest.substr(0, colon);
        port_text = rest.substr(colon + 1);
        if (parsed.host.find(':') != std::string::npos) {
            return bad("an IPv6 address goes in brackets: [ADDRESS]:PORT");
        }
        if (!valid_host_name(parsed.host)) return bad("bad host \"" + parsed.host + "\"");
    }
    if (!parse_port_number(port_text, &parsed.port)) {
        return bad("bad port \"" + port_text + "\": a number from 1 to 65535, nothing after it");
    }
    *out = parsed;
    return PortNameForm::Network;
}

std::unique_ptr<SerialDevice> open_network_serial(const NetworkPortName& name,
                                                  SocketSystem& sockets, Clock& clock) {
    auto socket = sockets.connect(name.host, name.port, kNetworkConnectTimeoutMs);
    if (!socket) return nullptr;
    auto device = std::make_unique<NetworkSerialDevice>(std::move(socket), name.scheme, clock);
    // Returning here destroys the device, whose destructor closes the socket.
    if (name.scheme == NetworkScheme::Rfc2217 && !device->negotiate()) return nullptr;
    return device;
}

std::unique_ptr<SerialDevice> SerialSystemWithNetwork::open(const std::string& device_name) {
    NetworkPortName name;
    std::string error;
    switch (parse_port_name(device_name, &name, &error)) {
        case PortNameForm::Local:
            return local_.open(device_name);
        case PortNameForm::Network:
            return open_network_serial(name, sockets_, clock_);
        case PortNameForm::BadNetwork:
            // A malformed network name is not tried as a local device; the caller gets nullptr, as
            // for a failed connection.
            break;
    }
    return nullptr;
}

}  // namespace vorlix::platform
