#include "png_file.h"

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace vorlix_cli {

namespace {

void put_u32_be(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk: length, type, data, and the CRC-32 of type and data. (zlib's declaration of crc32
// clashes with the library's export of that name, so this file takes zlib's: the same CRC.)
void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    put_u32_be(out, static_cast<uint32_t>(size));
    const size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    if (size != 0) out.insert(out.end(), data, data + size);
    put_u32_be(out,
               static_cast<uint32_t>(crc32(0, out.data() + type_at, static_cast<uInt>(size + 4))));
}

}  // namespace

bool write_png(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
               int channels) {
    if (pixels == nullptr || width == 0 || height == 0 || (channels != 1 && channels != 3)) {
        return false;
    }
    // Rows with a filter byte each (0: none); zlib compresses the lot in one go.
    const size_t row_bytes = size_t{width} * static_cast<size_t>(channels);
    std::vector<uint8_t> raw;
    raw.reserve((row_bytes + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        const uint8_t* row = pixels + y * row_bytes;
        raw.insert(raw.end(), row, row + row_bytes);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        return false;
    }

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put_u32_be(header, width);
    put_u32_be(header, height);
    // Bit depth 8; colour type 0 (grey) or 2 (RGB); deflate; adaptive filters; no interlace.
    header.insert(header.end(), {8, static_cast<uint8_t>(channels == 1 ? 0 : 2), 0, 0, 0});
    put_chunk(png, "IHDR", header.data(), header.size());
    put_chunk(png, "IDAT", packed.data(), packed_size);
    put_chunk(png, "IEND", nullptr, 0);

    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) return false;
    return std::fwrite(png.data(), 1, png.size(), file.get()) == png.size() &&
           std::fflush(file.get()) == 0;
}

}  // namespace vorlix_cli
