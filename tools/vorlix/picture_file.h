// The picture files the host writes from the bytes an upload hands back (BMP in 8, 16 and 24
// bits, JPEG up to its end marker), the box drawn into a picture, and a reader that says what a
// picture file holds (for checking files after they were written).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlix_cli {

// How the bytes of an upload lie: bytes per pixel and which row comes first.
enum class PixelLayout {
    Grey8,   // 1 byte a pixel, top row first
    Rgb565,  // u16 little-endian a pixel, bottom row first
    Bgr888,  // blue, green, red, bottom row first
};
uint32_t bytes_per_pixel(PixelLayout layout);

struct PictureBox {
    uint32_t x = 0, y = 0, width = 0, height = 0;  // from the top left corner
};

// Draws the one-pixel white outline of box into the picture, clipped to it.
void draw_box(std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, PixelLayout layout,
              const PictureBox& box);

// A BMP file of the pixels (width x height x bytes_per_pixel bytes): 8-bit grey with its colour
// table, 16-bit with the RGB565 masks, or 24-bit; rows padded to 4 bytes, bottom row first.
std::vector<uint8_t> bmp_file(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                              PixelLayout layout);

// The JPEG stream in a padded block: from its start marker up to and including its end marker.
// False when the block holds no start marker at its beginning or no end marker.
bool jpeg_stream(const std::vector<uint8_t>& block, std::vector<uint8_t>* stream);

// What a picture file holds, read from its bytes.
struct PictureInfo {
    std::string format;  // "bmp", "png", "jpeg"; "" when none of them
    uint32_t width = 0, height = 0;
    uint32_t bits = 0;    // bits per pixel (BMP), bit depth x channels (PNG), 0 for JPEG
    std::string problem;  // why the file is not a whole picture of its format ("" when it is)
};
PictureInfo read_picture_info(const std::vector<uint8_t>& file);

}  // namespace vorlix_cli
