// Reading the BMP pictures the library writes (8-bit with a colour table, 16-bit with colour
// masks, 24-bit) into RGB pixels for the console's PNG pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlix_cli {

struct RgbPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;  // red, green, blue per pixel, top row first
};

// False (with why) for anything but a well-formed picture of those kinds up to 4096 x 4096.
bool decode_bmp(const std::vector<uint8_t>& file, RgbPicture* picture, std::string* why);

}  // namespace vorlix_cli
