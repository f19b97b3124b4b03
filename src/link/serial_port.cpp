#include "serial_port.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "bytes.h"
#include "frame.h"

namespace vorlix {

namespace {

constexpr uint32_t kDriverQueueSize = 102590;
// What one poll of the header wait lasted in the sleep loop callers relied on: the poll counts
// (timeout / 20 - 1) assume 20 ms a poll, one timer tick and more on Windows.
constexpr uint64_t kHeaderPollUs = 20000;
constexpr uint64_t kBlockPollUs = 100000;
constexpr uint32_t kRestWaitTries = 5;
// Shortest rest-wait poll: one Windows timer tick, and the latency timer for which a USB-serial
// adapter holds back a partly filled buffer.
constexpr uint64_t kShortestRestPollUs = 16000;
// Leftover input is gone once the line has been quiet this long (an adapter's latency timer).
constexpr uint64_t kQuietLineUs = 16000;
constexpr uint64_t kStalledPollCapUs = 2000;        // longest look-again while a reply has stalled
constexpr uint32_t kLargestAcceptedLength = 10240;  // data length the reply read refuses
constexpr uint32_t kDiscardChunk = 4096;
// While bytes are coming a wait sleeps, so that a long reply costs few wake-ups: for the wire time
// of the rest less a margin (a sleep ends up to the timer's slack late), and never longer than a
// gather period (adapters deliver in bursts, later than the wire brought the bytes). The last
// stretch is waited on arrivals.
constexpr uint64_t kArrivalMarginUs = 200;
constexpr uint64_t kGatherCapUs = 2000;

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

uint64_t SerialPort::block_read_budget_us(uint32_t baud_rate, uint32_t bytes) {
    const uint64_t polls_us = block_read_polls(baud_rate) * kBlockPollUs;
    if (baud_rate == 0) return polls_us;
    // Ten bits a byte, and a quarter more for gaps between bytes and pieces.
    const uint64_t wire_us = static_cast<uint64_t>(bytes) * 10u * 1000000u / baud_rate;
    return std::max(polls_us, wire_us + wire_us / 4);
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
    ahead_count_ = 0;
    input_settled_ = true;
    return ok;
}

bool SerialPort::close() {
    ahead_count_ = 0;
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

uint32_t SerialPort::queued_bytes() {
    uint32_t in_driver = 0;
    if (!device_->clear_errors(&in_driver)) in_driver = 0;
    return ahead_count_ + in_driver;
}

bool SerialPort::read_queued(uint8_t* block, uint32_t max, uint32_t* got) {
    const uint32_t from_ahead = std::min(max, ahead_count_);
    std::copy_n(ahead_.begin(), from_ahead, block);
    std::copy(ahead_.begin() + from_ahead, ahead_.begin() + ahead_count_, ahead_.begin());
    ahead_count_ -= from_ahead;
    *got = from_ahead;
    if (from_ahead == max) return true;
    uint32_t from_driver = 0;
    const bool ok = device_->read_queued(block + from_ahead, max - from_ahead, &from_driver);
    *got += from_driver;
    return ok;
}

bool SerialPort::wait_queued(uint32_t want, uint64_t deadline_us, uint32_t* queued) {
    uint64_t stalled_us = 0;  // pause while the driver shows bytes that no read delivers
    for (;;) {
        uint32_t in_driver = 0;
        if (!device_->clear_errors(&in_driver)) in_driver = 0;
        *queued = ahead_count_ + in_driver;
        if (*queued >= want) return true;
        const uint64_t now = now_us();
        if (now >= deadline_us) return false;
        const uint64_t remaining = deadline_us - now;

        uint32_t got = 0;
        if (in_driver > 0) {
            // Take what is there (less than `want`, so it fits), so that the readiness wait
            // below waits for more.
            const uint32_t room = static_cast<uint32_t>(ahead_.size()) - ahead_count_;
            device_->read_queued(ahead_.data() + ahead_count_, std::min(in_driver, room), &got);
            ahead_count_ += got;
            if (got == 0) {
                // A driver at fault: look again with growing pauses instead of spinning.
                stalled_us = std::clamp<uint64_t>(stalled_us * 2, 100, kStalledPollCapUs);
                clock().sleep_us(std::min(stalled_us, remaining));
                continue;
            }
            stalled_us = 0;
        }
        // Bytes are coming: let more gather, then wake on arrivals. The last byte is always
        // waited on (the bytes seen came some time before this look, so a sleep for all of the
        // rest would end after it).
        const uint64_t rest_us = wire_time_us(want - ahead_count_ - 1);
        if (got > 0 && rest_us > kArrivalMarginUs) {
            clock().sleep_us(std::min({rest_us - kArrivalMarginUs, kGatherCapUs, remaining}));
            continue;
        }
        device_->wait_input(remaining);
    }
}

bool SerialPort::discard_input(uint16_t timeout_ms) {
    const bool read_ahead = ahead_count_ > 0;
    ahead_count_ = 0;
    uint32_t queued = 0;
    if (!device_->clear_errors(&queued)) queued = 0;
    if (queued == 0 && !read_ahead && input_settled_) return true;
    // The line may still be sending (the tail of an aborted transfer, a reply given up on; an
    // empty queue only says that no byte is there at this instant): drop bytes until none has
    // come for a latency-timer period. A line that does not fall quiet within the caller's
    // timeout fails the exchange instead of being drained for ever.
    const uint64_t start = now_us();
    const uint64_t deadline = start + std::max<uint64_t>(timeout_ms * 1000ull, kQuietLineUs);
    uint64_t last_input = start;
    std::array<uint8_t, kDiscardChunk> scratch;
    for (;;) {
        bool dropped = false;
        while (queued > 0) {
            uint32_t got = 0;
            if (!device_->read_queued(scratch.data(), std::min<uint32_t>(queued, kDiscardChunk),
                                      &got)) {
                return false;
            }
            if (got == 0) {
                // Shown as queued yet nothing read (a driver at fault): the bound still ends it.
                clock().sleep_us(kStalledPollCapUs);
                break;
            }
            dropped = true;
            if (!device_->clear_errors(&queued)) queued = 0;
        }
        const uint64_t now = now_us();
        if (dropped) last_input = now;
        input_settled_ = now >= last_input + kQuietLineUs;
        if (input_settled_) return true;
        if (now >= deadline) return false;
        device_->wait_input(std::min(last_input + kQuietLineUs, deadline) - now);
        if (!device_->clear_errors(&queued)) queued = 0;
    }
}

bool SerialPort::write(const uint8_t* block, uint32_t* length, uint16_t timeout_ms) {
    if (!device_) return false;
    platform::SerialTimeouts timeouts;
    platform::SerialSettings settings;
    if (!device_->get_timeouts(&timeouts) || !device_->get_settings(&settings)) return false;
    uint32_t rate = bytes_per_second(settings.baud_rate);
    if (rate == 0) return false;

    if (!discard_input(timeout_ms)) {
        *length = 0;
        return false;
    }

    timeouts.write_multiplier = 1000 / rate + 1;
    timeouts.write_constant = timeout_ms;
    device_->set_timeouts(timeouts);
    uint32_t queued = 0;
    device_->clear_errors(&queued);

    uint32_t written = 0;
    const bool ok = device_->write(block, *length, &written);
    if (trace::enabled()) {
        trace::frame(trace_link_, name_, trace::Direction::ToModule, block, *length, written, ok);
    }
    *length = ok ? written : 0;
    return ok;
}

bool SerialPort::receive(uint8_t* block, uint32_t* received, uint32_t target, uint32_t capacity,
                         uint64_t deadline_us) {
    // Drained in steps as the bytes arrive: a driver's input queue may be smaller than the block.
    while (*received < target) {
        uint32_t queued = 0;
        if (!wait_queued(std::min(target - *received, kReadAheadSize), deadline_us, &queued)) {
            return false;
        }
        uint32_t got = 0;
        if (!read_queued(block + *received, std::min(queued, capacity - *received), &got)) {
            return false;
        }
        *received += got;
        if (*received >= capacity) break;
        if (got == 0) {
            // Shown as queued yet nothing read (a driver at fault): the deadline still ends it.
            const uint64_t now = now_us();
            if (now >= deadline_us) return false;
            clock().sleep_us(std::min<uint64_t>(kStalledPollCapUs, deadline_us - now));
        }
    }
    return true;
}

bool SerialPort::read_reply(uint8_t* block, uint32_t* count, uint16_t timeout_ms,
                            ReplyLength reported) {
    const bool ok = receive_reply(block, count, timeout_ms, reported);
    input_settled_ = ok;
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

    // Header wait: ends polls x 20 ms after the request went out, or as soon as a header is here.
    const int polls = timeout_ms / 20 - 1;
    if (polls <= 0) return false;
    const uint64_t header_start = now_us();
    uint32_t queued = 0;
    const bool header = wait_queued(
        kHeaderThreshold, header_start + static_cast<uint64_t>(polls) * kHeaderPollUs, &queued);
    if (trace::enabled()) {
        trace::wait(trace_link_, name_, trace::Wait::Header, polls, kHeaderThreshold, queued,
                    now_us() - header_start, header);
    }
    if (!header) return false;
    uint32_t first = 0;
    if (!read_queued(block, std::min(capacity, queued), &first) || first < kHeaderSize) {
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
    // Rest wait: five polls, each the transfer time of the missing bytes plus 1 ms (in single
    // precision truncated to whole milliseconds), but never shorter than one timer tick or
    // latency-timer period; the reply is taken the moment its last byte is here.
    const uint32_t missing = expected - first;
    const float wait_ms = static_cast<float>(missing) / static_cast<float>(rate) * 1000.0f + 1.0f;
    const uint64_t rest_poll_us =
        std::max(kShortestRestPollUs, static_cast<uint64_t>(wait_ms) * 1000u);
    const uint64_t deadline = now_us() + kRestWaitTries * rest_poll_us;
    uint32_t received = first;
    const trace::WaitScope rest_trace(trace_link_, name_, trace::Wait::Rest, first,
                                      std::min(expected, capacity), received);
    return receive(block, &received, expected, capacity, deadline);
}

bool SerialPort::read_block(uint8_t* block, uint32_t* count) {
    if (!device_) return false;
    platform::SerialSettings settings;
    if (!device_->get_settings(&settings)) return false;
    const uint32_t wanted = *count;
    const uint64_t start = now_us();
    uint32_t received = 0;
    const bool whole = receive_block(block, wanted, settings.baud_rate, &received);
    input_settled_ = whole;
    if (trace::enabled()) {
        trace::block(trace_link_, name_, block, wanted, received, now_us() - start, whole);
    }
    *count = whole ? received : 0;
    return whole;
}

bool SerialPort::receive_block(uint8_t* block, uint32_t wanted, uint32_t baud_rate,
                               uint32_t* received) {
    // The block ends the moment its last byte is here; the budget only bounds a block that stalls.
    const uint64_t deadline = now_us() + block_read_budget_us(baud_rate, wanted);
    if (receive(block, received, wanted, wanted, deadline)) return true;
    // What came stays in the block, as a read of each poll would have left it.
    uint32_t got = 0;
    const uint32_t queued = queued_bytes();
    if (queued > 0) read_queued(block + *received, std::min(queued, wanted - *received), &got);
    *received += got;
    return *received >= wanted;
}

}  // namespace vorlix
