// Image uploads: one request packet, then the image as raw bytes straight into a library
// buffer, one copy to the caller, and a grey BMP file written from the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fingerprint/command.h"

namespace vorlix {

// Which grey BMP file an upload writes.
enum class UploadFile {
    DefaultAlways,      // the default image file, also when the caller takes a copy
    DefaultWhenNoCopy,  // the default image file only when the caller takes no copy
    CallerPath,         // the caller's path when given; never the default image file
    None,
};

struct Upload {
    uint8_t* buffer;     // where the bulk receive lands
    size_t buffer_size;  // its capacity: larger images are refused before sending
    uint32_t received;   // bytes asked of the bulk receive
    uint32_t width;      // the image among them, top row first
    uint32_t height;
    uint8_t* copy_to;  // caller's block (may be null): width x height bytes
    UploadFile file;
    const char* path;  // for CallerPath (may be null)
};

// Sends `request` (its packet only), receives, copies, writes. 1 once the bytes arrived.
int run_upload(Command& request, const Upload& upload);

// Into the fingerprint image buffer.
Upload finger_upload(uint32_t received, uint32_t width, uint32_t height, uint8_t* copy_to,
                     UploadFile file, const char* path = nullptr);

}  // namespace vorlix
