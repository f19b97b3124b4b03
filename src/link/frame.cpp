#include "frame.h"

#include <array>
#include <cstring>

#include "bytes.h"
#include "clmul_fold.h"

namespace vorlix {

namespace {

// Table k gives the register after byte i followed by k zero bytes; table 0 is the byte-wise
// CRC-16 table. Eight bytes then fold into the register with independent look-ups.
constexpr int kCrc16Slices = 8;
using Crc16Tables = std::array<std::array<uint16_t, 256>, kCrc16Slices>;

constexpr Crc16Tables make_crc16_tables() {
    Crc16Tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        t[0][i] = crc;
    }
    for (unsigned i = 0; i < 256; ++i) {
        for (int k = 1; k < kCrc16Slices; ++k) {
            t[k][i] = static_cast<uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
        }
    }
    return t;
}

constexpr Crc16Tables kCrc16 = make_crc16_tables();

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

uint16_t crc16_by_tables(const uint8_t* data, size_t length, uint16_t crc) {
    for (; length >= kCrc16Slices; data += kCrc16Slices, length -= kCrc16Slices) {
        crc = kCrc16[7][data[0] ^ (crc >> 8)] ^ kCrc16[6][data[1] ^ (crc & 0xFF)] ^
              kCrc16[5][data[2]] ^ kCrc16[4][data[3]] ^ kCrc16[3][data[4]] ^ kCrc16[2][data[5]] ^
              kCrc16[1][data[6]] ^ kCrc16[0][data[7]];
    }
    for (; length != 0; ++data, --length) {
        crc = static_cast<uint16_t>((crc << 8) ^ kCrc16[0][((crc >> 8) ^ *data) & 0xFF]);
    }
    return crc;
}

namespace {

#ifdef VORLIX_CLMUL

// x^n mod P for the CRC-16 polynomial P = x^16 + x^12 + x^5 + 1.
constexpr int64_t x_pow_mod(unsigned n) {
    uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= 0x11021;
    }
    return r;
}

VORLIX_CLMUL_TARGET inline __m128i reverse_bytes(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

// Sixteen message bytes as a polynomial: the first byte's top bit in bit 127.
VORLIX_CLMUL_TARGET inline __m128i load_first_bit_high(const uint8_t* p) {
    return reverse_bytes(clmul::load(p));
}

// Folding into one 128-bit lane, then the tables. The CRC is linear in the
// message, so a lane moved on by n bits may be replaced by any polynomial congruent to it times
// x^n mod P: its high half times x^(n+64) mod P plus its low half times x^n mod P, each product
// under 80 bits. The last lane is then a 16-byte message with the CRC of everything folded,
// finished by the tables. The register enters as the first 16 message bits. Length is a
// multiple of 16 and at least 64.
VORLIX_CLMUL_TARGET uint16_t crc16_clmul(uint16_t crc, const uint8_t* data, size_t length) {
    const __m128i by512 = _mm_set_epi64x(x_pow_mod(512 + 64), x_pow_mod(512));
    const __m128i by128 = _mm_set_epi64x(x_pow_mod(128 + 64), x_pow_mod(128));

    const __m128i initial = _mm_set_epi64x(static_cast<int64_t>(uint64_t{crc} << 48), 0);
    __m128i x1 = clmul::fold_to_one_lane<load_first_bit_high>(data, length, initial, by512, by128);

    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), reverse_bytes(x1));
    return crc16_by_tables(last, sizeof last, 0);
}

#endif

}  // namespace

uint16_t crc16(const uint8_t* data, size_t length, uint16_t crc) {
#ifdef VORLIX_CLMUL
    if (length >= 64 && clmul::have_clmul()) {
        size_t whole = length & ~size_t{15};
        crc = crc16_clmul(crc, data, whole);
        data += whole;
        length -= whole;
    }
#endif
    return crc16_by_tables(data, length, crc);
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
