// One serial port: the write, the reply read and the block read of the serial link, written once.
// The main link holds one instance; caller-held port objects are further instances.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "trace.h"

namespace vorlix {

struct SerialConfig {
    uint32_t baud_rate;
    uint8_t data_bits;
    uint8_t stop_bits_code;  // 0 one, 1 one and a half, 2 two, other: keep
    uint8_t parity_code;     // 0 none, 1 even, 2 odd, other: keep
};

// What an open does when the port opened but its settings were refused.
enum class SettingsFailure { KeepOpen, Close };

// What the reply read reports as the packet's length.
enum class ReplyLength {
    // The announced length, cut at the capacity: the exchange then checks what it holds.
    WithinCapacity,
    // Always the announced length; a packet that cannot fit the capacity is a failure.
    Announced,
};

// Lowest baud rate the wait formulas can work with (they divide by a tenth of it).
constexpr uint32_t kMinBaudRate = 10;

class SerialPort {
  public:
    // Reads the port number after the first three characters of "COMn" (leading digits only).
    static uint32_t port_number(const char* port_name);
    // "COMn" below 10, "\\.\COMn" from 10 on.
    static std::string device_name(uint32_t number);
    // Polls of the block read (100 ms each) for a baud rate.
    static uint32_t block_read_polls(uint32_t baud_rate);
    // How long the block read waits for `bytes` at `baud_rate`: the poll table, or the bytes' wire
    // time with a quarter to spare, whichever is longer.
    static uint64_t block_read_budget_us(uint32_t baud_rate, uint32_t bytes);
    // Minimum number of queued bytes that ends the header wait.
    static constexpr uint32_t kHeaderThreshold = 17;

    // Opens and configures `device_name`; an open port is closed first.
    bool open(const std::string& device_name, const SerialConfig& config, SettingsFailure policy);
    // Closes the port; true when the last handle closed reported success, false if none was open.
    bool close();
    bool is_open() const { return device_ != nullptr; }
    // How the open port's readiness wait wakes (chosen by the platform when it opened).
    platform::WaitKind wait_kind() const {
        return device_ ? device_->wait_kind() : platform::WaitKind::Readiness;
    }

    // Drops all input left from earlier exchanges, then sends the block; `length` becomes the bytes
    // written (0 on a write error, or when the input does not stop within the timeout).
    bool write(const uint8_t* block, uint32_t* length, uint16_t timeout_ms);
    // Receives one packet: `count` holds the capacity on entry and the length the packet's header
    // announces on return (by default never more than the capacity). Nothing is ever written
    // beyond the capacity.
    bool read_reply(uint8_t* block, uint32_t* count, uint16_t timeout_ms,
                    ReplyLength reported = ReplyLength::WithinCapacity);
    // Receives exactly `count` bytes within the poll budget of the baud rate.
    bool read_block(uint8_t* block, uint32_t* count);

    // How the protocol trace names this port's link.
    void set_trace_link(trace::Link link) { trace_link_ = link; }

    // Most bytes one wait of the reply read asks for: a long reply is drained in such steps, as a
    // driver's input queue may be smaller than the reply (a POSIX tty holds 4 KiB).
    static constexpr uint32_t kReadAheadSize = 2048;

  private:
    bool receive_reply(uint8_t* block, uint32_t* count, uint16_t timeout_ms, ReplyLength reported);
    bool receive_block(uint8_t* block, uint32_t wanted, uint32_t baud_rate, uint32_t* received);
    // Waits until at least `want` (at most kReadAheadSize) bytes are queued or `deadline_us`
    // passes; true when they are.
    bool wait_queued(uint32_t want, uint64_t deadline_us, uint32_t* queued);
    // Bytes queued for us: those read ahead while waiting, then the driver's.
    uint32_t queued_bytes();
    // Reads up to `max` queued bytes, those read ahead first; never waits.
    bool read_queued(uint8_t* block, uint32_t max, uint32_t* got);
    // Moves bytes into `block` from offset `*received` as they arrive, until `*received` reaches
    // `target`, never writing at or past `capacity`; false when `deadline_us` passes first.
    bool receive(uint8_t* block, uint32_t* received, uint32_t target, uint32_t capacity,
                 uint64_t deadline_us);
    // Drops every byte already queued and waits for the line to fall quiet, within the timeout.
    bool discard_input(uint16_t timeout_ms);
    uint64_t wire_time_us(uint32_t bytes) const;

    std::unique_ptr<platform::SerialDevice> device_;
    uint32_t baud_rate_ = 0;
    std::string name_;  // the device name it was opened with
    trace::Link trace_link_ = trace::Link::Serial;
    // A wait takes what the driver has queued, so that the port's readiness wait returns when
    // more arrives (queued bytes keep a port readable). They are handed out before the driver's
    // and count as queued, so the reads see the same stream as without them.
    std::array<uint8_t, kReadAheadSize> ahead_{};
    uint32_t ahead_count_ = 0;
    // The last receive ended whole: unless bytes are queued, no input of an earlier exchange is
    // on its way, and the next request needs no wait for the line to fall quiet.
    bool input_settled_ = true;
};

}  // namespace vorlix
