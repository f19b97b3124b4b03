// The Windows serial port's readiness wait against a scripted driver in virtual time: which way
// of waiting a port gets, and that an event wait always ends (signalled, timed out and cancelled,
// the cancellation completing late or never) before the wait returns, unless it is kept aside.
#include "platform/comm_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using vorlix::platform::CommCalls;
using vorlix::platform::CommWait;
using vorlix::platform::WaitKind;

namespace {

// Later than the other times used here. Adding a delay to it would wrap round to a small number,
// so the driver tests for it before adding.
constexpr uint64_t kNever = ~uint64_t{0};

// A comm driver and timer system on a script; every call is logged, time advances only in waits.
class ScriptedDriver final : public CommCalls {
  public:
    // --- the script ---
    bool mask_ok = true;
    Start takes = Start::Pending;   // what an event wait does
    uint64_t bytes_at_us = kNever;  // input is queued from then on
    uint64_t signal_delay_us = 0;   // the driver signals this long after the bytes (kNever: never)
    uint64_t ends_after_mask_us = 0;    // a pending wait ends this long after a new mask
    uint64_t ends_after_cancel_us = 0;  // ... or after a cancel
    bool fine_timer = true;
    bool period_granted = true;

    // --- what happened ---
    uint64_t now = 0;
    std::vector<std::string> log;
    bool pending = false;
    int periods_raised = 0;
    int sleeps = 0;

    uint32_t queued() override { return now >= bytes_at_us ? 1 : 0; }
    // A new mask ends a pending wait, as SetCommMask does on Windows, after the scripted delay.
    // The wait stays pending until wait_event sees its end.
    bool set_rx_mask() override {
        log.push_back("mask");
        if (pending && ends_after_mask_us != kNever) end_at(now + ends_after_mask_us);
        return mask_ok;
    }
    Start start_event_wait() override {
        log.push_back("start");
        // Completed and Refused leave nothing pending, so there is no wait to end later.
        if (takes != Start::Pending) return takes;
        pending = true;
        ends_at_ = kNever;
        if (bytes_at_us != kNever && signal_delay_us != kNever) {
            // With now at 0, bytes at 5000 and a delay of 30000 the wait ends at 35000; bytes
            // already queued count from now.
            end_at(std::max(now, bytes_at_us) + signal_delay_us);
        }
        return Start::Pending;
    }
    // Moves the clock to the wait's end if that falls within the timeout, the last microsecond
    // included, otherwise by the whole timeout with the wait left pending.
    bool wait_event(uint32_t timeout_ms) override {
        log.push_back("wait " + std::to_string(timeout_ms));
        if (!pending) return true;  // the record's event stays set once its operation ended
        const uint64_t until = now + timeout_ms * 1000ull;
        if (ends_at_ <= until) {
            // An end that is already past must not turn the clock back.
            now = std::max(now, ends_at_);
            pending = false;
            return true;
        }
        now = until;
        return false;
    }
    void cancel_event_wait() override {
        log.push_back("cancel");
        if (pending && ends_after_cancel_us != kNever) end_at(now + ends_after_cancel_us);
    }
    bool open_fine_timer() override { return fine_timer; }
    void fine_sleep_us(uint64_t us) override {
        ++sleeps;
        now += us;
    }
    bool raise_timer_period() override {
        log.push_back("raise");
        // A refused raise is not counted, so a restore after it would take the count to -1 and
        // fail the test.
        if (period_granted) ++periods_raised;
        return period_granted;
    }
    void restore_timer_period() override {
        log.push_back("restore");
        --periods_raised;
    }
    void sleep_ms(uint32_t ms) override {
        ++sleeps;
        now += ms * 1000ull;
    }
    uint64_t now_us() override { return now; }

