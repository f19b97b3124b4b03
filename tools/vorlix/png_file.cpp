/*
 * Encodes 8-bit grey or RGB pixels as PNG, to a file or to memory, through one shared path. Both
 * public writers hand encode_to a small function that installs the output; encode_to owns the
 * libpng structures and encode makes the calls that can jump out on error. Without VORLIX_CLI_PNG
 * the same functions exist but report failure, so callers link in either build.
 */
#include "png_file.h"

#include <cstdio>
#include <functional>
#include <vector>

#if defined(VORLIX_CLI_PNG)
#include <png.h>
#endif

namespace vorlix_cli {

#if defined(VORLIX_CLI_PNG)

bool png_available() { return true; }

namespace {

// libpng reports errors by a long jump back here; only the parameters live across it.
bool encode(png_structp png, png_infop info, png_bytepp rows, uint32_t width, uint32_t height,
            int channels) {
    // An error in any libpng call below lands here and returns false, for example a width or
    // height of 0. The row vector and the cleanup belong to encode_to, so the jump skips neither.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, width, height, 8,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// Encodes with the output that set_output installs (false: it could not).
bool encode_to(const std::function<bool(png_structp)>& set_output, const uint8_t* pixels,
               uint32_t width, uint32_t height, int channels) {
    if (channels != 1 && channels != 3) return false;
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) {
        // libpng wants non-const row pointers; they point into the caller's pixels, so nothing is
        // copied here.
        rows[y] = const_cast<png_bytep>(pixels + size_t{y} * width * channels);
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // The order matters: without an info structure set_output is not called, so no output file
    // gets opened or truncated.
    const bool encoded =
        info && set_output(png) && encode(png, info, rows.data(), width, height, channels);
    // Reached whether encoding worked or not, so both structures are freed on either path.
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return encoded;
}

// libpng calls this for each piece of output; the io pointer is the vector encode_png installed.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// With a null flush function libpng would fall back to one that treats the io pointer as a FILE.
void no_flush(png_structp) {}

}  // namespace

// On false, out may hold the bytes produced before the error.
bool encode_png(const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                std::vector<uint8_t>* out) {
    out->clear();
    return encode_to(
        [out](png_structp png) {
            png_set_write_fn(png, out, append_bytes, no_flush);
            return true;
        },
        pixels, width, height, channels);
}

bool write_png(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
               int channels) {
    std::FILE* file = nullptr;
    const bool encoded = encode_to(
        [&file, &path](png_structp png) {
            file = std::fopen(path.c_str(), "wb");
            if (file) png_init_io(png, file);
            return file != nullptr;
        },
        pixels, width, height, channels);
    // Still null if encode_to gave up before opening, or if fopen failed.
    if (!file) return false;
    // A full disk may show only when the last bytes leave the buffer.
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    // Closed in its own statement, so that a failed encode or flush cannot skip it.
    const bool closed = std::fclose(file) == 0;
    return encoded && flushed && closed;
}

#else

bool png_available() { return false; }

bool write_png(const std::string&, const uint8_t*, uint32_t, uint32_t, int) { return false; }

bool encode_png(const uint8_t*, uint32_t, uint32_t, int, std::vector<uint8_t>* out) {
    out->clear();
    return false;
}

#endif

}  // namespace vorlix_cli
