// The simulated module: turns request frames into reply bytes. What a module does with a command
// lives here, not in the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorlix::sim {

using Bytes = std::vector<uint8_t>;

// Ways the simulated module can misbehave. They stay in force until cleared.
struct Faults {
    uint32_t reply_delay_ms = 0;  // wait before answering
    uint32_t split_at = 0;        // send the first N bytes, pause, then the rest (0: off)
    uint32_t split_pause_ms = 0;
    uint32_t truncate_to = 0;              // send only the first N bytes (0: off)
    bool bad_crc = false;                  // flip the CRC
    bool no_reply = false;                 // answer nothing
    std::optional<uint16_t> length_field;  // announce this data length instead of the real one
    uint32_t garbage_before = 0;           // bytes of noise before the marker
    uint32_t pace_baud = 0;                // send at this baud rate, 10 bits per byte (0: at once)
    uint32_t pace_in_baud = 0;             // take requests in no faster than this (0: at once)
    // A USB-serial adapter's latency timer: a reply goes out in packets of `latency_packet`
    // bytes; full packets at once, a last partial one held `latency_ms` first (0: off).
    uint32_t latency_ms = 0;
    uint32_t latency_packet = 62;
    // A module that keeps sending after its reply (the rest of an aborted transfer): this many
    // bytes of noise follow each reply, or, when endless, noise until the fault is cleared.
    uint32_t stream_bytes = 0;
    bool stream_endless = false;
    uint32_t stream_baud = 115200;  // the noise's pace, 10 bits per byte
};

struct Request {
    uint32_t device_address;
    uint32_t password;
    uint16_t command_code;
    Bytes data;
    Bytes frame;  // as received
};

struct Answer {
    uint16_t status = 0;
    Bytes payload;
};

// A handler whose answer goes out as raw bytes, with no reply frame (image uploads); nullopt
// leaves the request to the ordinary handler of its code.
using RawHandler = std::function<std::optional<Bytes>(const Request&)>;

// The fingerprint sensor of the simulated module: which virtual finger lies on it, the size of
// its redressed images, and what the last capture was.
struct ImageSensor {
    uint32_t finger = 1;
    uint32_t width = 256;
    uint32_t height = 288;
    bool raw_capture = false;         // the last capture was raw: uploads send the raw layout
    uint32_t download_announced = 0;  // byte count of the last download request
    uint32_t location = 0;
    uint32_t location_xsys = 0;
};

// A handler gets the request and returns the reply's status and payload.
using Handler = std::function<Answer(const Request&)>;

class Module {
  public:
    Module();
    // Back to the state at start: no faults, no fixed answers, no recorded requests. A reply
    // still on its way (delayed or split) is abandoned.
    void reset();
    // Changes at every reset.
    uint64_t generation() const { return generation_; }

    // Answer for one well-formed request frame (already CRC-checked); empty means no reply.
    Bytes handle(const Request& request);

    void set_handler(uint16_t command_code, Handler handler);
    void set_raw_handler(uint16_t command_code, RawHandler handler);
    // The handler of a code, or none: lets a behaviour share a code with one installed before it.
    Handler handler(uint16_t command_code) const;
    // A fixed answer for a code (tests and the control channel).
    void set_answer(uint16_t command_code, Answer answer);

    Faults faults() const;
    void set_faults(const Faults& faults);

    std::vector<Request> requests() const;
    void clear_requests();

    // A behaviour installed on top of the defaults: run now and again after every reset.
    void add_behaviour(std::function<void(Module&)> install);
    // A control word of a behaviour ("finger ..."): gets the rest of the line.
    using ControlHandler = std::function<bool(std::istream& rest, std::string* error)>;
    void add_control(const std::string& word, ControlHandler handler);
    // The handler of a control word, or none.
    ControlHandler control(const std::string& word) const;
    ImageSensor image_sensor() const;
    void set_image_sensor(const ImageSensor& sensor);

  private:
    void install_defaults();

    mutable std::mutex mutex_;
    std::atomic<uint64_t> generation_{0};
    std::map<uint16_t, Handler> handlers_;
    std::map<uint16_t, RawHandler> raw_handlers_;
    Faults faults_;
    ImageSensor sensor_;
    std::vector<Request> requests_;
    std::vector<std::function<void(Module&)>> behaviours_;
    std::map<std::string, ControlHandler> controls_;
};

// Parses request frames out of a byte stream; noise before a marker and frames with a wrong
// CRC are dropped, as a module does.
class FrameParser {
  public:
    void feed(const uint8_t* data, size_t length);
    std::optional<Request> next();

  private:
    Bytes pending_;
};

}  // namespace vorlix::sim
