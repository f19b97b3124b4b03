// The face picture files beside the grey BMP: 16-bit RGB565 and 24-bit BMP files written byte for
// byte from pictures that arrive bottom row first, the JPEG file, and the white rectangle drawn
// into a picture before it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorlix {

constexpr uint32_t kRgb565HeaderSize = 66;  // file and information headers, three colour masks
constexpr uint32_t kBgr888HeaderSize = 54;

// 16-bit BMP with the RGB565 masks; `pixels` hold 2 x w x h bytes, bottom row first. Rows are
// padded to 4 bytes in the file. False when the file cannot be created.
bool write_rgb565_bmp(const std::string& path, const uint8_t* pixels, uint32_t width,
                      uint32_t height);
// 24-bit BMP; `pixels` hold 3 x w x h bytes (blue, green, red), bottom row first.
bool write_bgr888_bmp(const std::string& path, const uint8_t* pixels, uint32_t width,
                      uint32_t height);
// The bytes as they are.
bool write_raw_file(const std::string& path, const uint8_t* bytes, size_t length);

// Where picture row 0 (the top row as displayed) lies in the buffer.
enum class RowOrder { TopFirst, BottomFirst };

struct Box {
    uint16_t x;  // from the left edge
    uint16_t y;  // from the top edge
    uint16_t width;
    uint16_t height;
};

// Draws the one-pixel white outline of `box` into a w x h picture of 1 (grey, 255) or 2 (RGB565,
// 0xFFFF) bytes per pixel. Horizontal edges (rows y and y + height) only when y + height < h;
// vertical edges (columns x and x + width) where they fit; the corner at (x + width, y + height)
// is left alone.
void draw_box(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bytes_per_pixel,
              RowOrder order, const Box& box);

}  // namespace vorlix
