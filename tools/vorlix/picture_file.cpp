/*
 * Converts between raw pixel bytes and picture files held in memory; nothing here touches the
 * disk. On the way out, draw_box marks the raw pixels in place, bmp_file wraps such pixels in
 * headers, and jpeg_stream cuts the padding off a finished JPEG. On the way in, read_picture_info
 * picks a parser by the leading bytes, and the parser reports size, depth and the first problem it
 * finds. A box has to be drawn before bmp_file is called, since it works on unpadded rows without
 * headers.
 */
#include "picture_file.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vorlix_cli {

namespace {

// The two headers take 54 bytes together; a colour table or the colour masks start right after
// them.
constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kInfoHeader = 40;

// Writes the low byte first: 54 in 4 bytes becomes 36 00 00 00 in hex. It overwrites bytes already
// there, so out must reach at least to at + bytes.
void put_le(std::vector<uint8_t>& out, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_le(const std::vector<uint8_t>& in, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | in[at + i];
    return value;
}

// Highest byte first, as PNG and JPEG store numbers: 01 2C in hex reads as 300. The caller checks
// that the bytes exist.
uint32_t get_be(const std::vector<uint8_t>& in, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | in[at + i];
    return value;
}

// Rounds up to a multiple of 4: a row of 5 pixels at 3 bytes is 15 bytes and takes 16, while 16
// stays 16.
uint64_t padded_row(uint64_t bytes) { return (bytes + 3) & ~uint64_t{3}; }

bool bottom_first(PixelLayout layout) { return layout != PixelLayout::Grey8; }

PictureInfo bmp_info(const std::vector<uint8_t>& file) {
    PictureInfo info;
    info.format = "bmp";
    if (file.size() < kFileHeader + kInfoHeader) {
        info.problem = "shorter than its headers";
        return info;
    }
    const uint32_t offset = get_le(file, 10, 4);
    info.width = get_le(file, 18, 4);
    // A negative height marks a BMP stored top row first; only its magnitude is reported. Negating
    // in 64 bits keeps the lowest 32-bit value from overflowing.
    const int32_t height = static_cast<int32_t>(get_le(file, 22, 4));
    info.height = static_cast<uint32_t>(height < 0 ? -int64_t{height} : height);
    info.bits = get_le(file, 28, 2);
    // Sums in 64 bits, because header fields can hold values whose product exceeds 32 bits. For 10
    // x 4 pixels at 24 bits and offset 54, a row of 30 bytes pads to 32, so 54 + 4 * 32 = 182
    // bytes are needed.
    const uint64_t needed =
        uint64_t{offset} + padded_row(uint64_t{info.width} * info.bits / 8) * info.height;
    if (get_le(file, 2, 4) != file.size()) {
        info.problem = "its size field says " + std::to_string(get_le(file, 2, 4)) +
                       " bytes, the file has " + std::to_string(file.size());
    } else if (needed != file.size()) {
        info.problem = "its pixels need " + std::to_string(needed) + " bytes, the file has " +
                       std::to_string(file.size());
    }
    return info;
}

PictureInfo png_info(const std::vector<uint8_t>& file) {
    static const uint8_t end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    PictureInfo info;
    info.format = "png";
    // Signature (8), header chunk (25) and end chunk (12) make 45 bytes, the least a file must
    // have. This check also covers the fixed offsets read below. The chunk type sits at 12, after
    // the signature and a 4-byte length.
    if (file.size() < 8 + 25 + sizeof end || std::memcmp(&file[12], "IHDR", 4) != 0) {
        info.problem = "no header chunk";
        return info;
    }
    info.width = get_be(file, 16, 4);
    info.height = get_be(file, 20, 4);
    // Colour types 0, 2 and 6 have 1, 3 and 4 channels, so depth 8 with type 2 gives 24 bits. For
    // other types bits stays 0.
    const uint32_t channels = file[25] == 0 ? 1 : file[25] == 2 ? 3 : file[25] == 6 ? 4 : 0;
    info.bits = file[24] * channels;
    if (std::memcmp(&file[file.size() - sizeof end], end, sizeof end) != 0) {
        info.problem = "does not end with its end chunk";
    }
    return info;
}

PictureInfo jpeg_info(const std::vector<uint8_t>& file) {
    PictureInfo info;
    info.format = "jpeg";
    if (file.size() < 4 || file[file.size() - 2] != 0xFF || file.back() != 0xD9) {
        info.problem = "does not end with the end marker";
        return info;
    }
    // Segments up to the frame header, which holds the size.
    for (size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF;) {
        const uint8_t marker = file[at + 1];
        const size_t length = get_be(file, at + 2, 2);
        // C4, C8 and CC lie inside the range of frame markers but do not start a frame, so they
        // are skipped like other segments.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // Marker, length and sample precision take 5 bytes; height comes before width, each in 2
        // bytes, so the read ends at at + 8.
        if (frame && at + 9 <= file.size()) {
            info.height = get_be(file, at + 5, 2);
            info.width = get_be(file, at + 7, 2);
            return info;
        }
        if (marker == 0xDA) break;  // the scan starts: no frame header came before it
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // leads to 20. Even a length of 0 moves on by 2, so the loop ends.
        at += 2 + length;
    }
    info.problem = "no frame header before the scan";
    return info;
}

}  // namespace

uint32_t bytes_per_pixel(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Grey8:
            return 1;
        case PixelLayout::Rgb565:
            return 2;
        case PixelLayout::Bgr888:
            return 3;
    }
    return 1;
}

