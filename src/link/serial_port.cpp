#include "serial_port.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "bytes.h"
#include "frame.h"

namespace vorlix {

namespace {

constexpr uint32_t kDriverQueueSize = 102590;
constexpr uint32_t kStaleDiscardSize = 1024;
constexpr uint64_t kHeaderPollUs = 6000;
constexpr uint64_t kBlockPollUs = 100000;
constexpr uint32_t kRestWaitTries = 5;
constexpr uint64_t kStalledPollCapUs = 2000;        // longest look-again while a reply has stalled
constexpr uint32_t kLargestAcceptedLength = 10240;  // data length the reply read refuses
// Most bytes waited for at once while a long reply is drained (below any driver's input queue).
constexpr uint32_t kDrainStep = 2048;

platform::Clock& clock() { return *platform::current().clock; }

uint64_t now_us() { return clock().now_us(); }

// A tenth of the baud rate: the byte rate at ten bits per byte.
uint32_t bytes_per_second(uint32_t baud_rate) { return baud_rate / 10; }

}  // namespace

uint32_t SerialPort::port_number(const char* port_name) {
    uint32_t n = 0;
    if (port_name == nullptr) return 0;
    const char* p = port_name;
    for (int i = 0; i < 3 && *p != '\0'; ++i) ++p;
    for (; *p >= '0' && *p <= '9'; ++p) n = n * 10 + static_cast<uint32_t>(*p - '0');
    return n;
}

std::string SerialPort::device_name(uint32_t number) {
    char name[32];
    std::snprintf(name, sizeof name, number < 10 ? "COM%u" : "\\\\.\\COM%u", number);
    return name;
}

uint32_t SerialPort::block_read_polls(uint32_t baud_rate) {
    switch (baud_rate) {
        case 9600:
            return 100;
        case 14400:
        case 19200:
        case 38400:
            return 600;
        case 56000:
        case 57600:
            return 300;
        case 115200:
            return 150;
        case 230400:
            return 75;
        case 460800:
            return 38;
        case 921600:
            return 19;
        default:
            return 1000;
    }
}

bool SerialPort::open(const std::string& device_name, const SerialConfig& config,
                      SettingsFailure policy) {
    close();
    auto device = platform::current().serial->open(device_name);
    if (!device) return false;

    device->set_queue_sizes(kDriverQueueSize, kDriverQueueSize);
    platform::SerialTimeouts timeouts;
    timeouts.read_interval = 0xFFFFFFFFu;  // reads return at once with what is queued
    timeouts.write_multiplier = 5;
    timeouts.write_constant = 2000;
    device->set_timeouts(timeouts);

    platform::SerialSettings settings;
    bool ok = device->get_settings(&settings);
    if (ok) {
        settings.baud_rate = config.baud_rate;
        settings.data_bits = config.data_bits;
        settings.binary = true;
        settings.parity_check = true;
        switch (config.stop_bits_code) {
            case 0:
                settings.stop_bits = platform::StopBits::One;
                break;
            case 1:
                settings.stop_bits = platform::StopBits::OneAndHalf;
                break;
            case 2:
                settings.stop_bits = platform::StopBits::Two;
                break;
            default:
                break;
        }
        switch (config.parity_code) {
            case 0:
                settings.parity = platform::Parity::None;
                break;
            case 1:
                settings.parity = platform::Parity::Even;
                break;
            case 2:
                settings.parity = platform::Parity::Odd;
                break;
            default:
                break;
        }
        ok = device->set_settings(settings);
    }
    if (!ok && policy == SettingsFailure::Close) {
        device->close();
        return false;
    }
    device_ = std::move(device);
    baud_rate_ = config.baud_rate;
    name_ = device_name;
    return ok;
}

bool SerialPort::close() {
    if (!device_) return false;
    bool closed = device_->close();
    device_.reset();
    return closed;
}

uint64_t SerialPort::wire_time_us(uint32_t bytes) const {
    uint32_t rate = bytes_per_second(baud_rate_);
    if (rate == 0) return 100;
    return static_cast<uint64_t>(bytes) * 1000000u / rate;
}

bool SerialPort::wait_queued(uint32_t want, uint64_t deadline_us, uint32_t* queued) {
    uint32_t seen = 0;        // queued count at the last look
    uint64_t stalled_us = 0;  // sleep while nothing new arrives: doubles, up to a cap
    for (;;) {
        if (!device_->clear_errors(queued)) *queued = 0;
        if (*queued >= want) return true;
        uint64_t now = now_us();
        if (now >= deadline_us) return false;
        uint64_t remaining = deadline_us - now;
        if (*queued == 0) {
            device_->wait_input(remaining);
            seen = 0;
            continue;
        }
        // Part of what we wait for is there: sleep for the wire time of the rest; when nothing
        // came since the last look the line has stalled, so back off instead of spinning.
        uint64_t step = std::max<uint64_t>(100, wire_time_us(want - *queued));
        if (*queued == seen) {
            stalled_us = std::max(step, std::min<uint64_t>(stalled_us * 2, kStalledPollCapUs));
            step = stalled_us;
        } else {
            stalled_us = 0;
        }
        seen = *queued;
        clock().sleep_us(std::min(step, remaining));
    }
}

bool SerialPort::write(const uint8_t* block, uint32_t* length, uint16_t timeout_ms) {
    if (!device_) return false;
    platform::SerialTimeouts timeouts;
    platform::SerialSettings settings;
    if (!device_->get_timeouts(&timeouts) || !device_->get_settings(&settings)) return false;
    uint32_t rate = bytes_per_second(settings.baud_rate);
    if (rate == 0) return false;

    // Stale input (late bytes of an earlier reply): drop what is queued, up to 1024 bytes.
    uint32_t queued = 0;
    if (device_->clear_errors(&queued) && queued > 0) {
        std::array<uint8_t, kStaleDiscardSize> scratch;
        uint32_t got = 0;
        device_->read_queued(scratch.data(), std::min<uint32_t>(queued, kStaleDiscardSize), &got);
    }

    timeouts.write_multiplier = 1000 / rate + 1;
    timeouts.write_constant = timeout_ms;
    device_->set_timeouts(timeouts);
    device_->clear_errors(&queued);

    uint32_t written = 0;
    const bool ok = device_->write(block, *length, &written);
    if (trace::enabled()) {
        trace::frame(trace_link_, name_, trace::Direction::ToModule, block, *length, written, ok);
    }
    *length = ok ? written : 0;
    return ok;
}

bool SerialPort::read_reply(uint8_t* block, uint32_t* count, uint16_t timeout_ms,
                            ReplyLength reported) {
    const bool ok = receive_reply(block, count, timeout_ms, reported);
    if (trace::enabled()) {
        // A failed read shows no bytes: how far it came is in its wait lines.
        const uint32_t shown = ok ? *count : 0;
        trace::frame(trace_link_, name_, trace::Direction::FromModule, block, shown, shown, ok);
    }
    return ok;
}

bool SerialPort::receive_reply(uint8_t* block, uint32_t* count, uint16_t timeout_ms,
                               ReplyLength reported) {
    const uint32_t capacity = *count;
    *count = 0;
    if (!device_) return false;
    // A block that cannot hold a header cannot show where the reply ends.
    if (capacity < kHeaderSize) return false;

    // Header wait: at most polls x 6 ms for a whole header.
    const int polls = timeout_ms / 20 - 1;
    if (polls <= 0) return false;
    uint32_t queued = 0;
    const uint64_t header_start = now_us();
    const bool header =
        wait_queued(kHeaderThreshold, header_start + polls * kHeaderPollUs, &queued);
    if (trace::enabled()) {
        trace::wait(trace_link_, name_, trace::Wait::Header, polls, kHeaderThreshold, queued,
                    now_us() - header_start, header);
    }
    if (!header) return false;
    uint32_t first = 0;
    if (!device_->read_queued(block, std::min(capacity, queued), &first) || first < kHeaderSize) {
        return false;
    }

    const uint32_t data_length = get_u16(block + kLengthOffset);
    const uint32_t expected = data_length + static_cast<uint32_t>(kFrameOverhead);
    *count = reported == ReplyLength::Announced ? expected : std::min(expected, capacity);
    if (data_length >= kLargestAcceptedLength) return false;
    // The caller takes the announced length as the packet's: it must have come whole.
    if (reported == ReplyLength::Announced && expected > capacity) return false;
    // Whole (or more than whole: a later packet queued behind it) in the first part.
    if (first >= expected) return true;

    platform::SerialSettings settings;
    if (!device_->get_settings(&settings)) return false;
    uint32_t rate = bytes_per_second(settings.baud_rate);
    if (rate == 0) return false;
    // Transfer time of the missing bytes plus 1 ms, in single precision truncated to whole
    // milliseconds (the wait the link has always used); up to five such waits.
    const uint32_t missing = expected - first;
    const float wait_ms = static_cast<float>(missing) / static_cast<float>(rate) * 1000.0f + 1.0f;
    const uint64_t rest_wait_us = static_cast<uint64_t>(wait_ms) * 1000u;
    const uint64_t deadline = now_us() + kRestWaitTries * rest_wait_us;
    // Drain as the rest arrives: a driver's input queue may be smaller than the reply (a POSIX
    // tty holds 4 KiB), so waiting for all of it to be queued at once could never succeed.
    uint32_t received = first;
    const trace::WaitScope rest_trace(trace_link_, name_, trace::Wait::Rest, first,
                                      std::min(expected, capacity), received);
    while (received < expected) {
        if (!wait_queued(std::min(expected - received, kDrainStep), deadline, &queued)) {
            return false;
        }
        uint32_t got = 0;
        if (!device_->read_queued(block + received, std::min(queued, capacity - received), &got)) {
            return false;
        }
        received += got;
        if (received >= capacity) break;
        if (got == 0) {
            // Shown as queued yet nothing read (a driver at fault): the rest wait still ends it.
            uint64_t now = now_us();
            if (now >= deadline) return false;
            clock().sleep_us(std::min<uint64_t>(kStalledPollCapUs, deadline - now));
        }
    }
    return true;
}

bool SerialPort::read_block(uint8_t* block, uint32_t* count) {
    if (!device_) return false;
    platform::SerialSettings settings;
    if (!device_->get_settings(&settings)) return false;
    const uint32_t wanted = *count;
    const uint64_t start = now_us();
    const uint64_t deadline = start + block_read_polls(settings.baud_rate) * kBlockPollUs;
    uint32_t received = 0;
    while (received < wanted) {
        uint32_t queued = 0;
        uint32_t got = 0;
        if (device_->clear_errors(&queued) && queued > 0 &&
            device_->read_queued(block + received, std::min(queued, wanted - received), &got)) {
            received += std::min(got, wanted - received);
            if (received == wanted) break;
        }
        uint64_t now = now_us();
        if (now >= deadline) break;
        if (got == 0) {
            device_->wait_input(deadline - now);
            now = now_us();
            if (now >= deadline) continue;
        }
        // Let a few bytes gather rather than waking for each one.
        uint64_t gather = std::clamp<uint64_t>(wire_time_us(wanted - received), 100, 2000);
        clock().sleep_us(std::min(gather, deadline - now));
    }
    const bool whole = received >= wanted;
    if (trace::enabled()) {
        trace::block(trace_link_, name_, block, wanted, received, now_us() - start, whole);
    }
    *count = whole ? received : 0;
    return whole;
}

}  // namespace vorlix
