#include "face/picture_files.h"

#include <array>
#include <cstdio>
#include <memory>

#include "link/bytes.h"

namespace vorlix {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kRgb565PixelsPerMetre = 2834;

// A row of `row_bytes` rounded up to a multiple of 4, counted wide so that no width wraps it.
uint64_t padded_row(uint64_t row_bytes) { return (row_bytes + 3) & ~uint64_t{3}; }

// The fields both colour layouts share; the rest stay 0 unless a layout sets them.
template <size_t N>
std::array<uint8_t, N> bmp_header(uint32_t width, uint32_t height, uint16_t bits,
                                  uint64_t image_size) {
    std::array<uint8_t, N> header{};
    header[0] = 'B';
    header[1] = 'M';
    put_u32(header.data() + 2, static_cast<uint32_t>(image_size + N));
    put_u32(header.data() + 10, static_cast<uint32_t>(N));
    put_u32(header.data() + 14, kInfoHeaderSize);
    put_u32(header.data() + 18, width);
    put_u32(header.data() + 22, height);
    put_u16(header.data() + 26, 1);
    put_u16(header.data() + 28, bits);
    put_u32(header.data() + 34, static_cast<uint32_t>(image_size));
    return header;
}

// Writes the header, then the rows as they lie in memory: in one piece when they need no
// padding, else each row followed by its zero padding.
template <size_t N>
bool write_bmp(const std::string& path, const std::array<uint8_t, N>& header, const uint8_t* pixels,
               uint64_t row_bytes, uint32_t height) {
    const uint64_t stride = padded_row(row_bytes);
    if (pixels == nullptr && row_bytes * height != 0) return false;
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    std::fwrite(header.data(), 1, header.size(), file.get());
    if (row_bytes == 0 || height == 0) return true;
    if (stride == row_bytes) {
        std::fwrite(pixels, 1, static_cast<size_t>(row_bytes * height), file.get());
        return true;
    }
    const uint8_t padding[4] = {0, 0, 0, 0};
    for (uint32_t row = 0; row < height; ++row) {
        std::fwrite(pixels + row * row_bytes, 1, static_cast<size_t>(row_bytes), file.get());
        std::fwrite(padding, 1, static_cast<size_t>(stride - row_bytes), file.get());
    }
    return true;
}

}  // namespace

bool write_rgb565_bmp(const std::string& path, const uint8_t* pixels, uint32_t width,
                      uint32_t height) {
    const uint64_t row_bytes = uint64_t{width} * 2;
    auto header = bmp_header<kRgb565HeaderSize>(width, height, 16, padded_row(row_bytes) * height);
    put_u32(header.data() + 30, 3);  // colour masks follow the information header
    put_u32(header.data() + 38, kRgb565PixelsPerMetre);
    put_u32(header.data() + 42, kRgb565PixelsPerMetre);
    put_u32(header.data() + 54, 0xF800);
    put_u32(header.data() + 58, 0x07E0);
    put_u32(header.data() + 62, 0x001F);
    return write_bmp(path, header, pixels, row_bytes, height);
}

bool write_bgr888_bmp(const std::string& path, const uint8_t* pixels, uint32_t width,
                      uint32_t height) {
    const uint64_t row_bytes = uint64_t{width} * 3;
    auto header = bmp_header<kBgr888HeaderSize>(width, height, 24, padded_row(row_bytes) * height);
    // 256 colours used and important, although no colour table follows: readers ignore both for
    // 24-bit files, and the files have always carried them.
    put_u32(header.data() + 46, 256);
    put_u32(header.data() + 50, 256);
    return write_bmp(path, header, pixels, row_bytes, height);
}

bool write_raw_file(const std::string& path, const uint8_t* bytes, size_t length) {
    if (bytes == nullptr && length != 0) return false;
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    if (length != 0) std::fwrite(bytes, 1, length, file.get());
    return true;
}

void draw_box(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bytes_per_pixel,
              RowOrder order, const Box& box) {
    auto set = [&](uint32_t column, uint32_t row) {
        const uint64_t buffer_row = order == RowOrder::TopFirst ? row : height - 1 - row;
        uint8_t* at = pixels + (buffer_row * width + column) * bytes_per_pixel;
        for (uint32_t b = 0; b < bytes_per_pixel; ++b) at[b] = 0xFF;
    };
    const uint32_t x = box.x;
    const uint32_t y = box.y;
    const uint32_t bottom = y + box.height;
    const uint32_t right = x + box.width;
    if (bottom < height) {
        for (uint32_t i = 0; i < box.width && x + i < width; ++i) {
            set(x + i, y);
            set(x + i, bottom);
        }
    }
    if (x >= width) return;
    for (uint32_t j = 0; j < box.height && y + j < height; ++j) {
        set(x, y + j);
        if (right < width) set(right, y + j);
    }
}

}  // namespace vorlix
