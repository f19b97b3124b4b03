// What the simulated module's fingerprint sensor shows: synthetic ridge patterns, one per
// virtual finger, at any size, and the grey-level test images.
#pragma once

#include <cstdint>
#include <map>

#include "sim_module.h"

namespace vorlix::sim {

// The raw capture: a 312 x 232 image followed by bytes that carry no pixels.
constexpr uint32_t kRawImageWidth = 312;
constexpr uint32_t kRawImageHeight = 232;
constexpr uint32_t kRawUploadBytes = 85536;
constexpr uint32_t kGreyTestSide = 160;

// Ridges around a core whose place, spacing and shape depend on the finger; integer arithmetic
// only, so every build draws the same bytes. Top row first.
Bytes fingerprint_image(uint32_t finger, uint32_t width, uint32_t height);
// The 160 x 160 grey-level test image for a request value: a diagonal ramp shifted by it.
Bytes grey_test_image(uint8_t value);

// Capture, upload, download, grey-level check, image definition and location handlers.
void add_fingerprint_image_handlers(Module& module, std::map<uint16_t, Handler>& handlers,
                                    std::map<uint16_t, RawHandler>& raw_handlers);

}  // namespace vorlix::sim
