// Kept apart from <termios.h>: the kernel's termios2 definitions clash with the C library's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/posix/custom_baud.h"

namespace vorlix::platform {

bool set_custom_baud(int fd, uint32_t baud_rate) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD);
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = baud_rate;
    tio.c_ospeed = baud_rate;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

}  // namespace vorlix::platform
