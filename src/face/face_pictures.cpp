// Face picture transfer: uploads into the face image buffer with their picture files, the
// placeholder picture, the grey picture download and the data download.
#include <cstring>

#include "face/picture_files.h"
#include "fingerprint/command.h"
#include "images/grey_bmp.h"
#include "link/bytes.h"
#include "link/exchange.h"
#include "link/library_state.h"
#include "link/no_throw.h"
#include "vorlix/face.h"

using namespace vorlix;

namespace {

constexpr uint16_t kUpload = 0x0102;
constexpr uint16_t kDownloadImage = 0x0107;
constexpr uint16_t kDownloadData = 0x0108;
constexpr const char* kPictureFile = "FaceID.bmp";
constexpr const char* kJpegFile = "FaceID_JPEG.jpg";
constexpr const char* kPictureFormatMessage = "图片格式错误！";
constexpr uint32_t kMaxDataBlock = VORLIX_FACE_MAX_DATA_BLOCK;

enum class PictureFile { Grey, Rgb565, Bgr888, None };

struct Picture {
    uint32_t bytes_per_pixel;
    PictureFile file;
};

// What an image type selects: bytes per pixel received and the file written.
Picture picture_of_type(uint8_t type) {
    if (type <= 7) return {1, PictureFile::Grey};
    if (type <= 15) return {2, PictureFile::Rgb565};
    if (type <= 23) return {3, PictureFile::None};
    return {1, PictureFile::None};
}

// The byte count of a w x h picture into `size`; false when it does not fit the face image
// buffer (callers refuse those before anything is sent).
bool fits_face_buffer(uint32_t w, uint32_t h, uint32_t bytes_per_pixel, uint32_t* size) {
    const uint64_t bytes = uint64_t{w} * h * bytes_per_pixel;
    if (bytes > kFaceImageBufferSize) return false;
    *size = static_cast<uint32_t>(bytes);
    return true;
}

// Sends the upload request and receives `*size` raw bytes into the face image buffer; `*size`
// becomes the bytes that arrived (the JPEG upload needs that count).
bool receive_picture(uint32_t* size) {
    LibraryState& s = state();
    if (Command(kUpload).send_only().run(nullptr) != 1) return false;
    return bulk_receive(s.face_image.data(), size, s.timeout_ms, s.transport_kind);
}

// A file that cannot be created (or named, for want of memory) is skipped.
void write_picture(PictureFile file, uint32_t w, uint32_t h) {
    const uint8_t* pixels = state().face_image.data();
    failing_on_throw(false, [&] {
        switch (file) {
            case PictureFile::Grey:
                return write_grey_bmp(image_file_path(kPictureFile), pixels, w, h);
            case PictureFile::Rgb565:
                return write_rgb565_bmp(image_file_path(kPictureFile), pixels, w, h);
            case PictureFile::Bgr888:
                return write_bgr888_bmp(image_file_path(kPictureFile), pixels, w, h);
            case PictureFile::None:
                break;
        }
        return false;
    });
}

// One upload: receive, copy `copied` bytes to out, draw the box (when given), write the file.
int upload(Picture picture, uint8_t* out, uint32_t w, uint32_t h, bool whole_picture_to_out,
           const Box* box) {
    uint32_t size = 0;
    uint32_t grey_size = 0;
    if (!fits_face_buffer(w, h, picture.bytes_per_pixel, &size) ||
        !fits_face_buffer(w, h, 1, &grey_size)) {
        return 0;
    }
    const LinkGuard guard;  // the picture stays in the face image buffer until written out
    // Nothing is copied, drawn or written of a picture that did not arrive whole.
    uint32_t received = size;
    if (!receive_picture(&received) || received != size) return 0;
    uint8_t* pixels = state().face_image.data();
    if (out != nullptr) {
        const uint32_t copied = whole_picture_to_out ? size : grey_size;
        if (copied != 0) std::memcpy(out, pixels, copied);
    }
    if (box != nullptr && picture.file != PictureFile::None) {
        const RowOrder order =
            picture.file == PictureFile::Grey ? RowOrder::TopFirst : RowOrder::BottomFirst;
        draw_box(pixels, w, h, picture.bytes_per_pixel, order, *box);
    }
    write_picture(picture.file, w, h);
    return 1;
}

constexpr Picture kGrey{1, PictureFile::Grey};

}  // namespace