void draw_box(std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, PixelLayout layout,
              const PictureBox& box) {
    const uint32_t bpp = bytes_per_pixel(layout);
    // A buffer too small for the stated size is left unchanged.
    if (pixels.size() < uint64_t{width} * height * bpp) return;
    // Takes coordinates from the top left and flips the row for layouts stored bottom first: with
    // height 100, row 0 is stored as row 99. Filling all bytes of a pixel with FF gives white in
    // each layout.
    auto set = [&](uint64_t column, uint64_t row) {
        if (column >= width || row >= height) return;
        const uint64_t stored_row = bottom_first(layout) ? height - 1 - row : row;
        std::fill_n(
            pixels.begin() + static_cast<std::ptrdiff_t>((stored_row * width + column) * bpp), bpp,
            uint8_t{0xFF});
    };
    // Added in 64 bits so that a large x plus width cannot wrap round to a small column.
    const uint64_t right = uint64_t{box.x} + box.width, bottom = uint64_t{box.y} + box.height;
    for (uint64_t x = box.x; x <= right && x < width; ++x) {
        set(x, box.y);
        set(x, bottom);
    }
    for (uint64_t y = box.y; y <= bottom && y < height; ++y) {
        set(box.x, y);
        set(right, y);
    }
}

std::vector<uint8_t> bmp_file(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                              PixelLayout layout) {
    const uint32_t bpp = bytes_per_pixel(layout);
    const uint32_t extra = layout == PixelLayout::Grey8    ? 256 * 4  // grey colour table
                           : layout == PixelLayout::Rgb565 ? 3 * 4    // colour masks
                                                           : 0;
    // Pixels start at 1078 for grey, 66 for RGB565 and 54 for 24-bit.
    const uint32_t offset = kFileHeader + kInfoHeader + extra;
    const uint64_t row = uint64_t{width} * bpp;
    const uint64_t stride = padded_row(row);
    // The zero fill supplies the row padding, the unused header fields and the fourth byte of each
    // grey table entry, none of which is written later.
    std::vector<uint8_t> out(offset + stride * height, 0);
    out[0] = 'B';
    out[1] = 'M';
    put_le(out, 2, static_cast<uint32_t>(out.size()), 4);
    put_le(out, 10, offset, 4);
    put_le(out, 14, kInfoHeader, 4);
    put_le(out, 18, width, 4);
    // A positive height declares the rows bottom first, which the copy loop below must match.
    put_le(out, 22, height, 4);
    put_le(out, 26, 1, 2);
    put_le(out, 28, bpp * 8, 2);
    put_le(out, 30, layout == PixelLayout::Rgb565 ? 3 : 0, 4);  // 3: bit fields follow
    put_le(out, 34, static_cast<uint32_t>(stride * height), 4);
    const size_t table = kFileHeader + kInfoHeader;
    if (layout == PixelLayout::Grey8) {
        put_le(out, 46, 256, 4);
        for (uint32_t i = 0; i < 256; ++i) {
            out[table + 4 * i] = out[table + 4 * i + 1] = out[table + 4 * i + 2] =
                static_cast<uint8_t>(i);
        }
    } else if (layout == PixelLayout::Rgb565) {
        put_le(out, table, 0xF800, 4);
        put_le(out, table + 4, 0x07E0, 4);
        put_le(out, table + 8, 0x001F, 4);
    }
    // Too few pixels give an empty vector, before the copy could read past their end.
    if (pixels.size() < row * height) return {};
    for (uint32_t r = 0; r < height; ++r) {
        // The file runs bottom row first.
        const uint64_t source = bottom_first(layout) ? r : height - 1 - r;
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(source * row), row,
                    out.begin() + static_cast<std::ptrdiff_t>(offset + r * stride));
    }
    return out;
}

bool jpeg_stream(const std::vector<uint8_t>& block, std::vector<uint8_t>* stream) {
    if (block.size() < 4 || block[0] != 0xFF || block[1] != 0xD8) return false;
    // The module pads the block after the stream; the last end marker closes the stream (an
    // embedded thumbnail has its own, earlier one).
    for (size_t at = block.size() - 1; at >= 3; --at) {
        if (block[at - 1] == 0xFF && block[at] == 0xD9) {
            stream->assign(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(at + 1));
            return true;
        }
    }
    return false;
}

// Goes by content alone, as no file name is passed in. Each size test comes before the bytes it
// guards, and an unknown file keeps an empty format.
PictureInfo read_picture_info(const std::vector<uint8_t>& file) {
    static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') return bmp_info(file);
    if (file.size() >= 8 && std::memcmp(file.data(), png_signature, 8) == 0) return png_info(file);
    if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8) return jpeg_info(file);
    PictureInfo info;
    info.problem = "not a BMP, PNG or JPEG file";
    return info;
}

}  // namespace vorlix_cli
