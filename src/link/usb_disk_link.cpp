#include "usb_disk_link.h"

#include <algorithm>

namespace vorlix {

bool UsbDiskLink::device_search() {
    handle_ = kInvalidHandle;
    scsi::WalkEnd end = scsi::walk_candidates([this](scsi::DeviceHandle candidate) {
        handle_ = candidate;
        if (scsi::identify(candidate)) return scsi::Offer::Stop;
        handle_ = kInvalidHandle;
        return scsi::Offer::Reject;
    });
    if (end == scsi::WalkEnd::Stopped) {
        errors_.set(link_error::kNone, 0);
        return true;
    }
    handle_ = kInvalidHandle;
    errors_.set(link_error::kNoDevice, 0);
    return false;
}

namespace {
// Pause before each search for a module that went away: a device that is found and gone again at
// every request is asked a few dozen times per timeout, not spun on.
constexpr uint64_t kSearchPauseUs = 50'000;
}  // namespace

void UsbDiskLink::close() {
    if (handle_ == 0) handle_ = kInvalidHandle;  // not linked: nothing of ours to close
    if (!is_open()) return;
    platform::current().scsi->close(handle_);
    handle_ = kInvalidHandle;
    errors_.set(link_error::kNone, 0);
}

bool UsbDiskLink::transfer(scsi::Direction direction, uint8_t* block, uint32_t* count,
                           uint16_t timeout_ms) {
    if (!is_open() && !device_search()) return false;
    const uint32_t wanted = *count;
    platform::Clock& clock = *platform::current().clock;
    const uint64_t started = clock.now_us();
    const uint64_t bound = uint64_t{timeout_ms} * 1000;
    for (bool repeated = false;; repeated = true) {
        scsi::ScsiResult result;
        if (direction == scsi::Direction::Read) {
            *count = wanted;
            result = scsi::command_read(handle_, block, count, timeout_ms);
        } else {
            result = scsi::command_write(handle_, block, wanted, timeout_ms);
        }
        if (result.failure != platform::ScsiFailure::DeviceGone) {
            scsi::record(errors_, result, direction);
            return result.ok();
        }
        // The module went away: look for it again and repeat on the device found, once at
        // least and then while the timeout lasts.
        close();
        const uint64_t elapsed = clock.now_us() - started;
        if (repeated && elapsed >= bound) {
            errors_.set(link_error::kNoDevice, 0);
            return false;
        }
        clock.sleep_us(repeated ? std::min(kSearchPauseUs, bound - elapsed) : kSearchPauseUs);
        if (!device_search()) return false;
    }
}

bool UsbDiskLink::command_write(const uint8_t* block, uint32_t* length, uint16_t timeout_ms) {
    uint32_t count = *length;  // the length is reported back unchanged
    return transfer(scsi::Direction::Write, const_cast<uint8_t*>(block), &count, timeout_ms);
}

bool UsbDiskLink::command_read(uint8_t* block, uint32_t* count, uint16_t timeout_ms) {
    return transfer(scsi::Direction::Read, block, count, timeout_ms);
}

}  // namespace vorlix
