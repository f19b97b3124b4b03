// Win32 backend: the communications API on overlapped handles, performance counter, message box;
// SCSI pass-through in win32_scsi.cpp.
#include <windows.h>
// after windows.h, which it needs
#include <mmsystem.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/comm_wait.h"
#include "platform/network_serial.h"
#include "platform/platform.h"
#include "platform/win32/win32_scsi.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
// For SDK headers that lack the name. A system that does not know the flag refuses to create the
// timer, and FineTimer::ok then returns false.
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace vorlix::platform {

namespace {

class Win32Clock final : public Clock {
  public:
    uint64_t now_us() override {
        LARGE_INTEGER frequency, counter;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&counter);
        // Whole seconds and the remainder are scaled apart, because the full counter times
        // 1,000,000 would overflow 64 bits after some days at 10 MHz. At that rate a count of
        // 25,000,000 gives 2,000,000 plus 500,000 us.
        return static_cast<uint64_t>(counter.QuadPart / frequency.QuadPart) * 1000000u +
               static_cast<uint64_t>(counter.QuadPart % frequency.QuadPart) * 1000000u /
                   static_cast<uint64_t>(frequency.QuadPart);
    }
    void sleep_us(uint64_t us) override;
};

// A high-resolution waitable timer, where the system has one (Windows 10 1803 and later): a
// sleep on it lasts about what was asked instead of a whole timer tick.
class FineTimer {
  public:
    FineTimer()
        : timer_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS)) {}
    ~FineTimer() {
        if (timer_ != nullptr) CloseHandle(timer_);
    }
    // The object owns the handle; a copy would close it a second time.
    FineTimer(const FineTimer&) = delete;
    FineTimer& operator=(const FineTimer&) = delete;
    bool ok() const { return timer_ != nullptr; }
    // False when the timer could not be set (nothing was slept).
    bool sleep_us(uint64_t us) {
        LARGE_INTEGER due;
        // A negative due time counts from now, a positive one is an absolute date: 250 us becomes
        // -2500.
        due.QuadPart = -static_cast<LONGLONG>(us * 10);  // relative, in 100 ns
        if (!SetWaitableTimerEx(timer_, &due, 0, nullptr, nullptr, nullptr, 0)) return false;
        return WaitForSingleObject(timer_, INFINITE) == WAIT_OBJECT_0;
    }

  private:
    HANDLE timer_;
};

// Sleeps of the serial waits are short (the wire time of a few bytes): on the fine timer, or with
// the timer period raised for the sleep only, so that they do not last a whole tick.
void Win32Clock::sleep_us(uint64_t us) {
    FineTimer timer;  // a timer of its own: any thread may sleep
    if (timer.ok() && timer.sleep_us(us)) return;
    const bool raised = timeBeginPeriod(1) == TIMERR_NOERROR;
    // Rounded up so that a short sleep does not become Sleep(0), which only yields: 1 to 1000 us
    // sleep 1 ms.
    Sleep(static_cast<DWORD>((us + 999) / 1000));
    // Each successful timeBeginPeriod needs its matching end, and a refused one must not get any.
    if (raised) timeEndPeriod(1);
}

