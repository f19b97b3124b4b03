// SG_IO pass-through and the sysfs walk of block devices.
#pragma once

#include <scsi/sg.h>

#include "platform/platform.h"

namespace vorlix::platform {

ScsiSystem& posix_scsi_system();

// A descriptor the library opened, moved to 3 or above (close-on-exec) when it landed on a
// standard stream's number; -1 stays -1, and so does a move that fails.
int own_descriptor(int fd);

namespace testing_hooks {
// Replaces the SG_IO request (null restores the real one), to show what the backend does with
// the results a device can give.
void replace_sg_io(int (*sg_io)(int fd, sg_io_hdr_t* io));
}  // namespace testing_hooks

}  // namespace vorlix::platform
