// Reading a fuzz input from the front: a few fixed fields, then a script of serial arrivals.
// Fields read past the end come out as zero, so every input is usable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fake_serial.h"

namespace vorlix::fuzzing {

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() {
        uint16_t low = u8();
        return static_cast<uint16_t>(low | (u8() << 8));
    }
    size_t remaining() const { return size_ - pos_; }
    // The next `length` bytes (fewer when the input ends first), appended to `out` at once.
    void append_to(testing::Bytes& out, size_t length) {
        length = length < remaining() ? length : remaining();
        out.insert(out.end(), data_ + pos_, data_ + pos_ + length);
        pos_ += length;
    }

    // The rest of the input as arrivals on `device`, starting at virtual time `start_us`:
    // each is u16 gap (units of 100 us), u8 length (0: all that is left), then the bytes.
    void schedule_arrivals(testing::FakeSerialDevice& device, uint64_t start_us) {
        uint64_t at = start_us;
        while (remaining() > 0) {
            at += static_cast<uint64_t>(u16()) * 100u;
            size_t length = u8();
            if (length == 0 || length > remaining()) length = remaining();
            device.arrive(at, testing::Bytes(data_ + pos_, data_ + pos_ + length));
            pos_ += length;
        }
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// One fake platform for the whole run: installing it resets the library state, which is too
// slow to do per input. Each input starts from an empty clock history and zeroed packet buffers,
// so a finding replays the same way on its own.
inline testing::FakePlatform& fake_platform() {
    static testing::FakePlatform fake;
    fake.clock.sleeps.clear();
    fake.serial.opened.clear();
    return fake;
}

// Baud rates worth trying: the common ones, the slowest allowed and one without a poll table.
constexpr uint32_t kBaudRates[] = {9600, 19200, 57600, 115200, 921600, 10, 12345, 2000000};

inline uint32_t pick_baud(uint8_t selector) {
    return kBaudRates[selector % (sizeof kBaudRates / sizeof kBaudRates[0])];
}

// Longest the reply read may take in virtual time: the header wait plus five rest waits for the
// largest frame it accepts, with a millisecond of rounding per wait.
inline uint64_t reply_read_bound_us(uint16_t timeout_ms, uint32_t baud_rate) {
    // Header wait: polls of 20 ms; rest wait: five polls of the rest's wire time, each at least
    // one 16 ms timer tick.
    const uint64_t polls = timeout_ms / 20 > 1 ? timeout_ms / 20 - 1 : 0;
    const uint64_t rate = baud_rate / 10;
    const uint64_t rest_ms = std::max<uint64_t>(10258u * 1000u / rate + 2, 16u);
    return polls * 20000u + 5u * rest_ms * 1000u;
}

// An exchange: the leftover-input discard before the request (it gives up once the line has not
// fallen quiet within the timeout, at least 16 ms), then the reply read.
inline uint64_t exchange_bound_us(uint16_t timeout_ms, uint32_t baud_rate) {
    return std::max<uint64_t>(timeout_ms, 16u) * 1000u + 16000u +
           reply_read_bound_us(timeout_ms, baud_rate);
}

// A broken invariant: print it and abort so the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace vorlix::fuzzing
