#include "images/grey_bmp.h"

#include <array>
#include <cstdio>
#include <memory>

#include "link/bytes.h"
#include "platform/platform.h"

namespace vorlix {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_file(const std::string& path, const char* mode) {
    return File(std::fopen(path.c_str(), mode));
}

std::array<uint8_t, kGreyBmpHeaderSize> grey_bmp_header(uint32_t width, uint32_t height) {
    std::array<uint8_t, kGreyBmpHeaderSize> header{};
    header[0] = 'B';
    header[1] = 'M';
    // The file size field (offset 2) and the image size field (offset 34) stay 0.
    put_u32(header.data() + 10, kGreyBmpHeaderSize);
    put_u32(header.data() + 14, 40);
    put_u32(header.data() + 18, width);
    put_u32(header.data() + 22, height);
    put_u16(header.data() + 26, 1);
    put_u16(header.data() + 28, 8);
    for (uint32_t k = 0; k < 256; ++k) {
        uint8_t* entry = header.data() + 54 + 4 * k;
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(k);
    }
    return header;
}

// Creates the file and writes the header; null when the file cannot be created or the pixels
// are missing.
File start_grey_bmp(const std::string& path, const uint8_t* pixels, uint32_t width,
                    uint32_t height) {
    if (pixels == nullptr && static_cast<uint64_t>(width) * height != 0) return nullptr;
    File file = open_file(path, "wb");
    if (!file) return nullptr;
    const auto header = grey_bmp_header(width, height);
    std::fwrite(header.data(), 1, header.size(), file.get());
    return file;
}

}  // namespace

bool write_grey_bmp(const std::string& path, const uint8_t* pixels, uint32_t width,
                    uint32_t height) {
    File file = start_grey_bmp(path, pixels, width, height);
    if (!file) return false;
    // The file runs bottom row first: the last buffer row goes out first.
    for (uint32_t j = 0; j < height && width != 0; ++j) {
        const size_t row = static_cast<size_t>(height) - 1 - j;
        std::fwrite(pixels + row * width, 1, width, file.get());
    }
    return true;
}

bool write_grey_bmp_bottom_up(const std::string& path, const uint8_t* pixels, uint32_t width,
                              uint32_t height) {
    File file = start_grey_bmp(path, pixels, width, height);
    if (!file) return false;
    const size_t size = static_cast<size_t>(width) * height;
    if (size != 0) std::fwrite(pixels, 1, size, file.get());
    return true;
}

BmpRead read_grey_bmp(const std::string& path, uint8_t* pixels, size_t capacity, uint32_t* width,
                      uint32_t* height, const char* format_message) {
    File file = open_file(path, "rb");
    if (!file) return BmpRead::CannotOpen;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return BmpRead::CannotOpen;
    const long end = std::ftell(file.get());
    if (end < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return BmpRead::CannotOpen;
    const uint64_t length = static_cast<uint64_t>(end);

    std::array<uint8_t, kGreyBmpProbeSize> probe{};
    const size_t probed = std::fread(probe.data(), 1, probe.size(), file.get());
    // Callers see the file's first bytes in their block, as far as it holds them.
    if (pixels != nullptr) {
        const size_t shown = probed < capacity ? probed : capacity;
        for (size_t i = 0; i < shown; ++i) pixels[i] = probe[i];
    }
    const uint32_t offset = get_u32(probe.data() + 10);
    *width = get_u32(probe.data() + 18);
    *height = get_u32(probe.data() + 22);

    // The only test a file gets: its pixel bytes are exactly width x height. Counted wide, so a
    // header whose product wraps 32 bits is refused rather than trusted.
    const uint64_t expected = static_cast<uint64_t>(*width) * *height;
    if (offset > length || length - offset != expected) {
        file.reset();
        platform::current().host->message_box(format_message);
        return BmpRead::BadSize;
    }
    if (expected > capacity) return BmpRead::TooLarge;
    if (expected == 0) return BmpRead::Ok;
    if (pixels == nullptr || std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0)
        return BmpRead::CannotOpen;
    if (std::fread(pixels, 1, expected, file.get()) != expected) return BmpRead::CannotOpen;
    return BmpRead::Ok;
}

std::string executable_folder() {
    platform::HostServices& host = *platform::current().host;
    const std::string path = host.executable_path();
    const size_t cut = path.rfind(host.folder_separator());
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string image_file_path(const char* file_name) {
    const char separator = platform::current().host->folder_separator();
    return executable_folder() + separator + file_name;
}

}  // namespace vorlix
