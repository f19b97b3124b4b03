#include "library_state.h"

#include <memory>

namespace vorlix {

namespace {
std::unique_ptr<LibraryState>& holder() {
    static auto instance = std::make_unique<LibraryState>();
    return instance;
}
}  // namespace

LibraryState& state() { return *holder(); }

void reset_state() {
    state().serial.close();
    state().usb.close();
    holder() = std::make_unique<LibraryState>();
}

}  // namespace vorlix
