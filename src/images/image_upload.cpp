#include "images/image_upload.h"

#include <cstring>

#include "images/grey_bmp.h"
#include "link/exchange.h"
#include "link/library_state.h"
#include "link/no_throw.h"

namespace vorlix {

Upload finger_upload(uint32_t received, uint32_t width, uint32_t height, uint8_t* copy_to,
                     UploadFile file, const char* path) {
    LibraryState& s = state();
    return {
        s.finger_image.data(), s.finger_image.size(), received, width, height, copy_to, file, path};
}

int run_upload(Command& request, const Upload& upload) {
    const uint64_t image_bytes = static_cast<uint64_t>(upload.width) * upload.height;
    // Nothing goes out for an image the buffer cannot hold.
    if (upload.received > upload.buffer_size || image_bytes > upload.received) return 0;
    if (request.send_only().run(nullptr) != 1) return 0;

    LibraryState& s = state();
    uint32_t count = upload.received;
    if (!bulk_receive(upload.buffer, &count, s.timeout_ms, s.transport_kind)) return 0;
    // The image must have arrived whole in this transfer: nothing older is copied or written.
    if (count < image_bytes) return 0;

    if (upload.copy_to != nullptr && image_bytes != 0) {
        std::memcpy(upload.copy_to, upload.buffer, static_cast<size_t>(image_bytes));
    }
    // A file that cannot be created (or named, for want of memory) is skipped: the image itself
    // arrived.
    failing_on_throw(false, [&] {
        switch (upload.file) {
            case UploadFile::DefaultWhenNoCopy:
                if (upload.copy_to != nullptr) return false;
                [[fallthrough]];
            case UploadFile::DefaultAlways:
                return write_grey_bmp(image_file_path(kFingerImageFile), upload.buffer,
                                      upload.width, upload.height);
            case UploadFile::CallerPath:
                return upload.path != nullptr &&
                       write_grey_bmp(upload.path, upload.buffer, upload.width, upload.height);
            case UploadFile::None:
                break;
        }
        return false;
    });
    return 1;
}

}  // namespace vorlix
