// The exchange the link figures time: a link check through the generic exchange export.
#pragma once

#include "vorlix/link.h"

namespace vorlix_bench {

inline bool link_check() {
    uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD];
    uint16_t status = 0;
    uint32_t length = 0;
    return CommonProtocal(0x0301, &status, nullptr, 0, reply, &length, 2000) == VORLIX_COMMON_OK &&
           status == 0;
}

}  // namespace vorlix_bench
