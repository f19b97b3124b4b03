/*
 * Talks to USB disk devices through SCSI pass-through requests and walks the drives and disk
 * interfaces that might be such devices. Reads, writes and probes all go through one transfer
 * function, which refuses a bad handle, runs the request and reports the bytes moved. Failures
 * travel back as result values, which a separate step turns into the link's error codes. The walk
 * opens one candidate at a time and lets a callback decide what becomes of the handle.
 */
#include "scsi_commands.h"

#include <algorithm>

#include "no_throw.h"
#include "trace.h"

namespace vorlix::scsi {

using platform::ScsiDirection;
using platform::ScsiFailure;

uint32_t timeout_seconds(uint16_t timeout_ms) {
    // Whole seconds, rounded down, with a floor of 2: 500 ms and 1999 ms both give 2, 2999 ms
    // gives 2, and 65535 ms gives 65.
    uint32_t seconds = std::max<uint32_t>(timeout_ms, 1000) / 1000;
    return seconds <= 1 ? 2 : seconds;
}

ScsiResult transfer(DeviceHandle handle, uint8_t command, ScsiDirection direction, uint8_t* data,
                    uint32_t* length, uint32_t timeout_s) {
    // Ends before any system call or trace line, with a length of 0 so that no caller takes its
    // block for filled.
    if (!is_device_handle(handle)) {
        *length = 0;
        return {ScsiFailure::Other, platform::kBadHandleError};
    }
    platform::ScsiRequest request;
    request.cdb[0] = command;
    request.direction = direction;
    request.data = data;
    request.transfer_length = *length;
    request.timeout_s = timeout_s;
    const uint64_t start = trace::enabled() ? trace::now_us() : 0;
    ScsiResult result = platform::current().scsi->pass_through(handle, request);
    // Kept for the trace, since the next statement replaces the length with the bytes moved. That
    // count is capped at the request: 512 asked and 36 reported give 36, while 600 reported would
    // give 512.
    const uint32_t requested = *length;
    *length = std::min(request.transfer_length, *length);
    if (trace::enabled()) {
        trace::scsi(handle, command, direction, requested, *length, trace::now_us() - start, result,
                    data);
    }
    return result;
}

namespace {

// The frame line of a command read or write, after its SCSI line.
void trace_block(DeviceHandle handle, trace::Direction direction, const uint8_t* block,
                 uint32_t count, uint32_t moved, const ScsiResult& result) {
    trace::frame(trace::Link::UsbDisk, trace::handle_text(handle), direction, block, count, moved,
                 result.ok());
}

}  // namespace

// `count` is the number of bytes wanted on entry and the number received on return. Only a request
// for exactly one byte takes the detour through a local pair.
ScsiResult command_read(DeviceHandle handle, uint8_t* block, uint32_t* count, uint16_t timeout_ms) {
    const uint32_t wanted = *count;
    const uint32_t seconds = timeout_seconds(timeout_ms);
    if (wanted != 1) {
        ScsiResult result =
            transfer(handle, kReadCommand, ScsiDirection::FromDevice, block, count, seconds);
        if (trace::enabled()) {
            trace_block(handle, trace::Direction::FromModule, block, *count, *count, result);
        }
        return result;
    }
    // Modules are asked for at least 2 bytes; the caller's block need only hold the one wanted.
    alignas(platform::kTransferAlignment) uint8_t pair[2] = {};
    uint32_t length = sizeof pair;
    ScsiResult result =
        transfer(handle, kReadCommand, ScsiDirection::FromDevice, pair, &length, seconds);
    *count = std::min(length, wanted);
    // Both bytes of the pair may arrive, but the caller gets one and a count of 1. If nothing
    // arrived, the count is 0 and the block is left alone.
    if (*count != 0) block[0] = pair[0];
    if (trace::enabled()) {
        trace_block(handle, trace::Direction::FromModule, block, *count, *count, result);
    }
    return result;
}

// `length` is a copy, so the number of bytes moved reaches only the trace; the caller learns the
// outcome from the result.
ScsiResult command_write(DeviceHandle handle, const uint8_t* block, uint32_t length,
                         uint16_t timeout_ms) {
    // The request only reads a ToDevice buffer.
    const uint32_t requested = length;
    ScsiResult result = transfer(handle, kWriteCommand, ScsiDirection::ToDevice,
                                 const_cast<uint8_t*>(block), &length, timeout_seconds(timeout_ms));
    if (trace::enabled()) {
        trace_block(handle, trace::Direction::ToModule, block, requested, length, result);
    }
    return result;
}

// `reply` is a plain pointer despite its array form, so the caller must provide kProbeLength
// bytes. Success means that the transfer succeeded, not that all bytes came.
bool probe(DeviceHandle handle, uint8_t command, uint8_t reply[kProbeLength]) {
    uint32_t length = kProbeLength;
    return transfer(handle, command, ScsiDirection::FromDevice, reply, &length, kProbeTimeoutS)
        .ok();
}

bool identify(DeviceHandle handle) {
    if (!is_device_handle(handle)) return false;
    // Zeroed so that bytes the device did not send have a known value when they are compared.
    alignas(platform::kTransferAlignment) uint8_t reply[kProbeLength] = {};
    return probe(handle, kIdentifyCommand, reply) && reply[0] == kIdentity0 &&
           reply[1] == kIdentity1;
}

// Success clears the error of an earlier command. A missing device and a timeout have link codes
// of their own and store 0 as the system code.
void record(LinkErrors& errors, const ScsiResult& result, Direction direction) {
    switch (result.failure) {
        case ScsiFailure::None:
            errors.set(link_error::kNone, 0);
            return;
        case ScsiFailure::DeviceGone:
            errors.set(link_error::kNoDevice, 0);
            return;
        case ScsiFailure::TimedOut:
            errors.set(link_error::kTimedOut, 0);
            return;
        case ScsiFailure::Other:
            // With a system code of 5, a failed write stores kWriteFailed and 5, while a failed
            // read stores 5 in both places.
            errors.set(direction == Direction::Write ? link_error::kWriteFailed : result.code,
                       result.code);
            return;
    }
}

namespace {

// Opens `path` and offers it; true when the walk is to end.
bool offer_path(const std::string& path, OfferCall offer) {
    // A path that cannot be opened is passed over and the walk goes on. Only Reject closes the
    // handle here; after Keep or Stop it stays open and is the callback's to close.
    platform::ScsiSystem& system = *platform::current().scsi;
    DeviceHandle handle = system.open(path);
    if (handle == kInvalidHandle) return false;
    switch (offer(handle)) {
        case Offer::Reject:
            system.close(handle);
            return false;
        case Offer::Keep:
            return false;
        case Offer::Stop:
            return true;
    }
    return false;
}

}  // namespace

// Offers drives first, then disk interfaces, until the callback stops the walk. Exhausted means
// the interface list was read to its end; Broken means that the list could not be had, an entry
// failed or something threw. Handles the callback kept before that stay open.
WalkEnd walk_candidates(OfferCall offer) {
    return failing_on_throw(WalkEnd::Broken, [&] {
        platform::ScsiSystem& system = *platform::current().scsi;
        for (const platform::DriveCandidate& drive : system.drives()) {
            // Other drive types, fixed disks among them, are skipped without being opened.
            if (drive.type != platform::drive_type::kRemovable &&
                drive.type != platform::drive_type::kCdRom) {
                continue;
            }
            if (offer_path(drive.device_path, offer)) return WalkEnd::Stopped;
        }
        // The list object releases the system's list on every way out.
        std::unique_ptr<platform::DiskInterfaceList> interfaces = system.disk_interfaces();
        // The drives have already been offered by now, so a Broken walk may still have produced
        // kept handles.
        if (!interfaces) return WalkEnd::Broken;
        for (;;) {
            std::string path;
            switch (interfaces->next(&path)) {
                case platform::DiskInterfaceList::Step::End:
                    return WalkEnd::Exhausted;
                case platform::DiskInterfaceList::Step::DetailFailed:
                    return WalkEnd::Broken;
                case platform::DiskInterfaceList::Step::Path:
                    // Leaves the switch, not the loop, to offer the path just read.
                    break;
            }
            if (offer_path(path, offer)) return WalkEnd::Stopped;
        }
    });
}

}  // namespace vorlix::scsi
