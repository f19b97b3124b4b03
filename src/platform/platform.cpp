/*
 * Hands out one process-wide platform that starts as a copy of native(), so install(native())
 * restores it.
 */
#include "platform.h"

namespace vorlix::platform {

namespace {
Platform& installed() {
    static Platform active = native();
    return active;
}
}  // namespace

Platform& current() { return installed(); }

void install(const Platform& replacement) { installed() = replacement; }

}  // namespace vorlix::platform