// The comm and timer calls of a port's readiness wait (see comm_wait.h).
class Win32CommCalls final : public CommCalls {
  public:
    // Both handles are borrowed; Win32SerialDevice closes them.
    Win32CommCalls(HANDLE port, HANDLE wait_event) : port_(port) { overlap_.hEvent = wait_event; }
    uint32_t queued() override {
        DWORD errors = 0;
        COMSTAT status{};
        // A failed query reads as an empty queue, so a caller cannot tell the two apart here.
        return ClearCommError(port_, &errors, &status) ? status.cbInQue : 0;
    }
    bool set_rx_mask() override { return SetCommMask(port_, EV_RXCHAR) != 0; }
    Start start_event_wait() override {
        // A signal left from an earlier wait would make the new one look finished at once.
        ResetEvent(overlap_.hEvent);
        mask_ = 0;
        // A pending wait writes to `mask_` and `overlap_` after this call has returned, which is
        // why they are members and must outlive the operation.
        if (WaitCommEvent(port_, &mask_, &overlap_)) return Start::Completed;
        return GetLastError() == ERROR_IO_PENDING ? Start::Pending : Start::Refused;
    }
    bool wait_event(uint32_t timeout_ms) override {
        if (WaitForSingleObject(overlap_.hEvent, timeout_ms) != WAIT_OBJECT_0) return false;
        DWORD unused = 0;
        // The result is ignored because a cancelled wait counts as ended too. The event is already
        // signalled, so there is no need to block.
        GetOverlappedResult(port_, &overlap_, &unused, FALSE);  // ended (or cancelled): collected
        return true;
    }
    // This only asks for the end of this one operation; reads and writes on the port go on. The
    // record stays in use until wait_event has seen the event signalled.
    void cancel_event_wait() override { CancelIoEx(port_, &overlap_); }
    bool open_fine_timer() override {
        fine_ = std::make_unique<FineTimer>();
        return fine_->ok();
    }
    void fine_sleep_us(uint64_t us) override {
        // Needs an earlier open_fine_timer, which creates `fine_`. If the timer cannot be set, the
        // 1 ms sleep keeps a polling loop from spinning.
        if (!fine_->sleep_us(us)) Sleep(1);
    }
    bool raise_timer_period() override { return timeBeginPeriod(1) == TIMERR_NOERROR; }
    void restore_timer_period() override { timeEndPeriod(1); }
    void sleep_ms(uint32_t ms) override { Sleep(ms); }
    // A temporary will do, since the clock keeps no state.
    uint64_t now_us() override { return Win32Clock().now_us(); }

  private:
    HANDLE port_;
    OVERLAPPED overlap_{};
    DWORD mask_ = 0;
    std::unique_ptr<FineTimer> fine_;
};

BYTE stop_bits_code(StopBits s) {
    switch (s) {
        case StopBits::One:
            return ONESTOPBIT;
        case StopBits::OneAndHalf:
            return ONE5STOPBITS;
        case StopBits::Two:
            return TWOSTOPBITS;
    }
    // Reached only by a value outside the enumerators.
    return ONESTOPBIT;
}

// Codes other than the two tested, unknown ones included, read as one stop bit.
StopBits stop_bits_of(BYTE code) {
    return code == ONE5STOPBITS  ? StopBits::OneAndHalf
           : code == TWOSTOPBITS ? StopBits::Two
                                 : StopBits::One;
}

BYTE parity_code(Parity p) {
    switch (p) {
        case Parity::None:
            return NOPARITY;
        case Parity::Odd:
            return ODDPARITY;
        case Parity::Even:
            return EVENPARITY;
        case Parity::Mark:
            return MARKPARITY;
        case Parity::Space:
            return SPACEPARITY;
    }
    return NOPARITY;
}

Parity parity_of(BYTE code) {
    switch (code) {
        case ODDPARITY:
            return Parity::Odd;
        case EVENPARITY:
            return Parity::Even;
        case MARKPARITY:
            return Parity::Mark;
        case SPACEPARITY:
            return Parity::Space;
        default:
            return Parity::None;
    }
}

class Win32SerialDevice final : public SerialDevice {
  public:
    // Takes over all four handles, which close releases. The way of waiting is chosen here, once
    // the port and its event are in place.
    Win32SerialDevice(HANDLE port, HANDLE read_event, HANDLE write_event, HANDLE wait_event)
        : port_(port), wait_event_(wait_event), calls_(port, wait_event), wait_(calls_) {
        read_overlap_.hEvent = read_event;
        write_overlap_.hEvent = write_event;
        wait_.choose();
    }
    ~Win32SerialDevice() override { close(); }

    bool set_queue_sizes(uint32_t input, uint32_t output) override {
        return SetupComm(port_, input, output) != 0;
    }

