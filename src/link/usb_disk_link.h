// The USB disk link: the module as a mass-storage disk reached with vendor SCSI commands.
#pragma once

#include <cstdint>

#include "scsi_commands.h"

namespace vorlix {

class UsbDiskLink {
  public:
    explicit UsbDiskLink(LinkErrors& errors) : errors_(errors) {}

    // Command write / command read of one block; search for the device first if none is open,
    // and repeat the transfer on the device found again when the device went away. The repeats
    // end once `timeout_ms` has passed since the first attempt, with a pause before each search.
    bool command_write(const uint8_t* block, uint32_t* length, uint16_t timeout_ms);
    bool command_read(uint8_t* block, uint32_t* count, uint16_t timeout_ms);
    // Finds and opens a module; sets the handle and the last errors.
    bool device_search();
    // Closes an open device and clears the last errors; nothing happens when none is open. A
    // handle 0 is let go without being closed.
    void close();
    bool is_open() const { return is_device_handle(handle_); }
    uintptr_t handle() const { return handle_; }
    // Takes a caller's handle as is; the one held before is not closed.
    void set_handle(uintptr_t handle) { handle_ = handle; }

  private:
    bool transfer(scsi::Direction direction, uint8_t* block, uint32_t* count, uint16_t timeout_ms);

    LinkErrors& errors_;
    uintptr_t handle_ = kInvalidHandle;
};

}  // namespace vorlix
