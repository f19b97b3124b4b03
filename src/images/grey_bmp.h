// The library's 8-bit grey BMP file and the folder of the host executable. One writer and one
// reader serve every grey picture the library moves (fingerprint uploads, grey-level checks,
// scaling, face pictures).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorlix {

// 14-byte file header + 40-byte information header + 256-entry grey colour table.
constexpr uint32_t kGreyBmpHeaderSize = 1078;
// The reader's first look at a file: everything up to and including the height field.
constexpr uint32_t kGreyBmpProbeSize = 26;
// Shown when a grey picture file is not what its header says.
constexpr const char* kFingerBmpFormatMessage = "指纹图片格式错误！";

// The library's 8-bit grey BMP: 1078-byte header with the grey colour table, size field 0,
// rows not padded, bottom row first. `pixels` are top row first, width x height bytes.
bool write_grey_bmp(const std::string& path, const uint8_t* pixels, uint32_t width,
                    uint32_t height);
// The same file from pixels already bottom row first (as read_grey_bmp returns them).
bool write_grey_bmp_bottom_up(const std::string& path, const uint8_t* pixels, uint32_t width,
                              uint32_t height);

enum class BmpRead {
    Ok,
    CannotOpen,  // silent failure
    BadSize,     // file length less pixel offset is not width x height (or overflows)
    TooLarge,    // consistent, but the pixels would not fit the caller's capacity
};

// Reads a grey BMP as stored (bottom row first for a positive height). `width` and `height`
// receive the header's values as soon as they are read. The pixel bytes land in `pixels`, never
// more than `capacity` of them: a file whose pixels need more is refused with TooLarge before
// any pixel is read. A BadSize result shows `format_message` through the host services.
BmpRead read_grey_bmp(const std::string& path, uint8_t* pixels, size_t capacity, uint32_t* width,
                      uint32_t* height, const char* format_message = kFingerBmpFormatMessage);

// Folder of the host executable, without a trailing separator ("" when the path has none).
std::string executable_folder();
// "<folder of the host executable><separator><file_name>", through platform HostServices.
std::string image_file_path(const char* file_name);

// The default image file of fingerprint uploads and grey-level checks.
constexpr const char* kFingerImageFile = "Finger.bmp";

}  // namespace vorlix
