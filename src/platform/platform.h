// The seam between the portable core and the operating system. Only src/platform/ includes OS
// headers; the core reaches the OS through these interfaces. The shipped libraries use the real
// backend; tests linked against the static core may install another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::platform {

// Monotonic time and sleeping, in microseconds.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual uint64_t now_us() = 0;
    virtual void sleep_us(uint64_t us) = 0;
};

enum class StopBits : uint8_t { One, OneAndHalf, Two };
enum class Parity : uint8_t { None, Odd, Even, Mark, Space };

struct SerialSettings {
    uint32_t baud_rate = 0;
    uint8_t data_bits = 8;
    StopBits stop_bits = StopBits::One;
    Parity parity = Parity::None;
    bool binary = true;
    bool parity_check = false;
};

// Comm time-outs in the Windows sense: read interval, read multiplier and constant, write
// multiplier and constant, all in milliseconds.
struct SerialTimeouts {
    uint32_t read_interval = 0;
    uint32_t read_multiplier = 0;
    uint32_t read_constant = 0;
    uint32_t write_multiplier = 0;
    uint32_t write_constant = 0;
};

// How a port's readiness wait wakes: chosen once when the port opens.
enum class WaitKind : uint8_t {
    Readiness,            // the system's own readiness wait on the port (POSIX poll)
    DriverNotification,   // the driver signals an arrival (overlapped WaitCommEvent)
    HighResolutionTimer,  // short polls on a high-resolution waitable timer
    TimerPeriod,          // 1 ms polls with the system timer period raised for the wait
};
const char* wait_kind_name(WaitKind kind);

// One open serial port.
class SerialDevice {
  public:
    virtual ~SerialDevice() = default;
    virtual bool set_queue_sizes(uint32_t input, uint32_t output) = 0;
    virtual bool get_timeouts(SerialTimeouts* out) = 0;
    virtual bool set_timeouts(const SerialTimeouts& timeouts) = 0;
    virtual bool get_settings(SerialSettings* out) = 0;
    virtual bool set_settings(const SerialSettings& settings) = 0;
    // Clears the port's error state and reports how many bytes wait in the input queue.
    virtual bool clear_errors(uint32_t* queued) = 0;
    // Reads at most `max` of the bytes already queued; never waits for more.
    virtual bool read_queued(uint8_t* block, uint32_t max, uint32_t* got) = 0;
    // Writes the block, bounded by the write time-outs; a short write is reported, not an error.
    virtual bool write(const uint8_t* block, uint32_t length, uint32_t* written) = 0;
    // Returns once input is queued or `timeout_us` has passed, whichever comes first. A backend
    // without a readiness wait may simply sleep in short steps.
    virtual void wait_input(uint64_t timeout_us) = 0;
    // How wait_input wakes on this port.
    virtual WaitKind wait_kind() const { return WaitKind::Readiness; }
    // Closes the port (and its events); true when the last handle closed reported success.
    virtual bool close() = 0;
};

class SerialSystem {
  public:
    virtual ~SerialSystem() = default;
    // Opens a port by device name ("COM5", "\\.\COM12", or on POSIX also a path); null on failure.
    virtual std::unique_ptr<SerialDevice> open(const std::string& device_name) = 0;
    // Whether the port "COMn" exists (the system knows a default configuration for it).
    virtual bool port_exists(uint32_t number) = 0;
};

// --- TCP connections, for serial ports reached over the network ---

// One connected TCP stream. Never blocks except where a wait is asked for.
class StreamSocket {
  public:
    virtual ~StreamSocket() = default;
    // Bytes the system holds for reading; false when the connection is gone.
    virtual bool available(uint32_t* count) = 0;
    // Reads at most `max` bytes without waiting (`got` 0: nothing there); false when the peer
    // closed the connection or it failed.
    virtual bool receive(uint8_t* block, uint32_t max, uint32_t* got) = 0;
    // Sends the block, waiting for room at most `timeout_ms` in all; a short send is reported in
    // `sent`, false only when the connection failed.
    virtual bool send(const uint8_t* block, uint32_t length, uint32_t timeout_ms,
                      uint32_t* sent) = 0;
    // Returns once the stream is readable (data, end or error) or `timeout_us` has passed;
    // true when readable.
    virtual bool wait_readable(uint64_t timeout_us) = 0;
    virtual bool close() = 0;
};

