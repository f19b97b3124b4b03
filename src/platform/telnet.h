// The Telnet framing a serial device server speaks (RFC 854 commands, RFC 2217 COM port
// control): the escaping of data bytes and a decoder that separates data from commands. Used by
// the network serial port and by the simulator's server side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlix::platform::telnet {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

// Options.
constexpr uint8_t kBinary = 0;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kComPort = 44;

// COM port control commands as the client sends them; the server answers each with the same
// command plus kServerReply and the value it has set.
namespace com_port {
constexpr uint8_t kSetBaudRate = 1;  // 4 bytes, big-endian
constexpr uint8_t kSetDataSize = 2;  // 5 to 8
constexpr uint8_t kSetParity = 3;    // 1 none, 2 odd, 3 even, 4 mark, 5 space
constexpr uint8_t kSetStopSize = 4;  // 1 one, 2 two, 3 one and a half
constexpr uint8_t kSetControl = 5;   // 1: no flow control
constexpr uint8_t kPurgeData = 12;   // 1 receive, 2 transmit, 3 both
constexpr uint8_t kServerReply = 100;
}  // namespace com_port

// Appends `length` data bytes as they go on the wire (0xFF doubled).
void append_escaped(const uint8_t* data, size_t length, std::vector<uint8_t>* wire);
// Appends IAC `verb` `option` (verb: kWill, kWont, kDo or kDont).
void append_command(uint8_t verb, uint8_t option, std::vector<uint8_t>* wire);
// Appends IAC SB `option` payload IAC SE, the payload escaped.
void append_subnegotiation(uint8_t option, const uint8_t* payload, size_t length,
                           std::vector<uint8_t>* wire);

struct Command {
    uint8_t verb = 0;  // kWill, kWont, kDo, kDont or kSb
    uint8_t option = 0;
    std::vector<uint8_t> payload;  // kSb only, unescaped
};

// Splits a byte stream into data and commands; a command may be split across feeds.
class Decoder {
  public:
    // Longest subnegotiation payload kept; a longer one is dropped whole.
    static constexpr size_t kMaxPayload = 64;

    void feed(const uint8_t* wire, size_t length, std::vector<uint8_t>* data,
              std::vector<Command>* commands);

  private:
    enum class State : uint8_t { Data, Iac, Verb, SbOption, Sb, SbIac };
    State state_ = State::Data;
    uint8_t verb_ = 0;
    bool overlong_ = false;
    Command sb_;
};

}  // namespace vorlix::platform::telnet