VORLIX_API int CmdFcUpLoadImage(uint8_t* out, uint32_t w, uint32_t h) {
    return upload(kGrey, out, w, h, true, nullptr);
}

VORLIX_API int CmdFcUpLoadImageBmp565(uint8_t* out, uint32_t w, uint32_t h) {
    return upload({2, PictureFile::Rgb565}, out, w, h, true, nullptr);
}

VORLIX_API int CmdFcUpLoadImageBmp888(uint8_t* out, uint32_t w, uint32_t h) {
    return upload({3, PictureFile::Bgr888}, out, w, h, true, nullptr);
}

VORLIX_API int CmdFcUpLoadImageType(uint8_t type, uint8_t* out, uint32_t w, uint32_t h) {
    return upload(picture_of_type(type), out, w, h, false, nullptr);
}

VORLIX_API int CmdFcUpLoadImageTypeWithBox(uint8_t type, uint8_t* out, uint32_t w, uint32_t h,
                                           uint16_t x, uint16_t y, uint16_t box_width,
                                           uint16_t box_height) {
    const Box box{x, y, box_width, box_height};
    return upload(picture_of_type(type), out, w, h, false, &box);
}

VORLIX_API int CmdFcUpLoadImageWithBox(uint8_t* out, uint32_t w, uint32_t h, uint16_t x, uint16_t y,
                                       uint16_t box_width, uint16_t box_height) {
    const Box box{x, y, box_width, box_height};
    return upload(kGrey, out, w, h, true, &box);
}

VORLIX_API int CmdFcUpLoadJpegImage(uint8_t* out, uint32_t w, uint32_t h) {
    uint32_t capacity = 0;
    if (!fits_face_buffer(w, h, 2, &capacity)) return 0;
    const LinkGuard guard;
    uint32_t received = capacity;
    if (!receive_picture(&received)) return 0;
    // The stream may be shorter than the capacity, never longer.
    if (out != nullptr && received > capacity) return 0;
    const uint8_t* stream = state().face_image.data();
    if (out != nullptr && received != 0) std::memcpy(out, stream, received);
    failing_on_throw(false,
                     [&] { return write_raw_file(image_file_path(kJpegFile), stream, received); });
    return 1;
}

VORLIX_API int CmdFcNoImageWithBox(uint32_t w, uint32_t h, uint16_t x, uint16_t y,
                                   uint16_t box_width, uint16_t box_height) {
    uint32_t size = 0;
    if (!fits_face_buffer(w, h, 1, &size)) return 0;
    const LinkGuard guard;
    uint8_t* pixels = state().face_image.data();
    std::memset(pixels, 0, size);
    draw_box(pixels, w, h, 1, RowOrder::TopFirst, {x, y, box_width, box_height});
    write_picture(PictureFile::Grey, w, h);
    return 1;
}

VORLIX_API int CmdFcDownLoadImage(const char* path) {
    if (path == nullptr) return 0;
    const LinkGuard guard;
    LibraryState& s = state();
    uint32_t width = 0;
    uint32_t height = 0;
    // The reader refuses a file whose pixels exceed the face image buffer before reading them.
    if (failing_on_throw(BmpRead::CannotOpen, [&] {
            return read_grey_bmp(path, s.face_image.data(), s.face_image.size(), &width, &height,
                                 kPictureFormatMessage);
        }) != BmpRead::Ok) {
        return 0;
    }
    if (!Command(kDownloadImage).in_u32(width).in_u32(height).execute(nullptr).ok()) return 0;
    uint32_t size = width * height;  // within the buffer: checked by the reader
    return bulk_send(s.face_image.data(), &size, s.timeout_ms, s.transport_kind) ? 1 : 0;
}

VORLIX_API int CmdDownLoadData_FaceID(uint32_t value, uint32_t n, const uint8_t* data) {
    // n + 27 bytes must stay within a packet's 16-bit length.
    if (n > kMaxDataBlock || (data == nullptr && n != 0)) return 0;
    const LinkGuard guard;
    uint8_t* block = state().face_image.data();
    put_u32(block, value);
    put_u32(block + 4, n);
    if (n != 0) std::memcpy(block + 8, data, n);
    return Command(kDownloadData).in_bytes(block, n + 8).execute(nullptr).ok() ? 1 : 0;
}
