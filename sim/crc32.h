// CRC-32 (IEEE 802.3, reflected, as zlib computes it): what the simulated module checks its
// flash with. Header only, so tests on either platform can compute the value they expect.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlix::sim {

inline uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace vorlix::sim
