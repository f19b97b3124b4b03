// A serial port in virtual time: bytes arrive on a script, sleeps and waits advance a fake clock.
// Lets the wait rules of the serial link be checked exactly, with no real sleeps.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scsi_device.h"

namespace vorlix::testing {

using Bytes = std::vector<uint8_t>;

class FakeClock final : public platform::Clock {
  public:
    uint64_t now_us() override { return now; }
    void sleep_us(uint64_t us) override {
        now += us;
        sleeps.push_back(us);
    }
    uint64_t now = 0;
    std::vector<uint64_t> sleeps;
};

class FakeSerialDevice final : public platform::SerialDevice {
  public:
    FakeSerialDevice(FakeClock& clock, int* close_count)
        : clock_(clock), close_count_(close_count) {}

    // Bytes that reach the input queue at virtual time `at_us`.
    void arrive(uint64_t at_us, const Bytes& bytes) { schedule_.push_back({at_us, bytes}); }
    size_t queued_now() {
        deliver();
        return queue_.size();
    }

    bool set_queue_sizes(uint32_t input, uint32_t output) override {
        queue_sizes = {input, output};
        return true;
    }
    bool get_timeouts(platform::SerialTimeouts* out) override {
        *out = timeouts;
        return !fail_get_timeouts;
    }
    bool set_timeouts(const platform::SerialTimeouts& t) override {
        timeouts = t;
        return true;
    }
    bool get_settings(platform::SerialSettings* out) override {
        *out = settings;
        return !fail_get_settings;
    }
    bool set_settings(const platform::SerialSettings& s) override {
        if (fail_set_settings) return false;
        settings = s;
        return true;
    }
    bool clear_errors(uint32_t* queued) override;
    bool read_queued(uint8_t* block, uint32_t max, uint32_t* got) override;
    bool write(const uint8_t* block, uint32_t length, uint32_t* written) override;
    void wait_input(uint64_t timeout_us) override;
    bool close() override {
        if (!closed && close_count_ != nullptr) ++*close_count_;
        closed = true;
        return true;
    }

    platform::SerialTimeouts timeouts;
    platform::SerialSettings settings{115200, 8,    platform::StopBits::One, platform::Parity::None,
                                      false,  false};
    std::pair<uint32_t, uint32_t> queue_sizes{0, 0};
    bool fail_get_timeouts = false;
    bool fail_get_settings = false;
    bool fail_set_settings = false;
    bool fail_write = false;
    uint32_t short_write = 0;     // when non-zero, writes report at most this many bytes
    uint32_t phantom_queued = 0;  // bytes reported as queued on top of the real ones, never read
    bool closed = false;
    // When set, every write is answered at once with what it returns (nothing: no answer).
    std::function<Bytes(const Bytes& written)> respond;
    Bytes written_bytes;
    std::vector<uint32_t> read_sizes;  // `max` of every read

  private:
    void deliver();
    struct Arrival {
        uint64_t at_us;
        Bytes bytes;
    };
    FakeClock& clock_;
    int* close_count_;
    std::deque<Arrival> schedule_;
    std::deque<uint8_t> queue_;
};

class FakeSerialSystem final : public platform::SerialSystem {
  public:
    explicit FakeSerialSystem(FakeClock& clock) : clock_(clock) {}
    std::unique_ptr<platform::SerialDevice> open(const std::string& device_name) override;
    bool port_exists(uint32_t number) override { return existing.count(number) != 0; }

    std::vector<std::string> opened;  // device names asked for
    bool refuse_open = false;
    std::set<uint32_t> existing;
    FakeSerialDevice* last = nullptr;  // owned by whoever opened it: gone once closed
    int closes = 0;                    // devices closed so far
    // Applied to every new device before it is handed out.
    bool next_fail_get_settings = false;
    bool next_fail_set_settings = false;

  private:
    FakeClock& clock_;
};

class RecordingHost final : public platform::HostServices {
  public:
    void message_box(const std::string& text) override { messages.push_back(text); }
    std::string executable_path() override { return exe_path; }
    char folder_separator() override { return separator; }
    std::vector<std::string> messages;
    std::string exe_path = "/opt/host/app";
    char separator = '/';
};

// Installs a fake platform for the lifetime of the object and resets the library state. Its SCSI
// bus starts empty: a device search finds nothing and no real device is ever reached.
class FakePlatform {
  public:
    FakePlatform();
    ~FakePlatform();
    FakeClock clock;
    FakeSerialSystem serial{clock};
    RecordingHost host;
    sim::ScsiBus scsi;
};

// A well-formed reply frame with the given status and payload.
Bytes reply_frame(uint16_t status, const Bytes& payload = {}, uint16_t code = 0x0301);

}  // namespace vorlix::testing
