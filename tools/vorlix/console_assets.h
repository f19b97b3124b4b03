// The console's page, embedded in the program at build time (console_embed.cmake).
#pragma once

#include <cstddef>
#include <string>

namespace vorlix_cli {

struct ConsoleAsset {
    const char* name;
    const char* type;
    const unsigned char* data;
    size_t size;
};

// The asset of that exact name, or null: requests never reach the file system.
const ConsoleAsset* find_console_asset(const std::string& name);

}  // namespace vorlix_cli
