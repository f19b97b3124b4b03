#include "frame.h"

#include <array>
#include <cstring>

#include "bytes.h"

namespace vorlix {

namespace {

constexpr std::array<uint16_t, 256> make_crc16_table() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrc16Table = make_crc16_table();

void write_header(const FrameFields& fields, uint16_t length, uint8_t* out) {
    out[0] = kMarker0;
    out[1] = kMarker1;
    put_u32(out + 2, fields.device_address);
    put_u32(out + 6, fields.password);
    put_u16(out + 10, 0);  // reserved word
    put_u16(out + 12, fields.command_code);
    out[14] = kPacketFlag;
    put_u16(out + kLengthOffset, length);
}

// Size of the frame the length field announces, if it lies within `available` bytes.
bool announced_size(const uint8_t* frame, size_t available, size_t* size) {
    if (available < kFrameOverhead) return false;
    *size = get_u16(frame + kLengthOffset) + kFrameOverhead;
    return *size <= available;
}

bool crc_matches(const uint8_t* frame, size_t size) {
    size_t covered = size - 2;
    return crc16(frame, covered) == get_u16(frame + covered);
}

}  // namespace

uint16_t crc16(const uint8_t* data, size_t length, uint16_t crc) {
    for (size_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

uint32_t build_packet(const FrameFields& fields, const uint8_t* data, uint16_t n, uint8_t* out) {
    write_header(fields, n, out);
    // Data already packed in place (data == out + 17) needs no copy.
    if (n != 0 && data != out + kHeaderSize) std::memcpy(out + kHeaderSize, data, n);
    put_u16(out + kHeaderSize + n, crc16(out, kHeaderSize + n));
    return n + static_cast<uint32_t>(kFrameOverhead);
}

uint32_t build_passageway_packet(const FrameFields& fields, uint32_t passage_value,
                                 const uint8_t* data, uint16_t m, uint8_t* out) {
    if (m > 0xFFFF - 4) return 0;
    write_header(fields, static_cast<uint16_t>(m + 4), out);
    put_u32(out + kHeaderSize, passage_value);
    if (m != 0) std::memcpy(out + kHeaderSize + 4, data, m);
    put_u16(out + kHeaderSize + 4 + m, crc16(out, kHeaderSize + 4 + m));
    return m + kPassageOverhead;
}

bool check_frame(const uint8_t* frame, size_t available) {
    size_t size = 0;
    if (!announced_size(frame, available, &size)) return false;
    return frame[0] == kMarker0 && frame[1] == kMarker1 && crc_matches(frame, size);
}

int32_t check_frame_length(const uint8_t* frame, size_t available) {
    size_t size = 0;
    if (!announced_size(frame, available, &size) || !crc_matches(frame, size)) return -1;
    return static_cast<int32_t>(size);
}

}  // namespace vorlix
