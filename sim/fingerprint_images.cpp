/*
 * Draws the pictures that the simulated fingerprint sensor sends and answers the commands that
 * capture, upload, download and locate them. The handlers go into two maps that the caller passes
 * in: ordinary ones return an Answer with a status and payload, raw ones return bare bytes. What
 * they remember between requests lives in the module's ImageSensor record; a handler that changes
 * it copies the record, alters one field and writes the whole back. A capture only sets the raw
 * flag, and pixels are computed when an upload asks for them, so repeated uploads of an unchanged
 * record are identical.
 */
#include "fingerprint_images.h"

#include "link/bytes.h"

namespace vorlix::sim {

namespace {

// The three capture codes are also in the table of fingerprint_module.cpp, where dispatch sets
// raw_capture by the same rule and the finger as well; a change to what counts as raw belongs in
// both places.
constexpr uint16_t kCaptureRaw = 0x0322;
constexpr uint16_t kCaptureRedressed = 0x0323;
constexpr uint16_t kCaptureNoThreshold = 0x0308;
constexpr uint16_t kUpload = 0x0324;
constexpr uint16_t kUploadWithValues = 0x018E;
constexpr uint16_t kGreyCheck = 0x0188;
constexpr uint16_t kDownload = 0x0340;
constexpr uint16_t kDefinition = 0x0133;
constexpr uint16_t kGetLocation = 0x0085;
constexpr uint16_t kGetLocationXsYs = 0x038E;
constexpr uint16_t kSetLocation = 0x0386;
constexpr uint16_t kSetLocationXsYs = 0x038F;
constexpr uint32_t kDefinitionValue = 508;  // what this module reports
// Largest image the simulated sensor draws (the library's image buffer).
constexpr uint64_t kMaxImageBytes = 171072;

// Rounded-down square root found bit by bit, from the highest power of four in 64 bits downwards,
// without floating point. For n = 10 the bit 4 leaves n = 6 and r = 4, then the bit 1 leaves n = 1
// and r = 3.
uint64_t isqrt(uint64_t n) {
    uint64_t r = 0;
    for (uint64_t bit = uint64_t{1} << 62; bit != 0; bit >>= 2) {
        if (n >= r + bit) {
            n -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return r;
}

Answer u32_answer(uint32_t value) {
    Bytes payload(4);
    put_u32(payload.data(), value);
    return {0, payload};
}

}  // namespace

Bytes fingerprint_image(uint32_t finger, uint32_t width, uint32_t height) {
    Bytes image(static_cast<size_t>(width) * height);
    // Per finger: core position, ridge period (in eighths of a pixel), ellipse and twist.
    const int64_t cx = static_cast<int64_t>(width) * (40 + finger * 7 % 21) / 100;
    // The core lies 40 to 60 percent across and 35 to 65 percent down. Finger 1 in a 312 x 232
    // picture gets the core (146, 106), a period of 48 (6 pixels), stretch 4 and twist -2.
    const int64_t cy = static_cast<int64_t>(height) * (35 + finger * 11 % 31) / 100;
    const int64_t period = 8 * (5 + finger % 5);
    const int64_t stretch = 3 + finger % 4;  // vertical weight against 4 horizontal
    // The cast comes before the subtraction because an unsigned remainder below 3 would wrap
    // instead of going negative.
    const int64_t twist = static_cast<int64_t>(finger % 7) - 3;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const int64_t dx = static_cast<int64_t>(x) - cx;
            const int64_t dy = static_cast<int64_t>(y) - cy;
            // Eight times the elliptical distance from the core, in the same eighths of a pixel as
            // the period. With dx = 3 and dy = 0 this is isqrt(576) = 24.
            const uint64_t r8 =
                isqrt(static_cast<uint64_t>(64 * (4 * dx * dx + stretch * dy * dy) / 4));
            int64_t phase = static_cast<int64_t>(r8) + twist * dx * dy / 64;
            phase %= period;
            // The twist term can be negative, and % keeps the sign of its left operand, so the
            // phase is moved back into 0 to period - 1.
            if (phase < 0) phase += period;
            // Triangle wave: dark ridge centres, light valleys.
            const int64_t half = period / 2;
            const int64_t tri = phase < half ? phase : period - phase;
            // tri runs from 0 to half, so grey values stay within 30 to 230. The period is at
            // least 40, so half is never zero.
            image[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(30 + tri * 200 / half);
        }
    }
    return image;
}

Bytes grey_test_image(uint8_t value) {
    Bytes image(kGreyTestSide * kGreyTestSide);
    for (uint32_t y = 0; y < kGreyTestSide; ++y) {
        for (uint32_t x = 0; x < kGreyTestSide; ++x) {
            // x + y reaches 318 in the far corner, so the ramp spans exactly 255 steps. The cast
            // wraps modulo 256: value 10 ends at 265, stored as 9.
            image[y * kGreyTestSide + x] = static_cast<uint8_t>(value + (x + y) * 255 / 318);
        }
    }
    return image;
}

void add_fingerprint_image_handlers(Module& module, std::map<uint16_t, Handler>& handlers,
                                    std::map<uint16_t, RawHandler>& raw_handlers) {
    Module* m = &module;
    // The returned handlers outlive this function, so they hold the module pointer and the flag by
    // value; the module must outlive them.
    auto capture = [m](bool raw_capture) {
        return [m, raw_capture](const Request&) {
            ImageSensor sensor = m->image_sensor();
            sensor.raw_capture = raw_capture;
            m->set_image_sensor(sensor);
            return Answer{};
        };
    };
    handlers[kCaptureRaw] = capture(true);
    handlers[kCaptureRedressed] = capture(false);
    handlers[kCaptureNoThreshold] = capture(false);

    // The image of the last capture; a request with a size asks for that size.
    raw_handlers[kUpload] = [m](const Request& r) -> std::optional<Bytes> {
        const ImageSensor sensor = m->image_sensor();
        if (r.data.size() >= 8) {
            const uint32_t width = get_u32(r.data.data());
            const uint32_t height = get_u32(r.data.data() + 4);
            // The product is taken in 64 bits so that two large sides cannot wrap past the limit.
            // A picture that is too large gives an empty byte string, not an absent result.
            if (static_cast<uint64_t>(width) * height > kMaxImageBytes) return Bytes{};
            return fingerprint_image(sensor.finger, width, height);
        }
        if (sensor.raw_capture) {
            Bytes bytes = fingerprint_image(sensor.finger, kRawImageWidth, kRawImageHeight);
            // The picture fills 312 * 232 = 72384 bytes; the remaining 13152 are 0xFF filler.
            bytes.resize(kRawUploadBytes, 0xFF);
            return bytes;
        }
        return fingerprint_image(sensor.finger, sensor.width, sensor.height);
    };
    // One value byte: the grey-level test image; two: the captured image at the sensor's size.
    raw_handlers[kUploadWithValues] = [m](const Request& r) -> std::optional<Bytes> {
        // Any length other than one, including no data, gives the captured image.
        if (r.data.size() == 1) return grey_test_image(r.data[0]);
        const ImageSensor sensor = m->image_sensor();
        return fingerprint_image(sensor.finger, sensor.width, sensor.height);
    };
    raw_handlers[kGreyCheck] = [](const Request& r) -> std::optional<Bytes> {
        // A request without data counts as value 0, the unshifted ramp.
        return grey_test_image(r.data.empty() ? 0 : r.data[0]);
    };
    // A download is acknowledged; its pixels follow as a raw block.
    handlers[kDownload] = [m](const Request& r) {
        // The payload must be exactly one 32-bit number; any other length gets status 1 and leaves
        // the record as it was.
        if (r.data.size() != 4) return Answer{0x01, {}};
        ImageSensor sensor = m->image_sensor();
        sensor.download_announced = get_u32(r.data.data());
        m->set_image_sensor(sensor);
        return Answer{};
    };
    handlers[kDefinition] = [](const Request&) { return u32_answer(kDefinitionValue); };
    handlers[kGetLocation] = [m](const Request&) { return u32_answer(m->image_sensor().location); };
    handlers[kGetLocationXsYs] = [m](const Request&) {
        return u32_answer(m->image_sensor().location_xsys);
    };
    // One factory serves both location commands; the flag picks the field, and the two values are
    // kept apart, so setting one does not change the other.
    auto set_location = [m](bool xsys) {
        return [m, xsys](const Request& r) {
            if (r.data.size() != 4) return Answer{0x01, {}};
            ImageSensor sensor = m->image_sensor();
            (xsys ? sensor.location_xsys : sensor.location) = get_u32(r.data.data());
            m->set_image_sensor(sensor);
            return Answer{};
        };
    };
    handlers[kSetLocation] = set_location(false);
    handlers[kSetLocationXsYs] = set_location(true);
}

}  // namespace vorlix::sim
