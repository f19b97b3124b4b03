// SG_IO pass-through and the sysfs walk of block devices.
#pragma once

#include "platform/platform.h"

namespace vorlix::platform {

ScsiSystem& posix_scsi_system();

}  // namespace vorlix::platform
