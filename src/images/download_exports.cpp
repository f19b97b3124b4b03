// Image downloads to the module, host-side scaling, the grey-level checks, and the module's
// image definition and location.
#include <cstring>

#include "images/grey_bmp.h"
#include "images/image_upload.h"
#include "link/bytes.h"
#include "link/exchange.h"
#include "link/library_state.h"
#include "link/no_throw.h"
#include "vorlix/images.h"

using namespace vorlix;

namespace {

constexpr uint16_t kDownloadImage = 0x0340;
constexpr uint32_t kGreyTestSide = 160;

// Announces the byte count, and on an acknowledgement with status 0 pushes the block.
int download(const uint8_t* block, uint32_t size) {
    const LinkGuard guard;  // the announcement and the block behind it
    if (!Command(kDownloadImage).in_u32(size).execute(nullptr).ok()) return 0;
    LibraryState& s = state();
    uint32_t count = size;
    return bulk_send(block, &count, s.timeout_ms, s.transport_kind) ? 1 : 0;
}

// Scaling blocks: room for a 640 x 480 picture.
constexpr size_t kScaleBlock = 307200;
constexpr uint32_t kScaledWidth = 332;
constexpr uint32_t kScaledHeight = 404;
constexpr uint32_t kCropWidth = 256;
constexpr uint32_t kCropHeight = 288;
constexpr uint32_t kCropLeft = (kScaledWidth - kCropWidth) / 2;   // 38
constexpr uint32_t kCropTop = (kScaledHeight - kCropHeight) / 2;  // 58

// Nearest-pixel scaling between bottom-up buffers; the top-left pixels coincide. Each sample
// position is one double product truncated toward zero.
void scale_nearest(const uint8_t* source, uint32_t sw, uint32_t sh, uint8_t* destination,
                   uint32_t dw, uint32_t dh) {
    const double x_ratio = static_cast<double>(sw) / dw;
    const double y_ratio = static_cast<double>(sh) / dh;
    const size_t row_length = (static_cast<size_t>(dw) + 3) / 4 * 4;
    for (uint32_t i = 0; i < dh; ++i) {
        const size_t source_row = sh - 1 - static_cast<uint32_t>(static_cast<double>(i) * y_ratio);
        const uint8_t* from = source + source_row * sw;
        uint8_t* to = destination + (dh - 1 - i) * row_length;
        for (uint32_t j = 0; j < dw; ++j) {
            to[j] = from[static_cast<uint32_t>(static_cast<double>(j) * x_ratio)];
        }
    }
}

int grey_check(uint16_t code, uint8_t value, uint8_t* buffer, size_t buffer_size) {
    Command request(code);
    request.in_u8(value);
    return run_upload(request, {buffer, buffer_size, kGreyTestSide * kGreyTestSide, kGreyTestSide,
                                kGreyTestSide, nullptr, UploadFile::DefaultAlways, nullptr});
}

}  // namespace

VORLIX_API int CmdDownLoadImage(const char* path) {
    if (path == nullptr) return 0;
    const LinkGuard guard;  // the image buffer and the download
    LibraryState& s = state();
    uint32_t width = 0;
    uint32_t height = 0;
    // A file whose pixels outgrow the image buffer is refused before anything is sent.
    if (failing_on_throw(BmpRead::CannotOpen, [&] {
            return read_grey_bmp(path, s.finger_image.data(), s.finger_image.size(), &width,
                                 &height);
        }) != BmpRead::Ok) {
        return 0;
    }
    return download(s.finger_image.data(), width * height);
}

VORLIX_API int CmdDownLoadImageData(const uint8_t* data, uint32_t size) {
    if (data == nullptr && size != 0) return 0;
    return download(data, size);
}

VORLIX_API int CmdScaleImage(const char* source_path, const char* destination_path) {
    if (source_path == nullptr || destination_path == nullptr) return 0;
    HeapBlock source(kScaleBlock);
    HeapBlock destination(kScaleBlock);
    if (!source.ok() || !destination.ok()) return 0;
    uint32_t width = 480;
    uint32_t height = 640;
    // Only a source read whole and true to its header is scaled; otherwise nothing is written.
    if (failing_on_throw(BmpRead::CannotOpen,
                         [&] {
                             return read_grey_bmp(source_path, source.data(), kScaleBlock, &width,
                                                  &height);
                         }) != BmpRead::Ok ||
        width == 0 || height == 0) {
        return 0;
    }
    scale_nearest(source.data(), width, height, destination.data(), kScaledWidth, kScaledHeight);
    // The centre, moved row by row to the front of the same block (always toward its start).
    for (uint32_t k = 0; k < kCropHeight; ++k) {
        std::memmove(destination.data() + k * kCropWidth,
                     destination.data() + (kCropTop + k) * kScaledWidth + kCropLeft, kCropWidth);
    }
    return failing_on_throw(0, [&] {
        write_grey_bmp_bottom_up(destination_path, destination.data(), kCropWidth, kCropHeight);
        return 1;
    });
}

VORLIX_API int CmdCheckGreyValue(uint8_t value) {
    // This check's test image stays in the rx buffer.
    const LinkGuard guard;
    LibraryState& s = state();
    return grey_check(0x018E, value, s.rx.data(), s.rx.size());
}

VORLIX_API int CmdCheckGreyValueTemp(uint8_t value) {
    const LinkGuard guard;
    LibraryState& s = state();
    return grey_check(0x0188, value, s.finger_image.data(), s.finger_image.size());
}

VORLIX_API int CmdGetImageDefinition(uint16_t* status, uint32_t* definition) {
    Command request(0x0133);
    uint8_t* data = request.reserve(100);
    data[0] = 1;
    return request.clear(status)
        .then(Copy::OnAnyReply,
              [definition](const Received& r, uint16_t*) {
                  if (definition == nullptr) return;
                  *definition = r.applies(Copy::OnStatus0) ? get_u32(r.payload) : 0;
              })
        .run(status);
}

VORLIX_API int CmdGetImageLocation(uint32_t* location, uint16_t* status) {
    return read_u32(0x0085, location, status);
}

VORLIX_API int CmdGetImageLocationXsYs(uint32_t* location, uint16_t* status) {
    return read_u32(0x038E, location, status);
}

VORLIX_API int CmdSetImageLocation(uint32_t location, uint16_t* status) {
    return send_u32(0x0386, location, status);
}

VORLIX_API int CmdSetImageLocationXsYs(uint32_t location, uint16_t* status) {
    return send_u32(0x038F, location, status);
}
