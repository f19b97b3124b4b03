// The generic exchange exports and the frame's CRC-16.
#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "exchange.h"
#include "frame.h"
#include "library_state.h"
#include "vorlix/link.h"

using namespace vorlix;

namespace {

constexpr uint16_t kPlatformCommand = 0x03F4;
// Stands in for a zero passage value as well as for a zero timeout.
constexpr uint32_t kPassagewayDefault = 5000;

// Hands the payload of an accepted reply to the caller: received count less the 21 bytes of
// header, status and CRC, never more than a reply block holds.
void copy_payload(uint32_t received, uint8_t* reply, uint32_t* reply_length) {
    // The subtraction is unsigned, so `received` must be at least 21; both callers test that
    // first. 25 bytes received give a 4-byte payload, and 10269 give the full 10248.
    uint32_t length =
        std::min(received - static_cast<uint32_t>(kStatusFrameSize), kMaxReplyPayload);
    // The length is output only and is not read as a capacity: the caller's block must have room
    // for the whole payload, up to 10248 bytes. Either pointer may be null on its own.
    if (reply_length != nullptr) *reply_length = length;
    if (reply != nullptr && length != 0) {
        std::memcpy(reply, state().rx.data() + kPayloadOffset, length);
    }
}

void write_status(uint16_t* status, uint16_t value) {
    if (status != nullptr) *status = value;
}

}  // namespace

// The run starts from zero, so the nine ASCII characters 123456789 give 0x31C3. Null gives 0, the
// same as an empty run.
VORLIX_API uint16_t GetCRC16(const uint8_t* data, uint32_t length) {
    if (data == nullptr) return 0;
    return crc16(data, length);
}

// Sends one command and hands back its status and payload. The lock is held until the payload has
// been copied, because the reply lies in the shared rx buffer. When sending or receiving fails,
// none of the caller's outputs is written.
VORLIX_API int CommonProtocal(uint16_t command_code, uint16_t* status, const uint8_t* data,
                              uint16_t data_length, uint8_t* reply, uint32_t* reply_length,
                              uint16_t timeout_ms) {
    // A length with no data behind it: nothing can be framed, so nothing is sent.
    if (data == nullptr && data_length != 0) return VORLIX_COMMON_SEND_FAILED;
    const LinkGuard guard;
    Reply r;
    switch (exchange(command_code, data, data_length, kReplyCapacity, timeout_ms, &r)) {
        case Exchange::SendFailed:
            return VORLIX_COMMON_SEND_FAILED;
        case Exchange::ReceiveFailed:
            return VORLIX_COMMON_RECEIVE_FAILED;
        case Exchange::Received:
            break;
    }
    // Length comes before validity, so a damaged reply of under 21 bytes counts as too short, not
    // as a bad frame.
    if (r.count < kStatusFrameSize) {
        write_status(status, VORLIX_STATUS_REPLY_TOO_SHORT);
        return VORLIX_COMMON_REPLY_TOO_SHORT;
    }
    if (!r.valid) {
        write_status(status, VORLIX_STATUS_BAD_REPLY);
        return VORLIX_COMMON_BAD_FRAME;
    }
    // The module's status does not affect the return value: OK says that a sound reply arrived,
    // and the caller reads the command's outcome from `status`. The payload is copied whatever the
    // status is.
    write_status(status, r.status);
    copy_payload(r.count, reply, reply_length);
    return VORLIX_COMMON_OK;
}

// Like CommonProtocal, but with a passage value ahead of the data and a plainer result: 0 when no
// reply was received, 1 when one was, even a bad one. After a 1 the caller has to look at
// `status`.
VORLIX_API int PassagewayProtocal(uint16_t command_code, uint16_t* status, const uint8_t* data,
                                  uint16_t data_length, uint8_t* reply, uint32_t* reply_length,
                                  uint32_t timeout_ms, uint32_t passage_value) {
    if (data == nullptr && data_length != 0) return 0;  // nothing to frame, nothing sent
    if (passage_value == 0) passage_value = kPassagewayDefault;
    if (timeout_ms == 0) timeout_ms = kPassagewayDefault;
    // The links take a 16-bit timeout; values up to 65535 ms reach them unchanged.
    const auto timeout = static_cast<uint16_t>(timeout_ms);
    const LinkGuard guard;
    LibraryState& s = state();
    // Ten data bytes make a length field of 14 and a frame of 33 bytes. The limit is 65531 data
    // bytes, since the four-byte passage value shares the 16-bit length field.
    uint32_t length = build_passageway_packet({s.device_address, s.password, command_code},
                                              passage_value, data, data_length, s.tx.data());
    if (length == 0) return 0;  // data too long for the length field
    Reply r;
    if (transact(length, kReplyCapacity, timeout, &r) != Exchange::Received) return 0;
    // Validity comes first here, so a damaged short reply is reported as a bad reply, where
    // CommonProtocal calls it too short.
    if (!r.valid) {
        write_status(status, VORLIX_STATUS_BAD_REPLY);
        return 1;
    }
    if (r.count < kStatusFrameSize) {
        // Passed the frame check but shorter than a status frame: nothing to hand back.
        write_status(status, VORLIX_STATUS_REPLY_TOO_SHORT);
        if (reply_length != nullptr) *reply_length = 0;
        return 1;
    }
    write_status(status, r.status);
    copy_payload(r.count, reply, reply_length);
    return 1;
}

VORLIX_API int Cmd_PlatformProtocal(uint16_t* status, const uint8_t* data, uint16_t data_length,
                                    uint8_t* reply, uint32_t* reply_length, uint32_t timeout_ms,
                                    uint32_t passage_value) {
    // Takes no lock itself, as it touches no state before PassagewayProtocal does.
    return PassagewayProtocal(kPlatformCommand, status, data, data_length, reply, reply_length,
                              timeout_ms, passage_value);
}

// Sends and receives bytes as they are, with no frame built or checked. `receive_count` holds the
// room in the block on entry and the bytes received on success. A null block is accepted only with
// a count of 0.
VORLIX_API int CmdRawDateTransceive(const uint8_t* send_data, uint32_t send_length,
                                    uint8_t* receive_block, uint32_t* receive_count,
                                    uint16_t timeout_ms) {
    if (receive_count == nullptr || (send_data == nullptr && send_length != 0) ||
        (receive_block == nullptr && *receive_count != 0)) {
        return 0;
    }
    const LinkGuard guard;
    const uint8_t kind = state().transport_kind;
    if (!send_dispatch(send_data, &send_length, timeout_ms, kind)) return 0;
    // Working on a copy leaves the caller's count unchanged when the receive fails.
    uint32_t count = *receive_count;
    if (!receive_dispatch(receive_block, &count, timeout_ms, kind)) return 0;
    *receive_count = count;
    return 1;
}

// Gives views into the live buffers, not copies: the next exchange overwrites what they show.
// Lengths come from each frame's own length field, so 10 data bytes read as 29, and a buffer still
// all zero reads as 19. The sum fits the 16-bit length for up to 65516 data bytes.
VORLIX_API uint8_t* CmdGetTxRxBuf(VorlixBufferView* tx, VorlixBufferView* rx) {
    const LinkGuard guard;
    LibraryState& s = state();
    if (tx != nullptr) {
        tx->data = s.tx.data();
        tx->length = static_cast<uint16_t>(get_u16(s.tx.data() + kLengthOffset) + kFrameOverhead);
    }
    if (rx != nullptr) {
        rx->data = s.rx.data();
        rx->length = static_cast<uint16_t>(get_u16(s.rx.data() + kLengthOffset) + kFrameOverhead);
    }
    return s.rx.data();
}
