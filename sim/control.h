// Text control lines for the simulator program (command line and standard input).
#pragma once

#include <string>

#include "sim_module.h"

namespace vorlix::sim {

// Applies one line such as "fault truncate 12", "fault clear", "answer 0x0301 5 0a0b".
bool apply_control(Module& module, const std::string& line, std::string* error);

}  // namespace vorlix::sim
