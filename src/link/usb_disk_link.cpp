#include "usb_disk_link.h"

namespace vorlix {

// This build has no SCSI pass-through backend yet: the device search finds no module.
bool UsbDiskLink::device_search() {
    handle_ = kInvalidHandle;
    errors_.set(link_error::kNoDevice, 0);
    return false;
}

void UsbDiskLink::close() {
    if (!is_open()) return;
    handle_ = kInvalidHandle;
    errors_.set(link_error::kNone, 0);
}

bool UsbDiskLink::command_write(const uint8_t*, uint32_t*, uint16_t) {
    if (!is_open() && !device_search()) return false;
    return false;
}

bool UsbDiskLink::command_read(uint8_t*, uint32_t*, uint16_t) {
    if (!is_open() && !device_search()) return false;
    return false;
}

}  // namespace vorlix