  private:
    // The earliest end holds: a cancel cannot put off an end already set by the mask or the
    // signal.
    void end_at(uint64_t t) { ends_at_ = std::min(ends_at_, t); }
    uint64_t ends_at_ = kNever;
};

std::string joined(const std::vector<std::string>& log) {
    std::string s;
    for (const auto& e : log) s += (s.empty() ? "" : ", ") + e;
    return s;
}

// The order of preference is driver notification, then the fine timer, then the timer period. Rows
// that reach a later way have the earlier ones ruled out by the script.
TEST(CommWaitChoice, FirstWayThePortAndTheSystemOffer) {
    struct Case {
        const char* what;
        bool mask_ok;
        CommCalls::Start takes;
        uint64_t ends_after_mask_us, ends_after_cancel_us;
        bool fine_timer;
        WaitKind kind;
        bool outstanding;
    };
    using S = CommCalls::Start;
    // The third row has no fine timer and still gets driver notification, so a working probe
    // settles the choice. In the fourth neither the mask nor the cancel ends the probe, which
    // therefore stays outstanding.
    const Case cases[] = {
        {"probe ended by the mask", true, S::Pending, 0, 0, true, WaitKind::DriverNotification,
         false},
        {"probe ended by a cancel", true, S::Pending, kNever, 0, true, WaitKind::DriverNotification,
         false},
        {"probe signalled at once", true, S::Completed, 0, 0, false, WaitKind::DriverNotification,
         false},
        {"probe that never ends", true, S::Pending, kNever, kNever, true,
         WaitKind::HighResolutionTimer, true},
        {"event wait refused", true, S::Refused, 0, 0, true, WaitKind::HighResolutionTimer, false},
        {"refused, no fine timer", true, S::Refused, 0, 0, false, WaitKind::TimerPeriod, false},
        {"mask refused", false, S::Pending, 0, 0, false, WaitKind::TimerPeriod, false},
    };
    for (const Case& c : cases) {
        ScriptedDriver driver;
        driver.mask_ok = c.mask_ok;
        driver.takes = c.takes;
        driver.ends_after_mask_us = c.ends_after_mask_us;
        driver.ends_after_cancel_us = c.ends_after_cancel_us;
        driver.fine_timer = c.fine_timer;
        CommWait wait(driver);
        EXPECT_EQ(wait.choose(), c.kind) << c.what;
        EXPECT_EQ(wait.kind(), c.kind) << c.what;
        EXPECT_EQ(wait.event_wait_outstanding(), c.outstanding) << c.what;
        // Compares what CommWait says with the driver's own record of a pending operation.
        EXPECT_EQ(driver.pending, c.outstanding) << c.what << ": " << joined(driver.log);
    }
}

TEST(CommWaitEvent, EndsWhenSignalledAndNoEventWaitOutlivesIt) {
    // Deadline 100 ms. A wait returns when the driver signals, or at the deadline after ending
    // its event wait (the mask, then a cancel, each waited for).
    struct Case {
        const char* what;
        uint64_t bytes_at_us, signal_delay_us, ends_after_mask_us, ends_after_cancel_us;
        uint64_t returns_at_us;
        const char* log;  // of the wait, after the choice
    };
    // In the last row the mask does nothing: 100 ms to the deadline, 50 ms waiting on the mask,
    // then the cancel completes 30 ms later, which gives 180000. In the third the signal was due
    // at 205000, but the mask ends the wait at once, so the return is at 100000.
    const Case cases[] = {
        {"signals on time", 5000, 0, 0, 0, 5000, "start, wait 100"},
        {"signals late", 5000, 30000, 0, 0, 35000, "start, wait 100"},
        {"signals after the deadline", 5000, 200000, 0, 0, 100000,
         "start, wait 100, mask, wait 50"},
        {"never signals", 5000, kNever, 0, 0, 100000, "start, wait 100, mask, wait 50"},
        {"no input, the mask ends it", kNever, 0, 0, 0, 100000, "start, wait 100, mask, wait 50"},
        {"cancellation completing late", kNever, 0, kNever, 30000, 180000,
         "start, wait 100, mask, wait 50, cancel, wait 1000"},
    };
    for (const Case& c : cases) {
        ScriptedDriver driver;
        CommWait wait(driver);
        ASSERT_EQ(wait.choose(), WaitKind::DriverNotification);
        // The script changes after the choice, so the probe succeeds with default timings and its
        // calls stay out of the compared log.
        driver.log.clear();
        driver.bytes_at_us = c.bytes_at_us;
        driver.signal_delay_us = c.signal_delay_us;
        driver.ends_after_mask_us = c.ends_after_mask_us;
        driver.ends_after_cancel_us = c.ends_after_cancel_us;
        wait.wait_input(100000);
        EXPECT_EQ(driver.now, c.returns_at_us) << c.what;
        EXPECT_EQ(joined(driver.log), c.log) << c.what;
        EXPECT_FALSE(driver.pending) << c.what << ": an event wait outlives the call";
        EXPECT_FALSE(wait.event_wait_outstanding()) << c.what;
    }
}

TEST(CommWaitEvent, AWaitTheDriverNeverEndsIsKeptAsideAndTheTimerServes) {
    ScriptedDriver driver;
    CommWait wait(driver);
    ASSERT_EQ(wait.choose(), WaitKind::DriverNotification);
    // From here neither way of ending a wait works, so the one started by this call must stay with
    // the driver.
    driver.ends_after_mask_us = kNever;
    driver.ends_after_cancel_us = kNever;
    wait.wait_input(100000);
    EXPECT_TRUE(wait.event_wait_outstanding());
    EXPECT_TRUE(driver.pending);

    // Meanwhile no new event wait is started on the record; the timer finds the bytes.
    driver.log.clear();
    // Polls fall 0.5 ms apart: at 3000 us the bytes are not there, at 3500 they are.
    driver.bytes_at_us = driver.now + 3200;
    const uint64_t start = driver.now;
    wait.wait_input(100000);
    EXPECT_EQ(driver.now - start, 3500u) << "the first 0.5 ms poll after the bytes";
    EXPECT_EQ(std::count(driver.log.begin(), driver.log.end(), "start"), 0) << joined(driver.log);
    EXPECT_EQ(wait.kind(), WaitKind::DriverNotification) << "the port's choice stays recorded";
}

TEST(CommWaitEvent, ADriverThatRefusesLaterFallsBackToTheTimer) {
    ScriptedDriver driver;
    CommWait wait(driver);
    ASSERT_EQ(wait.choose(), WaitKind::DriverNotification);
    driver.takes = CommCalls::Start::Refused;
    // A multiple of the 500 us poll step, so the timer finds the bytes at exactly 7000. Unlike a
    // wait kept aside, a refusal changes the recorded kind.
    driver.bytes_at_us = 7000;
    wait.wait_input(100000);
    EXPECT_EQ(driver.now, 7000u);
    EXPECT_EQ(wait.kind(), WaitKind::HighResolutionTimer);
}

TEST(CommWaitEvent, ArrivalsReportedButNeverQueuedArePolledNotSpun) {
    ScriptedDriver driver;
    CommWait wait(driver);
    ASSERT_EQ(wait.choose(), WaitKind::DriverNotification);
    // Each start now reports an arrival while queued() stays 0. Starting again and again would
    // never move the virtual clock and the test would hang; 100000 us in 500 us polls gives the
    // 200 sleeps.
    driver.takes = CommCalls::Start::Completed;
    wait.wait_input(100000);
    EXPECT_EQ(driver.now, 100000u);
    EXPECT_EQ(driver.sleeps, 200) << "0.5 ms polls";
}

TEST(CommWaitTimer, PollsWithoutSpinningAndHoldsTheTimerPeriodOnlyForTheWait) {
    struct Case {
        const char* what;
        bool fine_timer, period_granted;
        uint64_t bytes_at_us;
        uint64_t returns_at_us;
        int sleeps;
        const char* log;
    };
    // Bytes at 3200 us are found after 7 sleeps of 500 us, or after 4 sleeps of 1 ms. When the
    // raise is refused the wait still polls at 1 ms, and it must not call restore.
    const Case cases[] = {
        {"fine timer, bytes at 3.2 ms", true, true, 3200, 3500, 7, ""},
        {"fine timer, nothing", true, true, kNever, 100000, 200, ""},
        {"timer period, bytes at 3.2 ms", false, true, 3200, 4000, 4, "raise, restore"},
        {"timer period, nothing", false, true, kNever, 100000, 100, "raise, restore"},
        {"timer period refused", false, false, kNever, 100000, 100, "raise"},
    };
    for (const Case& c : cases) {
        ScriptedDriver driver;
        // Rules out driver notification, so fine_timer alone decides between the two timer ways.
        driver.takes = CommCalls::Start::Refused;
        driver.fine_timer = c.fine_timer;
        driver.period_granted = c.period_granted;
        CommWait wait(driver);
        wait.choose();
        driver.log.clear();
        driver.bytes_at_us = c.bytes_at_us;
        wait.wait_input(100000);
        EXPECT_EQ(driver.now, c.returns_at_us) << c.what;
        EXPECT_EQ(driver.sleeps, c.sleeps) << c.what;
        EXPECT_EQ(joined(driver.log), c.log) << c.what;
        EXPECT_EQ(driver.periods_raised, 0) << c.what << ": the timer period left raised";
    }
}

TEST(CommWaitTimer, QueuedInputReturnsAtOnce) {
    for (bool fine : {true, false}) {
        ScriptedDriver driver;
        driver.takes = CommCalls::Start::Refused;
        driver.fine_timer = fine;
        CommWait wait(driver);
        wait.choose();
        driver.log.clear();
        driver.bytes_at_us = 0;
        wait.wait_input(100000);
        // Fine sleeps are not logged, so the unmoved clock shows there were none; the empty log
        // shows the timer period was not raised.
        EXPECT_EQ(driver.now, 0u);
        EXPECT_TRUE(driver.log.empty()) << joined(driver.log);
    }
}

}  // namespace
