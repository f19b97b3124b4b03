/*
 * Carries requests and replies over the link that the shared state has selected. A request is
 * packed into the tx buffer, sent, answered into the rx buffer and checked there, with the
 * transport kind choosing the USB or the serial object at each step. Bulk transfers skip the
 * framing and work on the caller's block in pieces. Both buffers serve the whole process, so a
 * caller must hold the link lock from building the request until it has finished with the reply.
 */
#include "exchange.h"

#include "bytes.h"
#include "frame.h"
#include "library_state.h"

namespace vorlix {

// Kinds 0 and 2 have a link; another value, such as 1, sends nothing and returns false.
bool send_dispatch(const uint8_t* block, uint32_t* length, uint16_t timeout_ms, uint8_t kind) {
    LibraryState& s = state();
    switch (kind) {
        case transport::kUsbDisk:
            return s.usb.command_write(block, length, timeout_ms);
        case transport::kSerial:
            return s.serial.write(block, length, timeout_ms);
        default:
            return false;
    }
}

bool receive_dispatch(uint8_t* block, uint32_t* count, uint16_t timeout_ms, uint8_t kind) {
    LibraryState& s = state();
    switch (kind) {
        case transport::kUsbDisk:
            return s.usb.command_read(block, count, timeout_ms);
        case transport::kSerial:
            return s.serial.read_reply(block, count, timeout_ms);
        default:
            return false;
    }
}

// Example over USB with a size of 0x12000: the pieces are 0x8000, 0x8000 and 0x2000. If the second
// brings only 0x100 bytes, the third is not asked for and the call succeeds with a size of 0x8100.
bool bulk_receive(uint8_t* block, uint32_t* size, uint16_t timeout_ms, uint8_t kind) {
    LibraryState& s = state();
    uint32_t piece = 0;
    if (kind == transport::kUsbDisk) {
        piece = kUsbBulkPiece;
    } else if (kind == transport::kSerial) {
        piece = kSerialBulkPiece;
    } else {
        return false;
    }
    // Each piece lands right behind what has arrived; a short piece is the last one, so no
    // byte of the block is left from before this transfer inside what `size` reports.
    uint32_t total = 0;
    // in_pieces returns false both for a failed piece and for a short one; this flag tells them
    // apart.
    bool failed = false;
    in_pieces(*size, piece, [&](uint32_t, uint32_t length) {
        uint32_t count = length;
        const bool moved = kind == transport::kUsbDisk
                               ? s.usb.command_read(block + total, &count, timeout_ms)
                               : s.serial.read_block(block + total, &count);
        if (!moved) {
            failed = true;
            return false;
        }
        // Counting no more than was asked keeps the total within the caller's block even if the
        // link reports a larger count.
        total += count < length ? count : length;
        return count >= length;
    });
    if (failed) return false;
    *size = total;
    return true;
}

// Bulk sending exists for USB only; other kinds are refused before anything moves. 0x9000 bytes go
// out as 0x8000 at offset 0 and 0x1000 at offset 0x8000.
bool bulk_send(const uint8_t* block, uint32_t* size, uint16_t timeout_ms, uint8_t kind) {
    if (kind != transport::kUsbDisk) return false;
    return in_pieces(*size, kUsbBulkPiece, [&](uint32_t offset, uint32_t length) {
        return state().usb.command_write(block + offset, &length, timeout_ms);
    });
}

// The largest frame, 65554 bytes, fits the 102592 bytes of the tx buffer, so no `length` can
// overrun it.
uint32_t build_request(uint16_t command_code, const uint8_t* data, uint16_t length) {
    LibraryState& s = state();
    return build_packet({s.device_address, s.password, command_code}, data, length, s.tx.data());
}

bool rx_frame_valid(uint32_t received) {
    const auto& rx = state().rx;
    // The cap keeps the check inside the rx buffer when the reported count is larger than the
    // buffer.
    return check_frame(rx.data(), received < rx.size() ? received : rx.size());
}

// Expects the request already in the tx buffer. `reply` is written only when the result is
// Received.
Exchange transact(uint32_t tx_length, uint32_t capacity, uint16_t timeout_ms, Reply* reply) {
    LibraryState& s = state();
    if (!send_dispatch(s.tx.data(), &tx_length, timeout_ms, s.transport_kind)) {
        return Exchange::SendFailed;
    }
    uint32_t count = capacity < s.rx.size() ? capacity : static_cast<uint32_t>(s.rx.size());
    if (!receive_dispatch(s.rx.data(), &count, timeout_ms, s.transport_kind)) {
        return Exchange::ReceiveFailed;
    }
    reply->count = count;
    reply->valid = rx_frame_valid(count);
    // A valid frame may carry no data and be 19 bytes long; the two bytes at the status offset are
    // then its CRC. Callers therefore compare `count` with the 21 bytes of a status frame before
    // they rely on the status.
    reply->status = reply->valid ? get_u16(s.rx.data() + kStatusOffset) : 0;
    return Exchange::Received;
}

Exchange exchange(uint16_t command_code, const uint8_t* data, uint16_t length, uint32_t capacity,
                  uint16_t timeout_ms, Reply* reply) {
    return transact(build_request(command_code, data, length), capacity, timeout_ms, reply);
}

}  // namespace vorlix
