// The name of each command code, for the protocol trace and its capture dissector. Where several
// exports share a code (template algorithms, picture types, variants) the name is their family's.
#pragma once

#include <cstdint>

namespace vorlix {

// The export name for `code`, or null for a code no export sends.
const char* command_name(uint16_t code);

}  // namespace vorlix
