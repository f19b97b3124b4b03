// Capture commands and the fingerprint image uploads.
#include "images/image_upload.h"
#include "link/library_state.h"
#include "vorlix/images.h"

using namespace vorlix;

namespace {

constexpr uint16_t kUploadImage = 0x0324;
constexpr uint16_t kUploadImageWithValues = 0x018E;

// An upload of width x height bytes into the fingerprint image buffer. The product is taken
// wide so that no size can wrap past the buffer bound.
int sized(Command& request, uint32_t width, uint32_t height, uint8_t* image, UploadFile file,
          const char* path = nullptr) {
    const uint64_t bytes = static_cast<uint64_t>(width) * height;
    if (bytes > kFingerImageBufferSize) return 0;
    return run_upload(
        request, finger_upload(static_cast<uint32_t>(bytes), width, height, image, file, path));
}

// The redressed uploads of a fixed size: no request data, the default image file only when the
// caller takes no copy.
int redressed(uint8_t* image, uint32_t width, uint32_t height) {
    Command request(kUploadImage);
    return sized(request, width, height, image, UploadFile::DefaultWhenNoCopy);
}

// The uploads that carry the caller's size in their request.
int redressed_sized(uint8_t* image, uint32_t width, uint32_t height, UploadFile file,
                    const char* path) {
    Command request(kUploadImage);
    request.in_u32(width).in_u32(height);
    return sized(request, width, height, image, file, path);
}

// The uploads whose request is two of the module's values; the size stays with the host.
int with_values(uint8_t value1, uint8_t value2, uint8_t* image, uint32_t width, uint32_t height,
                UploadFile file, const char* path = nullptr) {
    Command request(kUploadImageWithValues);
    request.in_u8(value1).in_u8(value2);
    return sized(request, width, height, image, file, path);
}

}  // namespace

VORLIX_API int CmdGetRawImage(uint16_t* status) { return Command(0x0322).kept().run(status); }

VORLIX_API int CmdGetRedressImage(uint8_t value, uint16_t* status) {
    return Command(0x0323).kept().in_u8(value).run(status);
}

VORLIX_API int CmdGetRedressImageNoThres(uint16_t* status) {
    return Command(0x0308).kept().run(status);
}

VORLIX_API int CmdUpLoadRawImage(uint8_t* image) {
    // The module sends more than the 312 x 232 image; all of it is received, the image kept.
    Command request(kUploadImage);
    return run_upload(request, finger_upload(VORLIX_RAW_UPLOAD_BYTES, 312, 232, image,
                                             UploadFile::DefaultAlways));
}

VORLIX_API int CmdUpLoadRedressImage(uint8_t* image) { return redressed(image, 256, 288); }
VORLIX_API int CmdUpLoadRedressImage112_96(uint8_t* image) { return redressed(image, 112, 96); }
VORLIX_API int CmdUpLoadRedressImage96_112(uint8_t* image) { return redressed(image, 96, 112); }
VORLIX_API int CmdUpLoadRedressImage120_120(uint8_t* image) { return redressed(image, 120, 120); }
VORLIX_API int CmdUpLoadRedressImage128_436(uint8_t* image) { return redressed(image, 128, 436); }
VORLIX_API int CmdUpLoadRedressImage160_160(uint8_t* image) { return redressed(image, 160, 160); }
VORLIX_API int CmdUpLoadRedressImage176_176(uint8_t* image) { return redressed(image, 176, 176); }
VORLIX_API int CmdUpLoadRedressImage256_360(uint8_t* image) { return redressed(image, 256, 360); }
VORLIX_API int CmdUpLoadRedressImage96_96(uint8_t* image) { return redressed(image, 96, 96); }

VORLIX_API int CmdUpLoadRedressImageHW(uint8_t* image, uint32_t width, uint32_t height) {
    return redressed_sized(image, width, height, UploadFile::DefaultWhenNoCopy, nullptr);
}

VORLIX_API int CmdUpLoadRedressImageHWToFile(const char* path, uint8_t* image, uint32_t width,
                                             uint32_t height) {
    return redressed_sized(image, width, height, UploadFile::CallerPath, path);
}

VORLIX_API int CmdUpLoadImage176_176(uint8_t value1, uint8_t value2, uint8_t* image) {
    return with_values(value1, value2, image, 176, 176, UploadFile::DefaultAlways);
}

VORLIX_API int CmdUpLoadImage192_256(uint8_t value1, uint8_t value2, uint8_t* image) {
    return with_values(value1, value2, image, 192, 256, UploadFile::DefaultAlways);
}

VORLIX_API int CmdUpLoadImageHW(uint8_t value1, uint8_t value2, uint8_t* image, uint32_t width,
                                uint32_t height) {
    return with_values(value1, value2, image, width, height, UploadFile::DefaultAlways);
}

VORLIX_API int CmdUpLoadGRayImageHWToFile(uint8_t value1, uint8_t value2, uint8_t* image,
                                          uint32_t width, uint32_t height, const char* path) {
    return with_values(value1, value2, image, width, height, UploadFile::CallerPath, path);
}
