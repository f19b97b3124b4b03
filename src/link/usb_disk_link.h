// The USB disk link: the module as a mass-storage disk reached with vendor SCSI commands.
#pragma once

#include <cstdint>

namespace vorlix {

constexpr uintptr_t kInvalidHandle = ~static_cast<uintptr_t>(0);

// Last link error and last system error, left for GetLastCommErr / GetLastCommSystemErr.
struct LinkErrors {
    uint32_t link = 0;
    uint32_t system = 0;
    void set(uint32_t link_error, uint32_t system_error) {
        link = link_error;
        system = system_error;
    }
};

namespace link_error {
constexpr uint32_t kNone = 0;
constexpr uint32_t kWriteFailed = 1;
constexpr uint32_t kNoDevice = 2;
constexpr uint32_t kTimedOut = 4;
}  // namespace link_error

class UsbDiskLink {
  public:
    explicit UsbDiskLink(LinkErrors& errors) : errors_(errors) {}

    // Command write / command read of one block; search for the device first if none is open.
    bool command_write(const uint8_t* block, uint32_t* length, uint16_t timeout_ms);
    bool command_read(uint8_t* block, uint32_t* count, uint16_t timeout_ms);
    // Finds and opens a module; sets the handle and the last errors.
    bool device_search();
    // Closes an open device and clears the last errors; nothing happens when none is open.
    void close();
    bool is_open() const { return handle_ != kInvalidHandle; }
    uintptr_t handle() const { return handle_; }
    // Takes a caller's handle as is; the one held before is not closed.
    void set_handle(uintptr_t handle) { handle_ = handle; }

  private:
    LinkErrors& errors_;
    uintptr_t handle_ = kInvalidHandle;
};

}  // namespace vorlix
