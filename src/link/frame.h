// The command packet frame: EF 02, u32 address, u32 password, u16 reserved, u16 code, u8 flag,
// u16 length n, n data bytes, CRC-16 (low byte first). n + 19 bytes in all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlix {

constexpr size_t kHeaderSize = 17;       // up to and including the length field
constexpr size_t kFrameOverhead = 19;    // header + CRC
constexpr size_t kStatusFrameSize = 21;  // a reply that carries only its status code
constexpr size_t kPayloadOffset = 19;    // reply payload after the status code
constexpr size_t kLengthOffset = 15;
constexpr size_t kStatusOffset = 17;
constexpr size_t kPassageOverhead = 23;  // passageway packet: header, u32, CRC
constexpr uint8_t kMarker0 = 0xEF;
constexpr uint8_t kMarker1 = 0x02;
constexpr uint8_t kPacketFlag = 1;

// CRC-16/XMODEM; `crc` continues an earlier run. Long runs fold with carry-less multiplication
// where the processor has it.
uint16_t crc16(const uint8_t* data, size_t length, uint16_t crc = 0);
// The same by the tables alone: the path of processors without carry-less multiplication.
uint16_t crc16_by_tables(const uint8_t* data, size_t length, uint16_t crc = 0);

struct FrameFields {
    uint32_t device_address;
    uint32_t password;
    uint16_t command_code;
};

// Writes a request frame at `out` (which holds at least n + 19 bytes); returns n + 19 (up to
// 65554: the whole frame may outgrow 16 bits). The data may already stand at out + 17.
uint32_t build_packet(const FrameFields& fields, const uint8_t* data, uint16_t n, uint8_t* out);

// Writes a passageway frame (u32 passage value ahead of the data); `out` holds m + 23 bytes.
// Returns m + 23, or 0 when m + 4 does not fit the length field.
uint32_t build_passageway_packet(const FrameFields& fields, uint32_t passage_value,
                                 const uint8_t* data, uint16_t m, uint8_t* out);

// Marker and CRC test of a received frame. `frame` must hold at least 65554 bytes (the largest
// frame) or `available` bytes, whichever is smaller: the length field is trusted only as far as
// `available` reaches.
bool check_frame(const uint8_t* frame, size_t available);

// CRC test without the marker: n + 19 on a match, -1 otherwise.
int32_t check_frame_length(const uint8_t* frame, size_t available);

}  // namespace vorlix
