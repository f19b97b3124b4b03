/*
 * Builds and takes apart the Telnet byte stream, in which 255 introduces a command and a data byte
 * of 255 is sent twice. The append functions add framed bytes to the end of a caller's buffer. The
 * decoder is a state machine that takes one byte at a time and keeps its place in members, so a
 * stream needs its own decoder and its bytes in order. Data and finished commands go to separate
 * vectors, which do not record how the two were interleaved.
 */
#include "platform/telnet.h"

namespace vorlix::platform::telnet {

void append_escaped(const uint8_t* data, size_t length, std::vector<uint8_t>* wire) {
    for (size_t i = 0; i < length; ++i) {
        wire->push_back(data[i]);
        // The bytes 1, 255, 2 go out as 1, 255, 255, 2.
        if (data[i] == kIac) wire->push_back(kIac);
    }
}

void append_command(uint8_t verb, uint8_t option, std::vector<uint8_t>* wire) {
    wire->insert(wire->end(), {kIac, verb, option});
}

void append_subnegotiation(uint8_t option, const uint8_t* payload, size_t length,
                           std::vector<uint8_t>* wire) {
    wire->insert(wire->end(), {kIac, kSb, option});
    // Only the payload is escaped; doubling the framing's own 255 would turn it into data.
    append_escaped(payload, length, wire);
    wire->insert(wire->end(), {kIac, kSe});
}

void Decoder::feed(const uint8_t* wire, size_t length, std::vector<uint8_t>* data,
                   std::vector<Command>* commands) {
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = wire[i];
        switch (state_) {
            case State::Data:
                if (b == kIac) {
                    state_ = State::Iac;
                } else {
                    data->push_back(b);
                }
                break;
            case State::Iac:
                if (b == kIac) {
                    data->push_back(kIac);
                    state_ = State::Data;
                } else if (b >= kWill && b <= kDont) {
                    // The range 251 to 254 is exactly WILL, WONT, DO and DONT, each followed by
                    // one option byte.
                    verb_ = b;
                    state_ = State::Verb;
                } else if (b == kSb) {
                    state_ = State::SbOption;
                } else {
                    state_ = State::Data;  // NOP, GA and the other one-byte commands
                }
                break;
            case State::Verb:
                commands->push_back(Command{verb_, b, {}});
                state_ = State::Data;
                break;
            case State::SbOption:
                sb_ = Command{kSb, b, {}};
                overlong_ = false;
                state_ = State::Sb;
                break;
            case State::Sb:
                if (b == kIac) {
                    state_ = State::SbIac;
                } else if (sb_.payload.size() < kMaxPayload) {
                    sb_.payload.push_back(b);
                } else {
                    // The 65th payload byte sets the flag. Later bytes are still consumed up to
                    // the closing IAC SE, so they do not leak into the data.
                    overlong_ = true;
                }
                break;
            case State::SbIac:
                if (b == kIac) {
                    if (sb_.payload.size() < kMaxPayload) {
                        // A doubled 255 counts as one byte towards the limit.
                        sb_.payload.push_back(kIac);
                    } else {
                        overlong_ = true;
                    }
                    state_ = State::Sb;
                } else if (b == kSe) {
                    if (!overlong_) commands->push_back(std::move(sb_));
                    // Gives the moved-from or dropped command a known empty state.
                    sb_ = Command{};
                    state_ = State::Data;
                } else {
                    // A command inside a subnegotiation ends it unfinished: drop it.
                    sb_ = Command{};
                    state_ = State::Data;
                }
                break;
        }
    }
}

}  // namespace vorlix::platform::telnet
