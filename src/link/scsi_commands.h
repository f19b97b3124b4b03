// The vendor SCSI commands of USB disk-class modules, written once for the main USB disk link
// and for caller-held FlexUSB devices: the pass-through request, the time-out rule, command read
// and write, the identification inquiry, the last errors of a failure, and the candidate walk.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "platform/platform.h"

namespace vorlix {

// Last link error and last system error, left for GetLastCommErr / GetLastCommSystemErr.
struct LinkErrors {
    uint32_t link = 0;
    uint32_t system = 0;
    void set(uint32_t link_error, uint32_t system_error) {
        link = link_error;
        system = system_error;
    }
};

namespace link_error {
constexpr uint32_t kNone = 0;
constexpr uint32_t kWriteFailed = 1;
constexpr uint32_t kNoDevice = 2;
constexpr uint32_t kTimedOut = 4;
}  // namespace link_error

constexpr uintptr_t kInvalidHandle = platform::kInvalidDeviceHandle;

// Whether a handle can stand for a device: neither invalid nor 0. Handle 0 is "not linked" on
// every platform (on POSIX it would be standard input): never used for I/O, never closed.
constexpr bool is_device_handle(uintptr_t handle) {
    return handle != 0 && handle != kInvalidHandle;
}

namespace scsi {

using platform::DeviceHandle;
using platform::ScsiResult;

constexpr uint8_t kReadCommand = 0x85;
constexpr uint8_t kWriteCommand = 0x86;
constexpr uint8_t kIdentifyCommand = 0x87;
constexpr uint8_t kIdentity0 = 0x55;  // 'U'
constexpr uint8_t kIdentity1 = 0x33;  // '3'
// Probes, the identification inquiry and status transfers always get 2 seconds.
constexpr uint32_t kProbeTimeoutS = 2;
constexpr uint32_t kProbeLength = 2;

// Seconds a request may take for a link time-out in milliseconds: whole seconds of at least
// 1000 ms, and never below 2.
uint32_t timeout_seconds(uint16_t timeout_ms);

// One request with `command` and nine zero bytes; `length` in: bytes of the data phase, out: the
// bytes the request reported moved (never more than asked). A handle that is no device fails at
// once, nothing sent.
ScsiResult transfer(DeviceHandle handle, uint8_t command, platform::ScsiDirection direction,
                    uint8_t* data, uint32_t* length, uint32_t timeout_s);

// Command read: `count` in: bytes wanted, out: bytes received (at most those wanted). A 1-byte
// read is asked of the module as 2 bytes; only the first lands in `block`.
ScsiResult command_read(DeviceHandle handle, uint8_t* block, uint32_t* count, uint16_t timeout_ms);
// Command write of `length` bytes.
ScsiResult command_write(DeviceHandle handle, const uint8_t* block, uint32_t length,
                         uint16_t timeout_ms);

// Two bytes from the device for `command`, in 2 seconds; false when the request failed.
bool probe(DeviceHandle handle, uint8_t command, uint8_t reply[kProbeLength]);
// Whether the device answers the identification inquiry with 55 33.
bool identify(DeviceHandle handle);

enum class Direction { Read, Write };
// Last errors after a request: 0/0 on success, 2/0 device gone, 4/0 time-out; another code is
// 1/code for a write and code/code for a read.
void record(LinkErrors& errors, const ScsiResult& result, Direction direction);

// What the caller of the walk does with an opened candidate.
enum class Offer {
    Reject,  // the walk closes it and goes on
    Keep,    // the caller keeps it open; the walk goes on
    Stop,    // the caller keeps it open; the walk ends
};
enum class WalkEnd {
    Stopped,    // a candidate ended the walk
    Exhausted,  // every candidate was offered
    Broken,     // the disk-interface list or an interface's detail could not be obtained
};

// The caller's answer to each candidate, called in place: nothing is copied or allocated to
// hold it, and it must outlive the walk (a lambda in the call does).
class OfferCall {
  public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, OfferCall>)
        OfferCall(F&& offer)  // NOLINT: converts from any callable
        : callable_(const_cast<void*>(static_cast<const void*>(std::addressof(offer)))),
          call_([](void* callable, DeviceHandle handle) {
              return (*static_cast<std::remove_reference_t<F>*>(callable))(handle);
          }) {}
    Offer operator()(DeviceHandle handle) const { return call_(callable_, handle); }

  private:
    void* callable_;
    Offer (*call_)(void*, DeviceHandle);
};

// Offers every candidate device, opened, in order: the removable and CD-ROM drives of the letter
// pass, then every present disk interface. Candidates that cannot be opened are skipped. A
// device can be offered twice, once by letter and once by interface. A walk that runs out of
// memory for the device lists ends as Broken.
WalkEnd walk_candidates(OfferCall offer);

}  // namespace scsi
}  // namespace vorlix
