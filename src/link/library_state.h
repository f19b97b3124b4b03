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
    // Every buffer here may be handed to the pass-through as its data block.
    alignas(platform::kTransferAlignment) std::array<uint8_t, kPacketBufferSize> tx{};
    alignas(platform::kTransferAlignment) std::array<uint8_t, kPacketBufferSize> rx{};
    LinkErrors errors;
    SerialPort serial;
    UsbDiskLink usb{errors};
    alignas(platform::kTransferAlignment) std::array<uint8_t, kFaceImageBufferSize> face_image{};
    alignas(
        platform::kTransferAlignment) std::array<uint8_t, kFingerImageBufferSize> finger_image{};
};

// The state of the link, for code that holds the link lock (see LinkGuard).
LibraryState& state();

// The link lock: one process-wide recursive lock. Every export that touches the state above
// holds it for its whole run, so calls from several threads run one after another and each
// caller gets its own reply. A `Command` holds it from construction to destruction (the request
// is packed straight into the tx buffer), which covers an export made of one command; an export
// that does anything else with the state (more than one exchange, a bulk transfer, a read of
// the buffers or settings) opens with a `LinkGuard` of its own. The lock is recursive: an inner
// command, or a callback of the caller that calls back in on the same thread, takes it again.
class LinkGuard {
  public:
    LinkGuard();
    ~LinkGuard();
    LinkGuard(const LinkGuard&) = delete;
    LinkGuard& operator=(const LinkGuard&) = delete;
    // Whether the calling thread holds the lock.
    static bool held();
};

namespace testing_hooks {
// Counters that show an export breaking the rule above: state() reached without the lock, and
// the times the lock was taken by a thread that did not hold it already (an export made of
// several commands without a guard of its own takes it more than once per call).
uint64_t unguarded_state_uses();
uint64_t outermost_locks();
}  // namespace testing_hooks

// Closes both links and restores every field to its value at load (for tests).
void reset_state();

}  // namespace vorlix
