// The command exchange: request in the tx buffer, send and receive over the selected link, frame
// check; plus the raw dispatch and the chunked bulk transfers.
#pragma once

#include <cstdint>

namespace vorlix {

constexpr uint32_t kReplyCapacity = 10269;  // payload up to 10248 bytes
constexpr uint32_t kMaxReplyPayload = 10248;
constexpr uint32_t kUsbBulkPiece = 0x8000;
constexpr uint32_t kSerialBulkPiece = 0x100000;

// Moves `total` bytes as whole pieces of `piece` bytes, then the rest: calls
// `move(offset, length)` for each piece, in order, and stops at the first that returns false.
template <class Move>
bool in_pieces(uint32_t total, uint32_t piece, Move&& move) {
    for (uint32_t offset = 0; offset < total;) {
        const uint32_t length = total - offset < piece ? total - offset : piece;
        if (!move(offset, length)) return false;
        offset += length;
    }
    return true;
}

bool send_dispatch(const uint8_t* block, uint32_t* length, uint16_t timeout_ms, uint8_t kind);
bool receive_dispatch(uint8_t* block, uint32_t* count, uint16_t timeout_ms, uint8_t kind);
// Raw block of `size` bytes in pieces; `size` becomes the bytes moved in all (unchanged on
// failure). A piece that comes short ends the transfer: callers that need the whole block
// compare `size` with what they asked for.
bool bulk_receive(uint8_t* block, uint32_t* size, uint16_t timeout_ms, uint8_t kind);
bool bulk_send(const uint8_t* block, uint32_t* size, uint16_t timeout_ms, uint8_t kind);

// Builds a request with the state's address and password into the tx buffer; returns its length
// (data length + 19).
uint32_t build_request(uint16_t command_code, const uint8_t* data, uint16_t length);

enum class Exchange { SendFailed, ReceiveFailed, Received };

struct Reply {
    uint32_t count = 0;   // bytes the link reported
    bool valid = false;   // passed the frame check
    uint16_t status = 0;  // status code when valid
};

// Sends `tx_length` bytes of the tx buffer and receives the reply into the rx buffer.
Exchange transact(uint32_t tx_length, uint32_t capacity, uint16_t timeout_ms, Reply* reply);

// build_request + transact.
Exchange exchange(uint16_t command_code, const uint8_t* data, uint16_t length, uint32_t capacity,
                  uint16_t timeout_ms, Reply* reply);

// Frame check of the rx buffer, which holds `received` bytes from this exchange: a frame longer
// than that fails, whatever an earlier exchange left behind it.
bool rx_frame_valid(uint32_t received);

}  // namespace vorlix