    bool get_timeouts(SerialTimeouts* out) override {
        COMMTIMEOUTS t{};
        if (!GetCommTimeouts(port_, &t)) return false;
        *out = {t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
        return true;
    }

    bool set_timeouts(const SerialTimeouts& s) override {
        COMMTIMEOUTS t{s.read_interval, s.read_multiplier, s.read_constant, s.write_multiplier,
                       s.write_constant};
        return SetCommTimeouts(port_, &t) != 0;
    }

    bool get_settings(SerialSettings* out) override {
        // The block is kept because set_settings edits this copy and sends it back whole. It is
        // all zeros until the first successful read, so settings have to be read before they are
        // set.
        if (!GetCommState(port_, &dcb_)) return false;
        out->baud_rate = dcb_.BaudRate;
        out->data_bits = dcb_.ByteSize;
        out->stop_bits = stop_bits_of(dcb_.StopBits);
        out->parity = parity_of(dcb_.Parity);
        out->binary = dcb_.fBinary != 0;
        out->parity_check = dcb_.fParity != 0;
        return true;
    }

    bool set_settings(const SerialSettings& s) override {
        // Every DCB field we do not set stays as the driver reported it.
        dcb_.BaudRate = s.baud_rate;
        dcb_.ByteSize = s.data_bits;
        dcb_.fBinary = s.binary ? 1 : 0;
        dcb_.fParity = s.parity_check ? 1 : 0;
        dcb_.StopBits = stop_bits_code(s.stop_bits);
        dcb_.Parity = parity_code(s.parity);
        return SetCommState(port_, &dcb_) != 0;
    }

    bool clear_errors(uint32_t* queued) override {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(port_, &errors, &status)) {
            *queued = 0;
            return false;
        }
        *queued = status.cbInQue;
        return true;
    }

    bool read_queued(uint8_t* block, uint32_t max, uint32_t* got) override {
        *got = 0;
        // Never issue an empty read: on some drivers it stays pending until data arrives.
        if (max == 0) return true;
        DWORD n = 0;
        // On an overlapped handle a read may finish at once or be left pending; both ways end with
        // the count in `n`.
        if (ReadFile(port_, block, max, &n, &read_overlap_)) {
            *got = n;
            return true;
        }
        if (GetLastError() != ERROR_IO_PENDING) return false;
        // Blocks until the read ends. How long that can take is governed by the port's timeouts,
        // see set_timeouts.
        if (!GetOverlappedResult(port_, &read_overlap_, &n, TRUE)) return false;
        *got = n;
        return true;
    }

    bool write(const uint8_t* block, uint32_t length, uint32_t* written) override {
        DWORD n = 0;
        *written = 0;
        if (!WriteFile(port_, block, length, &n, &write_overlap_)) {
            if (GetLastError() != ERROR_IO_PENDING) return false;
            // Waits for the driver to finish, so `block` is free for reuse on return. A write cut
            // off by the port's timeouts can end with fewer bytes, so `*written` needs checking.
            if (!GetOverlappedResult(port_, &write_overlap_, &n, TRUE)) return false;
        }
        *written = n;
        return true;
    }

    void wait_input(uint64_t timeout_us) override {
        if (port_ != INVALID_HANDLE_VALUE) wait_.wait_input(timeout_us);
    }
    WaitKind wait_kind() const override { return wait_.kind(); }

    bool close() override {
        if (port_ == INVALID_HANDLE_VALUE) return false;
        BOOL ok = CloseHandle(port_);
        // Marks the device closed, so the destructor's call after an explicit close returns early
        // and wait_input does nothing.
        port_ = INVALID_HANDLE_VALUE;
        // Closing the port ends its operations; one the driver left outstanding must have ended
        // before its record goes.
        wait_.settle(CommWait::kCancelGraceMs);
        // While a wait is still outstanding the driver may yet signal this event, so the handle is
        // left open: a closed one's value could be reused for another object.
        if (wait_event_ != nullptr && !wait_.event_wait_outstanding()) CloseHandle(wait_event_);
        wait_event_ = nullptr;
        if (read_overlap_.hEvent != nullptr) ok = CloseHandle(read_overlap_.hEvent);
        if (write_overlap_.hEvent != nullptr) ok = CloseHandle(write_overlap_.hEvent);
        read_overlap_.hEvent = nullptr;
        write_overlap_.hEvent = nullptr;
        return ok != 0;
    }

