// One serial port: the write, the reply read and the block read of the serial link, written once.
// The main link holds one instance; caller-held port objects are further instances.
#pragma once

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
    // Minimum number of queued bytes that ends the header wait.
    static constexpr uint32_t kHeaderThreshold = 17;

    // Opens and configures `device_name`; an open port is closed first.
    bool open(const std::string& device_name, const SerialConfig& config, SettingsFailure policy);
    // Closes the port; true when the last handle closed reported success, false if none was open.
    bool close();
    bool is_open() const { return device_ != nullptr; }

    // Sends the block; `length` becomes the bytes written (0 on a write error).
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

  private:
    bool receive_reply(uint8_t* block, uint32_t* count, uint16_t timeout_ms, ReplyLength reported);
    // Waits until at least `want` bytes are queued or `deadline_us` passes; true when they are.
    bool wait_queued(uint32_t want, uint64_t deadline_us, uint32_t* queued);
    uint64_t wire_time_us(uint32_t bytes) const;

    std::unique_ptr<platform::SerialDevice> device_;
    uint32_t baud_rate_ = 0;
    std::string name_;  // the device name it was opened with
    trace::Link trace_link_ = trace::Link::Serial;
};

}  // namespace vorlix
