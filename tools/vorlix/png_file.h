// PNG files of the pictures the host received (libpng), where the build has libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlix_cli {

// Whether this build writes PNG files.
bool png_available();
// Writes 8-bit pixels, one byte a pixel (grey) or three (red, green, blue), top row first.
bool write_png(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
               int channels);
// The same PNG into memory (replacing out).
bool encode_png(const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                std::vector<uint8_t>* out);
// The same PNG into memory (replacing out).
bool encode_png(const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                std::vector<uint8_t>* out);

}  // namespace vorlix_cli
