// A module that answers each request with the next reply of a fuzz script. A reply is a form
// byte, a u16 length and that many bytes; the forms let the fuzzer reach past the frame check
// (a CRC is beyond its guessing) as well as send anything at all.
#pragma once

#include <cstdint>

#include "fake_serial.h"
#include "fuzz_input.h"
#include "link/bytes.h"
#include "link/frame.h"

namespace vorlix::fuzzing {

enum ReplyForm : uint8_t {
    kRaw,          // the bytes as they are
    kFramed,       // a sound frame: status from the first two bytes, the rest as payload
    kBadCrc,       // the same frame with its CRC broken
    kLengthField,  // a frame whose length field is the first two bytes, CRC computed over it all
    kEcho,         // a sound frame whose status echoes the request's first data byte
    kFormCount,
};

// A reply frame of `body` (status word and payload) for `request`, in form `form`.
inline testing::Bytes form_reply(uint8_t form, const testing::Bytes& request,
                                 const testing::Bytes& chunk) {
    using testing::Bytes;
    if (form % kFormCount == kRaw) return chunk;
    Bytes body = chunk;
    if (body.size() < 2) body.resize(2);
    uint16_t length_field = static_cast<uint16_t>(body.size());
    switch (form % kFormCount) {
        case kLengthField:
            length_field = get_u16(body.data());
            body.erase(body.begin(), body.begin() + 2);
            break;
        case kEcho:
            body[0] = request.size() > kHeaderSize ? request[kHeaderSize] : 0;
            break;
        default:
            break;
    }
    const uint16_t code = request.size() >= 14 ? get_u16(request.data() + 12) : 0;
    Bytes frame(kHeaderSize + body.size() + 2);
    const FrameFields fields{0, 0, code};
    build_packet(fields, body.data(), static_cast<uint16_t>(body.size()), frame.data());
    put_u16(frame.data() + kLengthOffset, length_field);
    const size_t end = kHeaderSize + body.size();
    put_u16(frame.data() + end, crc16(frame.data(), end));
    if (form % kFormCount == kBadCrc) frame[end] ^= 0x5A;
    return frame;
}

// Answers every write on `device` from the script until it runs out; counts the writes.
class ReplyScript {
  public:
    explicit ReplyScript(FuzzInput& in) : in_(in) {}
    void attach(testing::FakeSerialDevice& device) {
        device.respond = [this](const testing::Bytes& request) {
            ++writes;
            if (in_.remaining() == 0) return testing::Bytes{};
            const uint8_t form = in_.u8();
            const size_t length = in_.u16();
            testing::Bytes chunk;
            for (size_t i = 0; i < length && in_.remaining() > 0; ++i) chunk.push_back(in_.u8());
            return form_reply(form, request, chunk);
        };
    }
    uint32_t writes = 0;

  private:
    FuzzInput& in_;
};

}  // namespace vorlix::fuzzing
