#include "crypto/checksums.h"

#include <array>

#include "link/bytes.h"

namespace vorlix {

namespace {

// Entry i: the register after feeding byte i into a zero register (reflected CRC).
template <typename T>
constexpr std::array<T, 256> make_reflected_table(T polynomial) {
    std::array<T, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        T r = static_cast<T>(i);
        for (int bit = 0; bit < 8; ++bit)
            r = static_cast<T>((r & 1) ? (r >> 1) ^ polynomial : r >> 1);
        table[i] = r;
    }
    return table;
}

constexpr auto kCrc8Table = make_reflected_table<uint8_t>(0x8C);

// Slicing by 8: table k gives the effect of a byte followed by k zero bytes, so eight bytes are
// folded into the register with eight independent look-ups instead of eight dependent ones.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Crc32Tables make_crc32_tables() {
    Crc32Tables t{};
    t[0] = make_reflected_table<uint32_t>(0xEDB88320u);
    for (unsigned i = 0; i < 256; ++i) {
        for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
}

constexpr Crc32Tables kCrc32 = make_crc32_tables();

}  // namespace

uint8_t crc8(const uint8_t* data, size_t length) {
    uint8_t r = 0;
    for (size_t i = 0; i < length; ++i) r = kCrc8Table[r ^ data[i]];
    return r;
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length) {
    uint32_t r = ~crc;
    for (; length >= 8; data += 8, length -= 8) {
        uint32_t lo = r ^ get_u32(data);
        uint32_t hi = get_u32(data + 4);
        r = kCrc32[7][lo & 0xFF] ^ kCrc32[6][(lo >> 8) & 0xFF] ^ kCrc32[5][(lo >> 16) & 0xFF] ^
            kCrc32[4][lo >> 24] ^ kCrc32[3][hi & 0xFF] ^ kCrc32[2][(hi >> 8) & 0xFF] ^
            kCrc32[1][(hi >> 16) & 0xFF] ^ kCrc32[0][hi >> 24];
    }
    for (; length != 0; ++data, --length) r = (r >> 8) ^ kCrc32[0][(r ^ *data) & 0xFF];
    return ~r;
}

}  // namespace vorlix
