// FlexUSB: caller-held USB disk devices, found through the candidate walk of the USB disk link
// with the caller's probe command and accept callback.
#include "link/library_state.h"
#include "link/scsi_commands.h"
#include "vorlix/flex.h"

using namespace vorlix;

namespace {

VORLIX_HANDLE to_handle(uintptr_t h) { return reinterpret_cast<VORLIX_HANDLE>(h); }
uintptr_t from_handle(VORLIX_HANDLE h) { return reinterpret_cast<uintptr_t>(h); }

bool linked(VORLIX_HANDLE device) { return is_device_handle(from_handle(device)); }

int status_transfer(VORLIX_HANDLE device, uint8_t command, platform::ScsiDirection direction,
                    uint8_t* buffer, uint32_t length) {
    if (!linked(device)) return FLEXUSB_STATUS_INVALID_HANDLE;
    // No block to move the bytes through: a request that could only fail or fault on the device.
    if (buffer == nullptr && length != 0) return FLEXUSB_STATUS_FAILED;
    const LinkGuard guard;  // transfers run one at a time, as on the main link
    return scsi::transfer(from_handle(device), command, direction, buffer, &length,
                          scsi::kProbeTimeoutS)
                   .ok()
               ? FLEXUSB_STATUS_OK
               : FLEXUSB_STATUS_FAILED;
}

// Shows `candidate` in the record while it is probed and asked about; the record keeps it only
// when `accept` takes the reply (returns 0).
template <class Accept>
bool probe_accepts(FlexUSBProbe* probe, uintptr_t candidate, Accept&& accept) {
    probe->device = to_handle(candidate);
    uint8_t reply[scsi::kProbeLength] = {};
    if (scsi::probe(candidate, probe->probe_command, reply) && accept(reply) == 0) return true;
    probe->device = VORLIX_INVALID_HANDLE;
    return false;
}

// The argument forms: the record open run on a record built from the arguments, the device it
// ends with handed back.
int open_with_arguments(VORLIX_HANDLE* device, FlexUSBProbe probe, void* user_data,
                        uint8_t probe_command, int (*open)(FlexUSBProbe*)) {
    probe.device = device != nullptr ? *device : VORLIX_INVALID_HANDLE;
    probe.user_data = user_data;
    probe.probe_command = probe_command;
    const int result = open(&probe);
    if (device != nullptr) *device = probe.device;
    return result;
}

}  // namespace

VORLIX_API int FlexUSBDeviceOpen_C(FlexUSBProbe* probe) {
    if (probe == nullptr || probe->accept.on_reply == nullptr) return 0;
    // Held over the accept callback too: it may call back into the library on this thread.
    const LinkGuard guard;
    LinkErrors& errors = state().errors;
    scsi::WalkEnd end = scsi::walk_candidates([&](uintptr_t candidate) {
        const bool accepted = probe_accepts(probe, candidate, [&](const uint8_t* reply) {
            return probe->accept.on_reply(reply, probe->user_data);
        });
        return accepted ? scsi::Offer::Stop : scsi::Offer::Reject;
    });
    if (end == scsi::WalkEnd::Stopped) {
        errors.set(link_error::kNone, 0);
        return 1;
    }
    errors.set(link_error::kNoDevice, 0);
    return 0;
}

VORLIX_API int FlexUSBDeviceOpen_CS(VORLIX_HANDLE* device, FlexUSBAcceptReply accept,
                                    void* user_data, uint8_t probe_command) {
    FlexUSBProbe probe{};
    probe.accept.on_reply = accept;
    return open_with_arguments(device, probe, user_data, probe_command, FlexUSBDeviceOpen_C);
}

VORLIX_API int FlexUSBDeviceOpenList(FlexUSBProbe* probe) {
    if (probe == nullptr || probe->accept.on_device == nullptr) return 0;
    // Held over the accept callback too: it may call back into the library on this thread.
    const LinkGuard guard;
    LinkErrors& errors = state().errors;
    uint32_t accepted = 0;
    scsi::WalkEnd end = scsi::walk_candidates([&](uintptr_t candidate) {
        if (!probe_accepts(probe, candidate, [&](const uint8_t* reply) {
                return probe->accept.on_device(to_handle(candidate), reply, probe->user_data);
            })) {
            return scsi::Offer::Reject;
        }
        errors.set(link_error::kNone, 0);
        ++accepted;
        return scsi::Offer::Keep;  // the callback owns it now
    });
    if (end == scsi::WalkEnd::Exhausted && accepted > 0) {
        errors.set(link_error::kNone, 0);
        return 1;
    }
    errors.set(link_error::kNoDevice, 0);
    return 0;
}

VORLIX_API int FlexUSBDeviceOpenList_CS(VORLIX_HANDLE* device, FlexUSBAcceptDevice accept,
                                        void* user_data, uint8_t probe_command) {
    FlexUSBProbe probe{};
    probe.accept.on_device = accept;
    return open_with_arguments(device, probe, user_data, probe_command, FlexUSBDeviceOpenList);
}

VORLIX_API void FlexUSBDeviceClose_CS(VORLIX_HANDLE* device) {
    if (device == nullptr || !linked(*device)) return;
    const LinkGuard guard;
    platform::current().scsi->close(from_handle(*device));
    *device = VORLIX_INVALID_HANDLE;
    state().errors.set(link_error::kNone, 0);
}

VORLIX_API void FlexUSBDeviceClose_C(VORLIX_HANDLE* device) { FlexUSBDeviceClose_CS(device); }

VORLIX_API int FlexUSBDeviceIsLinked(VORLIX_HANDLE device) { return linked(device) ? 1 : 0; }

VORLIX_API int FlexUSBGetStatus(VORLIX_HANDLE device, uint8_t command, uint8_t* buffer,
                                uint32_t length) {
    return status_transfer(device, command, platform::ScsiDirection::FromDevice, buffer, length);
}

VORLIX_API int FlexUSBSetStatus(VORLIX_HANDLE device, uint8_t command, const uint8_t* buffer,
                                uint32_t length) {
    // The transfer to the device only reads the buffer.
    return status_transfer(device, command, platform::ScsiDirection::ToDevice,
                           const_cast<uint8_t*>(buffer), length);
}