class SocketSystem {
  public:
    virtual ~SocketSystem() = default;
    // Connects to `host` (a name or a numeric address) and `port`, giving up after
    // `timeout_ms`; null on failure.
    virtual std::unique_ptr<StreamSocket> connect(const std::string& host, uint16_t port,
                                                  uint32_t timeout_ms) = 0;
};

// The system's TCP connections (BSD sockets or Winsock).
SocketSystem& native_sockets();

class HostServices {
  public:
    virtual ~HostServices() = default;
    // Shows a modal message (UTF-8 text) to the user.
    virtual void message_box(const std::string& text) = 0;
    // Full path of the host executable, with the platform's folder separator.
    virtual std::string executable_path() = 0;
    virtual char folder_separator() = 0;
};

// --- SCSI pass-through to disk-class devices ---

// A device handle as the library holds it: pointer-sized (a Windows HANDLE, or a file descriptor),
// all bits set when invalid.
using DeviceHandle = uintptr_t;
constexpr DeviceHandle kInvalidDeviceHandle = ~static_cast<DeviceHandle>(0);

// Drive types in the Windows sense (GetDriveTypeA).
namespace drive_type {
constexpr uint32_t kNoRoot = 1;
constexpr uint32_t kRemovable = 2;
constexpr uint32_t kFixed = 3;
constexpr uint32_t kCdRom = 5;
}  // namespace drive_type

// One drive of the letter pass: its root ("E:"; on POSIX the block device name), its type and
// the device path that opens it.
struct DriveCandidate {
    std::string root;
    uint32_t type = drive_type::kNoRoot;
    std::string device_path;
};

enum class ScsiDirection : uint8_t { ToDevice, FromDevice };

// Alignment of every data block the library itself hands to the pass-through: the adapters'
// alignment masks ask for at most this.
constexpr size_t kTransferAlignment = 16;

// The system's code for a handle that is no device (Windows ERROR_INVALID_HANDLE, POSIX EBADF).
#if defined(_WIN32)
constexpr uint32_t kBadHandleError = 6;
#else
constexpr uint32_t kBadHandleError = 9;
#endif

constexpr size_t kCdbLength = 10;

// One request with a 10-byte command block and a data phase in one direction.
struct ScsiRequest {
    std::array<uint8_t, kCdbLength> cdb{};
    ScsiDirection direction = ScsiDirection::FromDevice;
    uint8_t* data = nullptr;       // written only for FromDevice
    uint32_t transfer_length = 0;  // in: bytes of the data phase; out: bytes moved, as reported
    uint32_t timeout_s = 0;
};

// The class of a failed request, which the link acts on; `code` is the system's own error code
// (Windows: GetLastError; POSIX: errno). Windows' 55, 1167 and 433 are DeviceGone, its 121
// TimedOut.
enum class ScsiFailure : uint8_t { None, DeviceGone, TimedOut, Other };

struct ScsiResult {
    ScsiFailure failure = ScsiFailure::None;
    uint32_t code = 0;
    bool ok() const { return failure == ScsiFailure::None; }
};

// The present disk-class device interfaces, by rising index. Destroying the object releases the
// system's list.
class DiskInterfaceList {
  public:
    virtual ~DiskInterfaceList() = default;
    enum class Step { Path, End, DetailFailed };
    // Path: `device_path` holds the next interface's path. End: no more items (or the
    // enumeration failed). DetailFailed: an interface's detail record could not be fetched.
    virtual Step next(std::string* device_path) = 0;
};

class ScsiSystem {
  public:
    virtual ~ScsiSystem() = default;
    // The drives of the letter pass, letters C to Z in order.
    virtual std::vector<DriveCandidate> drives() = 0;
    // The present disk interfaces; null when the system returns no list.
    virtual std::unique_ptr<DiskInterfaceList> disk_interfaces() = 0;
    // Opens a device for reading and writing, shared, existing only; invalid on failure.
    virtual DeviceHandle open(const std::string& device_path) = 0;
    virtual void close(DeviceHandle handle) = 0;
    virtual ScsiResult pass_through(DeviceHandle handle, ScsiRequest& request) = 0;
};

struct Platform {
    Clock* clock;
    SerialSystem* serial;
    HostServices* host;
    ScsiSystem* scsi;
};

// The platform in use: the real backend unless a test installed another.
Platform& current();
// The real backend of this build.
Platform& native();
// Installs `replacement` (pass native() to restore). Test hook, not exported.
void install(const Platform& replacement);

// The value of the process's environment variable `name`, empty when it is unset. Read from the
// process itself each time, so a value the host set after start-up is seen.
std::string environment_variable(const char* name);

}  // namespace vorlix::platform
