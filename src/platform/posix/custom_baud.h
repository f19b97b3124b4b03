// Baud rates that termios has no constant for, set through the kernel's arbitrary-rate interface.
#pragma once

#include <cstdint>

namespace vorlix::platform {
bool set_custom_baud(int fd, uint32_t baud_rate);
}
