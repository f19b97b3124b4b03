#include "platform/comm_wait.h"

#include <algorithm>

namespace vorlix::platform {

namespace {

// A driver that ends a wait when its mask is set again does so at once; give it this long before
// cancelling the operation outright.
constexpr uint32_t kMaskEndMs = 50;

// Whole milliseconds, rounded up: a wait on a millisecond clock must not end sooner than asked.
uint32_t ceil_ms(uint64_t us) {
    return static_cast<uint32_t>(std::min<uint64_t>((us + 999) / 1000, 0xFFFFFFFEu));
}

}  // namespace

const char* wait_kind_name(WaitKind kind) {
    switch (kind) {
        case WaitKind::Readiness:
            return "readiness";
        case WaitKind::DriverNotification:
            return "driver notification";
        case WaitKind::HighResolutionTimer:
            return "high-resolution timer";
        case WaitKind::TimerPeriod:
            return "timer period";
    }
    return "?";
}

WaitKind CommWait::choose() {
    has_fine_timer_ = calls_.open_fine_timer();
    kind_ = timer_kind();
    if (!calls_.set_rx_mask()) return kind_;
    switch (calls_.start_event_wait()) {
        case CommCalls::Start::Completed:
            kind_ = WaitKind::DriverNotification;
            break;
        case CommCalls::Start::Pending:
            // The probe must end when asked, or the driver cannot be waited on.
            if (end_event_wait()) kind_ = WaitKind::DriverNotification;
            break;
        case CommCalls::Start::Refused:
            break;
    }
    return kind_;
}

WaitKind CommWait::timer_kind() {
    return has_fine_timer_ ? WaitKind::HighResolutionTimer : WaitKind::TimerPeriod;
}

void CommWait::settle(uint32_t timeout_ms) {
    if (outstanding_ && calls_.wait_event(timeout_ms)) outstanding_ = false;
}

void CommWait::wait_input(uint64_t timeout_us) {
    const uint64_t deadline = calls_.now_us() + timeout_us;
    if (calls_.queued() > 0) return;
    // A cancelled wait the driver has not ended holds the record: poll on the timer meanwhile.
    settle(0);
    if (kind_ == WaitKind::DriverNotification && !outstanding_) {
        wait_on_event(deadline);
    } else {
        wait_on_timer(deadline, kind_ == WaitKind::DriverNotification ? timer_kind() : kind_);
    }
}

void CommWait::wait_on_event(uint64_t deadline_us) {
    // An event already there is an arrival since the last wait (read by now, perhaps): the next
    // wait then waits for new bytes. A driver that keeps reporting arrivals that never show in the
    // queue is polled on the timer instead of spinning.
    for (int starts = 0; starts < 2; ++starts) {
        switch (calls_.start_event_wait()) {
            case CommCalls::Start::Completed:
                if (calls_.queued() > 0) return;
                continue;
            case CommCalls::Start::Refused:
                // A driver that took the probe and now refuses: the timer from here on.
                kind_ = timer_kind();
                wait_on_timer(deadline_us, kind_);
                return;
            case CommCalls::Start::Pending: {
                const uint64_t now = calls_.now_us();
                if (calls_.wait_event(ceil_ms(deadline_us > now ? deadline_us - now : 0))) return;
                end_event_wait();
                return;
            }
        }
    }
    wait_on_timer(deadline_us, timer_kind());
}

bool CommWait::end_event_wait() {
    calls_.set_rx_mask();
    if (calls_.wait_event(kMaskEndMs)) return true;
    calls_.cancel_event_wait();
    if (calls_.wait_event(kCancelGraceMs)) return true;
    outstanding_ = true;
    return false;
}

void CommWait::wait_on_timer(uint64_t deadline_us, WaitKind kind) {
    if (kind == WaitKind::HighResolutionTimer) {
        for (uint64_t now = calls_.now_us(); now < deadline_us && calls_.queued() == 0;
             now = calls_.now_us()) {
            calls_.fine_sleep_us(std::min(kFinePollUs, deadline_us - now));
        }
        return;
    }
    // A raised timer period costs the whole system power: held for this wait only.
    const bool raised = calls_.raise_timer_period();
    for (uint64_t now = calls_.now_us(); now < deadline_us && calls_.queued() == 0;
         now = calls_.now_us()) {
        calls_.sleep_ms(1);
    }
    if (raised) calls_.restore_timer_period();
}

}  // namespace vorlix::platform
