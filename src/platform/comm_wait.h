// How a Windows serial port waits for input: the choice made once when the port opens and the
// wait itself, written against a seam over the few comm and timer calls they make, so that both
// run against a scripted driver in tests (and on any platform).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vorlix::platform {

// The comm and timer calls of the wait, one method each. The port's wait record is an
// OVERLAPPED with a manual-reset event of its own, used by nothing else.
class CommCalls {
  public:
    virtual ~CommCalls() = default;
    enum class Start { Completed, Pending, Refused };

    // ClearCommError's count of queued input bytes (0 when it fails).
    virtual uint32_t queued() = 0;
    // SetCommMask(EV_RXCHAR); it also ends a WaitCommEvent in progress.
    virtual bool set_rx_mask() = 0;
    // WaitCommEvent on the wait record: at once, in progress, or refused.
    virtual Start start_event_wait() = 0;
    // Waits up to `timeout_ms` for the operation on the wait record to end; true when it has
    // ended (its result collected: the record is free again).
    virtual bool wait_event(uint32_t timeout_ms) = 0;
    // CancelIoEx on the wait record.
    virtual void cancel_event_wait() = 0;
    // A high-resolution waitable timer (Windows 10 1803 and later); false when there is none.
    virtual bool open_fine_timer() = 0;
    // Sleeps on that timer.
    virtual void fine_sleep_us(uint64_t us) = 0;
    // timeBeginPeriod(1); true when the system granted it (and timeEndPeriod(1) must follow).
    virtual bool raise_timer_period() = 0;
    virtual void restore_timer_period() = 0;
    virtual void sleep_ms(uint32_t ms) = 0;
    virtual uint64_t now_us() = 0;
};

class CommWait {
  public:
    explicit CommWait(CommCalls& calls) : calls_(calls) {}

    // Probes the port and the system, in this order: driver notification (the driver takes an
    // event wait and ends it when asked), the high-resolution timer, 1 ms sleeps with the timer
    // period raised for the wait.
    WaitKind choose();
    WaitKind kind() const { return kind_; }
    // Returns once input is queued or about `timeout_us` has passed (never busy).
    void wait_input(uint64_t timeout_us);
    // Whether a cancelled event wait has not ended yet: its record must not be reused or freed.
    bool event_wait_outstanding() const { return outstanding_; }
    // Waits up to `timeout_ms` for an outstanding event wait to end (before the record is freed).
    void settle(uint32_t timeout_ms);

    // How long a driver may take to end a cancelled event wait before the port stops using it.
    static constexpr uint32_t kCancelGraceMs = 1000;
    // Poll period on the high-resolution timer.
    static constexpr uint64_t kFinePollUs = 500;

  private:
    WaitKind timer_kind();
    void wait_on_event(uint64_t deadline_us);
    // SetCommMask, then CancelIoEx if the driver did not end the wait, then waits for its end.
    bool end_event_wait();
    // Polls the queue on the high-resolution timer, or in 1 ms sleeps (kind TimerPeriod).
    void wait_on_timer(uint64_t deadline_us, WaitKind kind);

    CommCalls& calls_;
    WaitKind kind_ = WaitKind::TimerPeriod;
    bool has_fine_timer_ = false;
    bool outstanding_ = false;
};

}  // namespace vorlix::platform
