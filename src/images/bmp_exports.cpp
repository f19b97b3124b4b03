// The grey BMP file exports and the folder of the host executable.
#include <cstring>
#include <limits>

#include "images/grey_bmp.h"
#include "link/no_throw.h"
#include "platform/platform.h"
#include "vorlix/images.h"

using namespace vorlix;

VORLIX_API int CreatBmp(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height) {
    if (path == nullptr) return 0;
    return failing_on_throw(0, [&] { return write_grey_bmp(path, pixels, width, height) ? 1 : 0; });
}

VORLIX_API int GetFingerBmpData(const char* path, uint8_t* pixels, uint32_t* width,
                                uint32_t* height) {
    if (path == nullptr) return 0;
    uint32_t local_width = 0;
    uint32_t local_height = 0;
    // The caller's block size is not known here: the caller vouches for it.
    return failing_on_throw(0, [&] {
        const BmpRead result = read_grey_bmp(path, pixels, std::numeric_limits<size_t>::max(),
                                             width != nullptr ? width : &local_width,
                                             height != nullptr ? height : &local_height);
        return result == BmpRead::Ok ? 1 : 0;
    });
}

VORLIX_API int GetAppDirectoryPath(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return 1;
    std::memset(buffer, 0, size);
    platform::HostServices& host = *platform::current().host;
    std::string path;
    // Out of memory: no folder to name, as when none fits.
    if (!failing_on_throw(false, [&] {
            path = host.executable_path();
            return true;
        })) {
        return 1;
    }
    // As much of the path as fits with its terminator; the folder ends at its last separator.
    const size_t kept = path.size() < size - 1 ? path.size() : size - 1;
    std::memcpy(buffer, path.data(), kept);
    char* cut = nullptr;
    for (size_t i = 0; i < kept; ++i) {
        if (buffer[i] == host.folder_separator()) cut = buffer + i;
    }
    // No separator in what fits: no folder to name.
    if (cut != nullptr) {
        *cut = '\0';
    } else {
        buffer[0] = '\0';
    }
    return 1;
}
