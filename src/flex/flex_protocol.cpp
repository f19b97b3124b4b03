// The flex protocol: one packet with command code 0xFEDC and a 12-byte flex header, its reply,
// and a bulk block after it, over a caller's USB disk device or the main link's.
#include <algorithm>
#include <cstring>

#include "link/bytes.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "link/library_state.h"
#include "link/scsi_commands.h"
#include "vorlix/flex.h"
#include "vorlix/link.h"

using namespace vorlix;

namespace {

constexpr uint16_t kFlexCode = 0xFEDC;
constexpr size_t kFlexHeaderSize = 12;

// Command read / write of the flex exchange: on the given device, no search, no repeat; the
// last errors as the request left them. The invalid handle and 0 are no device: nothing is sent.
bool no_device(uintptr_t device) {
    if (is_device_handle(device)) return false;
    state().errors.set(link_error::kNoDevice, 0);
    return true;
}

bool flex_read(uintptr_t device, uint8_t* block, uint32_t* count, uint16_t timeout_ms) {
    if (no_device(device)) return false;
    scsi::ScsiResult r = scsi::command_read(device, block, count, timeout_ms);
    scsi::record(state().errors, r, scsi::Direction::Read);
    return r.ok();
}

bool flex_write(uintptr_t device, const uint8_t* block, uint32_t length, uint16_t timeout_ms) {
    if (no_device(device)) return false;
    scsi::ScsiResult r = scsi::command_write(device, block, length, timeout_ms);
    scsi::record(state().errors, r, scsi::Direction::Write);
    return r.ok();
}

// Reply packet and bulk-in data arrive back to back in the rx buffer. On success `packet` is
// the reply packet's length and the bulk bytes follow it.
bool flex_bulk_receive(uintptr_t device, uint32_t bulk_in_length, uint16_t timeout_ms,
                       uint32_t* packet) {
    auto& rx = state().rx;
    uint32_t first = kUsbBulkPiece;
    if (!flex_read(device, rx.data(), &first, timeout_ms)) return false;
    int32_t c = check_frame_length(rx.data(), first);
    // The packet must be whole in the first read, and packet plus bulk data must fit the buffer.
    if (c < 0 || static_cast<uint32_t>(c) > first ||
        static_cast<uint64_t>(c) + bulk_in_length > rx.size()) {
        return false;
    }
    const uint32_t size = static_cast<uint32_t>(c);
    uint32_t received = first - size;
    if (received < bulk_in_length) {
        uint32_t end = first;  // later pieces go directly behind what has arrived
        bool ok = in_pieces(bulk_in_length - received, kUsbBulkPiece, [&](uint32_t, uint32_t n) {
            uint32_t count = n;
            if (!flex_read(device, rx.data() + end, &count, timeout_ms)) return false;
            end += count;
            received += count;
            return true;
        });
        if (!ok) return false;
    }
    if (received != bulk_in_length) return false;
    *packet = size;
    return true;
}

// Status and payload of a reply packet of `size` bytes in the rx buffer. The payload handed
// over is at most a reply block's worth (a reply ahead of bulk data may be longer).
void take_reply(uint32_t size, uint16_t* status, uint8_t* reply, uint16_t* reply_length) {
    const auto& rx = state().rx;
    const uint32_t payload = size >= kStatusFrameSize
                                 ? std::min<uint32_t>(size - kStatusFrameSize, kMaxReplyPayload)
                                 : 0;
    if (reply_length != nullptr) *reply_length = static_cast<uint16_t>(payload);
    if (!rx_frame_valid(size)) {
        if (status != nullptr) *status = VORLIX_STATUS_BAD_REPLY;
        return;
    }
    if (status != nullptr) *status = get_u16(rx.data() + kStatusOffset);
    if (reply != nullptr && payload != 0) std::memcpy(reply, rx.data() + kPayloadOffset, payload);
}

int flex_exchange(VORLIX_HANDLE device_arg, uint32_t address, uint32_t password,
                  uint16_t timeout_ms, uint16_t flex_command, const uint8_t* data, uint16_t n,
                  const uint8_t* bulk_out, uint32_t bulk_out_length, uint16_t* status,
                  uint8_t* reply, uint16_t* reply_length, uint8_t* bulk_in,
                  uint32_t bulk_in_length) {
    const LinkGuard guard;  // the packet goes through the main link's tx and rx buffers
    LibraryState& s = state();
    // Refused before anything is sent: a packet whose length does not fit 16 bits, bulk-in data
    // that cannot fit behind even the smallest reply, or blocks that are missing.
    if (n > FLEXUSB_MAX_REQUEST || (n != 0 && data == nullptr) ||
        static_cast<uint64_t>(bulk_in_length) + kFrameOverhead > s.rx.size() ||
        (bulk_in_length != 0 && bulk_in == nullptr) ||
        (bulk_out_length != 0 && bulk_out == nullptr)) {
        return 0;
    }
    const uintptr_t device = device_arg == FLEXUSB_MAIN_DEVICE
                                 ? s.usb.handle()
                                 : reinterpret_cast<uintptr_t>(device_arg);

    // The flex header and data go straight where the packet builder expects its data.
    uint8_t* body = s.tx.data() + kHeaderSize;
    put_u16(body, flex_command);
    put_u16(body + 2, n);
    put_u32(body + 4, bulk_out_length);
    put_u32(body + 8, bulk_in_length);
    if (n != 0) std::memmove(body + kFlexHeaderSize, data, n);  // data may be a view of tx
    const uint32_t length = build_packet({address, password, kFlexCode}, body,
                                         static_cast<uint16_t>(kFlexHeaderSize + n), s.tx.data());
    if (!flex_write(device, s.tx.data(), length, timeout_ms)) return 0;

    if (bulk_in_length == 0) {
        uint32_t count = kReplyCapacity;
        if (!flex_read(device, s.rx.data(), &count, timeout_ms)) return 0;
        take_reply(count, status, reply, reply_length);
        // The bulk-out block goes to the device this exchange runs on.
        if (bulk_out_length != 0 &&
            !in_pieces(bulk_out_length, kUsbBulkPiece, [&](uint32_t offset, uint32_t piece) {
                return flex_write(device, bulk_out + offset, piece, timeout_ms);
            })) {
            return 0;
        }
        return 1;
    }

    uint32_t packet = 0;
    if (!flex_bulk_receive(device, bulk_in_length, timeout_ms, &packet)) return 0;
    take_reply(packet, status, reply, reply_length);
    std::memcpy(bulk_in, s.rx.data() + packet, bulk_in_length);
    return 1;
}

}  // namespace

VORLIX_API int CmdFlexProtocol(VORLIX_HANDLE device, uint32_t address, uint32_t password,
                               uint16_t flex_command, const uint8_t* data, uint16_t n,
                               const uint8_t* bulk_out, uint32_t bulk_out_length, uint16_t* status,
                               uint8_t* reply, uint16_t* reply_length, uint8_t* bulk_in,
                               uint32_t bulk_in_length) {
    const LinkGuard guard;
    return flex_exchange(device, address, password, state().timeout_ms, flex_command, data, n,
                         bulk_out, bulk_out_length, status, reply, reply_length, bulk_in,
                         bulk_in_length);
}

VORLIX_API int CmdFlexProtocol2(VORLIX_HANDLE device, uint32_t address, uint32_t password,
                                uint16_t timeout_ms, uint16_t flex_command, const uint8_t* data,
                                uint16_t n, const uint8_t* bulk_out, uint32_t bulk_out_length,
                                uint16_t* status, uint8_t* reply, uint16_t* reply_length,
                                uint8_t* bulk_in, uint32_t bulk_in_length) {
    return flex_exchange(device, address, password, timeout_ms, flex_command, data, n, bulk_out,
                         bulk_out_length, status, reply, reply_length, bulk_in, bulk_in_length);
}
