/*
 * Turns the bytes of a BMP file into RGB pixels, top row first. decode_bmp checks the header,
 * settles the colour masks and the row stride, and only then fills the picture, so a refused file
 * leaves it unchanged. The small readers check no bounds: the size checks ahead of the pixel loop
 * keep their offsets inside the file.
 */
#include "console_bmp.h"

namespace vorlix_cli {

namespace {

// Little-endian: bytes 34 12 give 0x1234. The caller ensures that at + 1 is inside b.
uint32_t u16_at(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8;
}

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return u16_at(b, at) | u16_at(b, at + 2) << 16;
}

// Expands the bits of value under mask to 0..255.
uint8_t channel(uint32_t value, uint32_t mask) {
    // Without a set bit in the mask, the loop below would never end.
    if (mask == 0) return 0;
    int shift = 0;
    while (!(mask & 1u)) {
        mask >>= 1;
        ++shift;
    }
    const uint32_t v = (value >> shift) & mask;
    // The shifted mask is also the channel's largest value: 0x07E0 becomes 63, so a field of 63
    // gives 255 and 32 gives 129.
    return static_cast<uint8_t>(v * 255 / mask);
}

}  // namespace

bool decode_bmp(const std::vector<uint8_t>& file, RgbPicture* picture, std::string* why) {
    auto fail = [why](const char* text) {
        *why = text;
        return false;
    };
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return fail("not a BMP file");
    const uint32_t offset = u32_at(file, 10);
    const uint32_t header = u32_at(file, 14);
    const int32_t width = static_cast<int32_t>(u32_at(file, 18));
    const int32_t height_field = static_cast<int32_t>(u32_at(file, 22));
    const uint32_t bits = u16_at(file, 28);
    const uint32_t compression = u32_at(file, 30);
    const bool top_down = height_field < 0;
    // Widened before the sign change, because the lowest int32_t has no positive counterpart.
    const int64_t height = top_down ? -int64_t{height_field} : height_field;
    if (header < 40 || width <= 0 || width > 4096 || height <= 0 || height > 4096) {
        return fail("unsupported BMP header or size");
    }
    uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
    if (bits == 16 && compression == 3) {
        if (file.size() < 14 + 40 + 12) return fail("BMP colour masks missing");
        for (int i = 0; i < 3; ++i) masks[i] = u32_at(file, 54 + 4 * i);
    } else if (!(compression == 0 && (bits == 8 || bits == 24 || bits == 16))) {
        return fail("unsupported BMP pixel format");
    }
    if (bits == 16 && compression == 0) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const size_t packed = w * bits / 8;
    size_t stride = (packed + 3) / 4 * 4;
    // The library's grey files leave rows unpadded; their size says which.
    if (stride != packed && file.size() >= offset && file.size() - offset == packed * h) {
        stride = packed;
    }
    // offset is compared first, as the unsigned subtraction would otherwise wrap; dividing by
    // stride counts the whole rows present.
    if (offset > file.size() || (file.size() - offset) / stride < h) {
        return fail("BMP pixels shorter than its size says");
    }
    const size_t palette_at = 14 + size_t{header};
    // With all 256 entries present, any pixel byte can index the table unchecked.
    if (bits == 8 && palette_at + 256 * 4 > offset) return fail("BMP colour table missing");
    picture->width = static_cast<uint32_t>(w);
    picture->height = static_cast<uint32_t>(h);
    picture->rgb.assign(w * h * 3, 0);
    for (size_t y = 0; y < h; ++y) {
        // A positive height means the bottom row is stored first, so output row 0 reads stored row
        // h - 1.
        const size_t row = offset + (top_down ? y : h - 1 - y) * stride;
        uint8_t* out = picture->rgb.data() + y * w * 3;
        for (size_t x = 0; x < w; ++x, out += 3) {
            if (bits == 8) {
                const size_t entry = palette_at + size_t{file[row + x]} * 4;
                out[0] = file[entry + 2];
                out[1] = file[entry + 1];
                out[2] = file[entry];
            } else if (bits == 16) {
                const uint32_t v = u16_at(file, row + 2 * x);
                for (int c = 0; c < 3; ++c) out[c] = channel(v, masks[c]);
            } else {
                out[0] = file[row + 3 * x + 2];
                out[1] = file[row + 3 * x + 1];
                out[2] = file[row + 3 * x];
            }
        }
    }
    return true;
}

}  // namespace vorlix_cli
