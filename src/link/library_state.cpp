/*
 * Owns the single library state and the lock that orders access to it. The state is built on first
 * use. LinkGuard takes a recursive mutex and counts its depth per thread, which lets state() see
 * whether its caller holds the lock; a use without it is counted, not refused.
 */
#include "library_state.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace vorlix {

namespace {

std::unique_ptr<LibraryState>& holder() {
    static auto instance = std::make_unique<LibraryState>();
    return instance;
}

std::recursive_mutex& link_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// How deep the calling thread holds the link lock (the mutex cannot be asked).
thread_local unsigned t_lock_depth = 0;
std::atomic<uint64_t> g_unguarded_state_uses{0};
std::atomic<uint64_t> g_outermost_locks{0};

}  // namespace

LibraryState& state() {
    if (t_lock_depth == 0) g_unguarded_state_uses.fetch_add(1, std::memory_order_relaxed);
    return *holder();
}

LinkGuard::LinkGuard() {
    link_mutex().lock();
    // Only the step from 0 to 1 counts as outermost; a nested guard raises the depth alone.
    if (t_lock_depth++ == 0) g_outermost_locks.fetch_add(1, std::memory_order_relaxed);
}

LinkGuard::~LinkGuard() {
    --t_lock_depth;
    link_mutex().unlock();
}

bool LinkGuard::held() { return t_lock_depth != 0; }

namespace testing_hooks {
uint64_t unguarded_state_uses() { return g_unguarded_state_uses.load(); }
uint64_t outermost_locks() { return g_outermost_locks.load(); }
}  // namespace testing_hooks

void reset_state() {
    const LinkGuard guard;
    state().serial.close();
    state().usb.close();
    // The mutex lives outside the state, so the guard outlasts the swap. References and buffer
    // pointers taken earlier do not.
    holder() = std::make_unique<LibraryState>();
}

}  // namespace vorlix
