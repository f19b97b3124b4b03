// Serial port enumeration exports.
#include "platform/platform.h"
#include "vorlix/link.h"

using namespace vorlix;

VORLIX_API int GetComs(uint8_t* ports, uint8_t max) {
    if (ports == nullptr) return 0;
    // 0xFF marks unused entries and cannot be mistaken for a port, as the scan ends at 254. It
    // starts at 2, so port 1 is not listed.
    for (unsigned i = 0; i < max; ++i) ports[i] = 0xFF;
    unsigned written = 0;
    for (uint32_t n = 2; n <= 254 && written < max; ++n) {
        if (platform::current().serial->port_exists(n)) ports[written++] = static_cast<uint8_t>(n);
    }
    return static_cast<int>(written);
}

VORLIX_API void GetComList(uint8_t* flags) {
    if (flags == nullptr) return;
    // Entry i stands for port i + 1, so `flags` needs 256 entries. Those of absent ports are not
    // written; the caller clears them beforehand.
    for (uint32_t i = 0; i < 256; ++i) {
        if (platform::current().serial->port_exists(i + 1)) flags[i] = 1;
    }
}
