// SCSI pass-through on Windows: IOCTL_SCSI_PASS_THROUGH_DIRECT, drive letters, SetupDi.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace vorlix::platform {

ScsiSystem& win32_scsi_system();

// The block handed to the driver as both input and output buffer: the pass-through structure,
// a 32-bit filler and a 32-byte sense area.
constexpr size_t kPassThroughBlockSize = 96;
constexpr uint32_t kScsiPassThroughDirect = 0x4D014;

// What a finished pass-through means: the request's own success, the system's error when it
// failed, the SCSI status the device returned when it succeeded.
ScsiResult scsi_result_of(bool request_ok, uint32_t error, uint8_t scsi_status);

// The block for `request`, as the driver reads it (for tests of its layout).
void build_pass_through_block(const ScsiRequest& request, uint8_t out[kPassThroughBlockSize]);

}  // namespace vorlix::platform