  private:
    HANDLE port_;
    HANDLE wait_event_;
    // Reading and writing have a record and an event each, so the completion of one is not taken
    // for the other's.
    OVERLAPPED read_overlap_{};
    OVERLAPPED write_overlap_{};
    DCB dcb_{};
    // Declared before `wait_`, which is constructed from it: members are built in this order and
    // destroyed in reverse.
    Win32CommCalls calls_;
    CommWait wait_;
};

class Win32SerialSystem final : public SerialSystem {
  public:
    std::unique_ptr<SerialDevice> open(const std::string& device_name) override {
        // The read, write and wait records' events: manual-reset, unsignalled, unnamed.
        HANDLE events[3] = {};
        for (HANDLE& e : events) {
            // Manual reset keeps the signal up after a wait has seen it; start_event_wait clears
            // it explicitly.
            e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            if (e == nullptr) {
                // The array started as nulls, so this closes just the events made before the
                // failure.
                for (HANDLE made : events) {
                    if (made != nullptr) CloseHandle(made);
                }
                return nullptr;
            }
        }
        HANDLE port =
            CreateFileA(device_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        if (port == INVALID_HANDLE_VALUE) {
            for (HANDLE e : events) CloseHandle(e);
            return nullptr;
        }
        // From here the device owns the port and the three events.
        return std::make_unique<Win32SerialDevice>(port, events[0], events[1], events[2]);
    }

    bool port_exists(uint32_t number) override {
        char name[16];
        // The largest number gives "COM4294967295", 13 characters and the terminator, which fits
        // in 16.
        std::snprintf(name, sizeof name, "COM%u", number);
        COMMCONFIG config{};
        DWORD size = sizeof config;
        // Asks for the port's default configuration by name without opening it, so a port in use
        // elsewhere can still be found.
        return GetDefaultCommConfigA(name, &config, &size) != 0;
    }
};

class Win32HostServices final : public HostServices {
  public:
    void message_box(const std::string& text) override {
        int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
        // A length of -1 makes `n` include the terminator. If the conversion fails, the single
        // null character left makes an empty message.
        std::vector<wchar_t> wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
        if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
        MessageBoxW(nullptr, wide.data(), L"", MB_OK);
    }
    std::string executable_path() override {
        std::vector<char> path(MAX_PATH);
        for (;;) {
            DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
            if (n == 0) return {};
            // A path that does not fit is cut and returns the full buffer size, so only a smaller
            // result is complete. The buffer grows from 260 to 520 characters and so on.
            if (n < path.size()) return std::string(path.data(), n);
            path.resize(path.size() * 2);
        }
    }
    char folder_separator() override { return '\\'; }
};

}  // namespace

std::string environment_variable(const char* name) {
    // The process's own block, not a runtime's copy of it: the host may run on another runtime.
    std::string value(256, '\0');
    for (;;) {
        DWORD n = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        // A variable that is unset and one that is empty both give an empty string.
        if (n == 0) return {};
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        // When the buffer is too small, `n` is the size needed with the terminator; on success it
        // is the length without it. A value of 300 characters first returns 301, then 300, which
        // passes the test above. It loops because the value may grow between calls.
        value.resize(n);
    }
}

Platform& native() {
    static Win32Clock clock;
    static Win32SerialSystem local_serial;
    // Built from the two objects above, which therefore come first; statics are destroyed in
    // reverse order, so they also outlast it.
    static SerialSystemWithNetwork serial(local_serial, native_sockets(), clock);
    static Win32HostServices host;
    static Platform platform{&clock, &serial, &host, &win32_scsi_system()};
    return platform;
}

}  // namespace vorlix::platform
