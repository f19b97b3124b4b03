#include "crypto/checksums.h"

#include <array>

#include "link/bytes.h"
#include "link/clmul_fold.h"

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

// Slicing by 16: table k gives the effect of a byte followed by k zero bytes, so sixteen bytes
// are folded into the register with independent look-ups instead of a chain of dependent ones.
constexpr int kSlices = 16;
using Crc32Tables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr Crc32Tables make_crc32_tables() {
    Crc32Tables t{};
    t[0] = make_reflected_table<uint32_t>(0xEDB88320u);
    for (unsigned i = 0; i < 256; ++i) {
        for (int k = 1; k < kSlices; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
}

constexpr Crc32Tables kCrc32 = make_crc32_tables();

// The four bytes of word w, first byte in the lowest bits, through tables k+3 down to k.
uint32_t fold_word(uint32_t w, int k) {
    return kCrc32[k + 3][w & 0xFF] ^ kCrc32[k + 2][(w >> 8) & 0xFF] ^
           kCrc32[k + 1][(w >> 16) & 0xFF] ^ kCrc32[k][w >> 24];
}

uint32_t crc32_tables(uint32_t r, const uint8_t* data, size_t length) {
    for (; length >= kSlices; data += kSlices, length -= kSlices) {
        r = fold_word(r ^ get_u32(data), 12) ^ fold_word(get_u32(data + 4), 8) ^
            fold_word(get_u32(data + 8), 4) ^ fold_word(get_u32(data + 12), 0);
    }
    for (; length != 0; ++data, --length) r = (r >> 8) ^ kCrc32[0][(r ^ *data) & 0xFF];
    return r;
}

#ifdef VORLIX_CLMUL

// Carry-less multiplication folding: four 128-bit lanes are folded 64 bytes at a time, then into
// one lane, then reduced to 32 bits with a Barrett step. The constants are x^k mod P for the
// bit-reflected CRC-32 polynomial. Takes and returns the bare register; length is a multiple of
// 16 and at least 64.
VORLIX_CLMUL_TARGET uint32_t crc32_clmul(uint32_t r, const uint8_t* data, size_t length) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x1 = clmul::fold_to_one_lane<clmul::load>(
        data, length, _mm_cvtsi32_si128(static_cast<int>(r)), k1k2, k3k4);

    // 128 bits to 64.
    __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), t);

    // Barrett reduction to 32 bits.
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

#endif

}  // namespace

uint8_t crc8(const uint8_t* data, size_t length) {
    uint8_t r = 0;
    for (size_t i = 0; i < length; ++i) r = kCrc8Table[r ^ data[i]];
    return r;
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length) {
    uint32_t r = ~crc;
#ifdef VORLIX_CLMUL
    if (length >= 64 && clmul::have_clmul()) {
        size_t whole = length & ~size_t{15};
        r = crc32_clmul(r, data, whole);
        data += whole;
        length -= whole;
    }
#endif
    return ~crc32_tables(r, data, length);
}

uint32_t crc32_update_by_tables(uint32_t crc, const uint8_t* data, size_t length) {
    return ~crc32_tables(~crc, data, length);
}

}  // namespace vorlix
