// The simulated face module: system information, camera settings, a bar-code reader, virtual
// faces placed in front of the camera (through control lines), detection, registration and
// recognition, face templates in buffers, in a store and by user, and pictures as grey, RGB565,
// 24-bit pixels or a JPEG stream.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim_module.h"

namespace vorlix::sim {

// Status codes of the face module.
namespace face_status {
constexpr uint16_t kNotFound = 0x09;    // no stored template or user matches
constexpr uint16_t kNoFace = 0x0A;      // nothing in front of the camera
constexpr uint16_t kBadAddress = 0x0B;  // store address or buffer out of range, or empty
constexpr uint16_t kBadKind = 0x20;     // a template kind other than 0 and 1
constexpr uint16_t kBadSize = 0x21;     // an image size code the module does not have
constexpr uint16_t kBadLength = 0x22;   // template data of the wrong length for its kind
constexpr uint16_t kNoJpeg = 0x23;      // the JPEG encoder failed
}  // namespace face_status

enum class PictureFormat : uint8_t { Grey = 0, Rgb565 = 1, Bgr888 = 2 };

struct Rgb {
    uint8_t r, g, b;
};

// The synthetic picture the camera sees: a soft background and, for face `id` (0: none), an
// oval face with two eyes and a mouth whose place and shade follow from the id.
struct Scene {
    uint32_t face_id = 0;
    // The face rectangle in a w x h picture (x, y from the top left, width, height).
    std::array<uint16_t, 4> face_box(uint32_t w, uint32_t h) const;
    Rgb pixel(uint32_t column, uint32_t row, uint32_t w, uint32_t h) const;
};

// Pixels of the scene as the module sends them: grey top row first; RGB565 (u16 LE) and 24-bit
// (blue, green, red) bottom row first.
std::vector<uint8_t> render(const Scene& scene, uint32_t w, uint32_t h, PictureFormat format);
// The scene as a JPEG stream (top row first, as JPEG has it); empty when encoding fails.
std::vector<uint8_t> render_jpeg(const Scene& scene, uint32_t w, uint32_t h, int quality = 90);

class FaceModule {
  public:
    static constexpr uint32_t kStoreSize = 64;   // addresses per kind
    static constexpr uint32_t kBufferCount = 4;  // template buffers

    // Installs the face handlers into `module` (again after every reset of it) and the control
    // word "face".
    explicit FaceModule(Module& module);
    FaceModule(const FaceModule&) = delete;
    FaceModule& operator=(const FaceModule&) = delete;

    // The template the module generates for face `id` of `kind` (2048 or 1536 bytes).
    static Bytes face_template(uint32_t id, uint8_t kind);
    static size_t template_size(uint8_t kind) { return kind == 0 ? 2048 : 1536; }

    // Control: "face show ID", "face away", "face barcode TEXT", "face format grey|565|888".
    bool control(const std::string& rest, std::string* error);

    void show(uint32_t face_id);
    void set_picture_format(PictureFormat format);
    // Picture size that the size code selects (0: 640 x 480, 1: 320 x 240, 2: 160 x 120,
    // 3: 80 x 60).
    std::pair<uint32_t, uint32_t> picture_size() const;

  private:
    void install();
    void clear();
    Answer handle(const Request& request);
    Bytes upload();

    Module& module_;
    mutable std::mutex mutex_;
    Scene scene_;
    PictureFormat format_ = PictureFormat::Grey;
    bool jpeg_next_ = false;
    uint8_t size_code_ = 0;
    uint16_t exposure_[2] = {0x0100, 0x0100};
    uint8_t templates_per_user_ = 3;
    uint32_t random_ = 0x2545F491;
    std::string barcode_ = "VORLIX-0001";
    std::array<std::optional<Bytes>, kBufferCount> buffers_[2];
    std::map<uint32_t, Bytes> store_[2];
    std::map<uint16_t, std::vector<Bytes>> users_[2];
    std::map<uint16_t, uint16_t> registered_;  // face id -> user id
};

}  // namespace vorlix::sim
