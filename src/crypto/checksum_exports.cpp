// CRC-8, CRC-16 and CRC-32 exports and the hex-text converter.
#include "crypto/checksums.h"
#include "link/frame.h"
#include "vorlix/crypto.h"

namespace {

// Value of a hex digit, or -1.
int hex_digit_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Each call starts from a zero register, so a longer block cannot be chained from pieces of 255
// bytes.
VORLIX_API uint8_t GetCRC8(const uint8_t* data, uint8_t length) {
    if (data == nullptr) return 0;
    return vorlix::crc8(data, length);
}

// *crc is both start value and result, so successive calls continue one CRC. Null data leaves it
// unchanged.
VORLIX_API uint16_t GetCRC16_Ext(const uint8_t* data, uint32_t length, uint16_t* crc) {
    if (crc == nullptr) return 0;
    if (data != nullptr) *crc = vorlix::crc16(data, length, *crc);
    return *crc;
}

// Start with 0 and pass each result to the next call to continue over several blocks.
VORLIX_API uint32_t crc32(uint32_t crc, const uint8_t* data, uint32_t length) {
    if (data == nullptr) return crc;
    return vorlix::crc32_update(crc, data, length);
}

// The same function under its second name.
VORLIX_API uint32_t GetCRC32(uint32_t crc, const uint8_t* data, uint32_t length)
    __attribute__((alias("crc32")));

// Works in place: text ends up holding digit values, not characters. A bad digit returns 0 with
// the digits before it already replaced, but out and out_length untouched.
VORLIX_API int AsciiToHex(uint8_t* text, uint16_t length, uint8_t* out, uint16_t* out_length) {
    if ((length != 0 && (text == nullptr || out == nullptr)) || out_length == nullptr) return 0;
    for (uint16_t i = 0; i < length; ++i) {
        int value = hex_digit_value(text[i]);
        if (value < 0) return 0;
        text[i] = static_cast<uint8_t>(value);
    }
    // Rounds up, with 0 as the missing low digit: "ABC" gives 2 bytes, AB and C0.
    uint16_t count = static_cast<uint16_t>((length + 1u) / 2);
    for (uint16_t j = 0; j < count; ++j) {
        uint8_t high = text[2 * j];
        uint8_t low = (2u * j + 1 < length) ? text[2 * j + 1] : 0;
        out[j] = static_cast<uint8_t>(high << 4 | low);
    }
    *out_length = count;
    return 1;
}
