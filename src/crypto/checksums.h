// The CRC-8 and CRC-32 of the checksum exports (the CRC-16 is the packet frame's, link/frame.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlix {

// CRC-8/MAXIM-DOW: reflected polynomial 0x8C, initial value 0, no final XOR.
uint8_t crc8(const uint8_t* data, size_t length);

// CRC-32/ISO-HDLC continued from a running value (0 to start, else an earlier result).
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length);

// The same by tables alone: what crc32_update runs where the processor has no carry-less multiply.
uint32_t crc32_update_by_tables(uint32_t crc, const uint8_t* data, size_t length);

}  // namespace vorlix
