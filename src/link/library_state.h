// The one process-wide state of the library: link selection, addressing, buffers, link handles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "serial_port.h"
#include "usb_disk_link.h"

namespace vorlix {

namespace transport {
constexpr uint8_t kUsbDisk = 0;
constexpr uint8_t kSerial = 2;
}  // namespace transport

constexpr size_t kPacketBufferSize = 102592;
constexpr size_t kFaceImageBufferSize = 614400;  // 640 x 480 x 2
constexpr size_t kFingerImageBufferSize = 171072;
constexpr uint16_t kDefaultTimeoutMs = 2000;
// The interface text GetDLLVersion returns. Hosts written for this interface compare it, so it
// names the interface, not the release (the release version is the CMake project's).
constexpr const char* kVersionText = "V4.2.0";

struct LibraryState {
    uint8_t transport_kind = transport::kUsbDisk;
    uint32_t device_address = 0;
    uint32_t password = 0;
    uint16_t timeout_ms = kDefaultTimeoutMs;
    std::array<uint8_t, kPacketBufferSize> tx{};
    std::array<uint8_t, kPacketBufferSize> rx{};
    LinkErrors errors;
    SerialPort serial;
    UsbDiskLink usb{errors};
    std::array<uint8_t, kFaceImageBufferSize> face_image{};
    std::array<uint8_t, kFingerImageBufferSize> finger_image{};
};

LibraryState& state();

// Closes both links and restores every field to its value at load (for tests).
void reset_state();

}  // namespace vorlix
