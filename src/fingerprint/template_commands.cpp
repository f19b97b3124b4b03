// The template store (delete, empty, store, id number, index table) and template transfer in
// both directions: fixed sizes per algorithm, caller's sizes, and numbered block sequences.
#include <algorithm>
#include <cstring>

#include "command.h"
#include "link/bytes.h"
#include "link/frame.h"
#include "link/library_state.h"
#include "vorlix/fingerprint.h"

using namespace vorlix;

namespace {

// Each exported call builds one request with Command, sends it to the module and copies parts of
// the reply to the caller's pointers. Calls that differ only in command code, size or copy rule
// share the small helpers get_template, put_template, store_words and send_two_u32. Templates with
// a caller's size sent to the module go through put_sized, which reports how far the exchange got.
// The BR calls instead send numbered packets through block_packet and finish with end_packet,
// holding the link lock from first to last because the packets belong together and the read takes
// its data from the shared rx buffer.
constexpr uint16_t kGetChar = 0x032C;
constexpr uint16_t kPutChar = 0x032D;
constexpr uint16_t kReadSlot = 0x0343;
constexpr uint16_t kStoreSlot = 0x0342;
constexpr uint16_t kPutBlocks = 0x8802;
constexpr uint16_t kReadBlocks = 0x8902;
constexpr uint32_t kMaxSizedTemplate = VORLIX_MAX_SIZED_TEMPLATE;

// Out of the module: u32 buffer or slot, template bytes from payload offset 0.
int get_template(uint16_t code, uint32_t where, uint8_t* tpl, size_t size, Copy rule,
                 uint16_t* status) {
    // tpl needs room for size bytes. The rule matters to callers: the kGetChar calls pass
    // OnAnyReply, so tpl may be overwritten even when the reply turns out bad, while the kReadSlot
    // calls pass OnValidReply.
    return Command(code).clear(status).in_u32(where).out_bytes(0, tpl, size, rule).run(status);
}

// Into the module: u32 buffer or slot, then the template bytes, packed straight into the
// request.
int put_template(uint16_t code, uint32_t where, const uint8_t* tpl, size_t size, uint16_t* status) {
    return Command(code).clear(status).in_u32(where).in_bytes(tpl, size).run(status);
}

// The sized transfers into the module assemble their request in a heap block first.
enum class SizedResult { Refused, SendFailed, NoReply, Received };

// Received means only that a reply came back. What the module answered is in status, so callers
// have to look at both.
SizedResult put_sized(uint16_t code, uint32_t where, const uint8_t* tpl, uint32_t size,
                      uint16_t* status) {
    // A larger size does not fit the request's 16-bit data length.
    if (size > kMaxSizedTemplate || (tpl == nullptr && size != 0)) return SizedResult::Refused;
    // Four bytes for the leading u32 plus the template: a size of 100 makes a 104-byte block with
    // the template at offset 4. The size check comes first, so this sum cannot wrap.
    HeapBlock block(size + 4u);
    if (!block.ok()) return SizedResult::Refused;
    // Cleared only after both refusals, so a refused call leaves the caller's status word as it
    // was.
    if (status != nullptr) *status = 0;
    put_u32(block.data(), where);
    // tpl may be null when size is 0, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (size != 0) std::memcpy(block.data() + 4, tpl, size);
    Outcome o = Command(code).in_bytes(block.data(), size + 4u).execute(status);
    switch (o.exchange) {
        case Exchange::SendFailed:
            return SizedResult::SendFailed;
        case Exchange::ReceiveFailed:
            return SizedResult::NoReply;
        case Exchange::Received:
            break;
    }
    return SizedResult::Received;
}

// One packet of a numbered block sequence: acknowledged when the low byte of the reply's status
// word (checked or not) echoes the packet number. The status output says only whether the reply
// passed the frame check.
enum class Ack { LinkFailed, Wrong, Echoed };

// Adds its own status rule and reply step to the command it is given, so the caller builds a fresh
// Command for each packet.
Ack block_packet(Command& command, uint8_t number, uint16_t* status) {
    // Stays 0 if no reply is seen. No packet is numbered 0, so that can never pass for an echo.
    uint16_t raw = 0;
    command.status_write(StatusWrite::FrameCheckOnly)
        .then(Copy::OnAnyReply, [&raw](const Received& r, uint16_t*) { raw = r.raw_status(); });
    if (!command.execute(status).received()) return Ack::LinkFailed;
    // The high byte is ignored: a raw status of 0x0103 acknowledges packet 3.
    return (raw & 0xFF) == number ? Ack::Echoed : Ack::Wrong;
}

// Closes a sequence with a packet that has a number but no template bytes. After 3 blocks its
// number is 4; with a count of 0 it is packet 1 and the only one sent. The callers' limit on count
// keeps the sum from wrapping to 0 in its byte.
Ack end_packet(uint16_t code, uint8_t count, uint16_t* status) {
    const auto number = static_cast<uint8_t>(count + 1);
    Command end(code);
    end.in_u8(number).in_u8(0);
    return block_packet(end, number, status);
}

}  // namespace

VORLIX_API int CmdDelChar(uint16_t index, uint16_t* status) {
    return Command(0x0329).clear(status).in_u16(index).run(status);
}

VORLIX_API int CmdEmptyChar(uint16_t* status) { return Command(0x032A).clear(status).run(status); }

namespace {
// The reply words are taken from payload offsets 0 and 2, and only under OnValidReply, so after a
// failure first and second may still hold the caller's old values.
int store_words(uint16_t code, uint16_t index, uint16_t* first, uint16_t* second,
                uint16_t* status) {
    return Command(code)
        .clear(status)
        .in_u16(index)
        .out_u16(0, first, Copy::OnValidReply)
        .out_u16(2, second, Copy::OnValidReply)
        .run(status);
}

// The argument order is the wire order: value1 fills request bytes 0 to 3, value2 bytes 4 to 7.
int send_two_u32(uint16_t code, uint32_t value1, uint32_t value2, uint16_t* status) {
    return Command(code).clear(status).in_u32(value1).in_u32(value2).run(status);
}
}  // namespace

VORLIX_API int CmdStoreChar(uint16_t index, uint16_t* first, uint16_t* second, uint16_t* status) {
    return store_words(0x0327, index, first, second, status);
}

VORLIX_API int CmdStoreCharDul(uint16_t index, uint16_t* first, uint16_t* second,
                               uint16_t* status) {
    return store_words(0x0600, index, first, second, status);
}

VORLIX_API int CmdFillingStoreChar(uint16_t index, uint16_t* first, uint16_t* second,
                                   uint16_t* status) {
    return store_words(0x0345, index, first, second, status);
}

VORLIX_API int CmdStoreCharExt(uint32_t value1, uint32_t value2, uint16_t* status) {
    return send_two_u32(0x0356, value1, value2, status);
}

VORLIX_API int CmdStoreCardExt(uint32_t value1, uint32_t value2, uint16_t* status) {
    return send_two_u32(0x0357, value1, value2, status);
}

VORLIX_API int CmdGetIdNum(uint32_t* value, uint16_t* status) {
    // The only output here copied under OnStatus0. Check status before using value, as a refusal
    // by the module can leave it unwritten.
    return Command(0x0401).clear(status).out_u32(0, value, Copy::OnStatus0).run(status);
}

VORLIX_API int CmdSetIdNum(uint32_t value, uint16_t* status) {
    return Command(0x0400).clear(status).in_u32(value).run(status);
}

// The index table is as long as the reply that carries it.
VORLIX_API int CmdGetMBIndex(uint8_t* table, uint16_t value1, uint16_t value2, uint16_t* status) {
    return Command(0x032E)
        .clear(status)
        .in_u16(value1)
        .in_u16(value2)
        .then(Copy::OnAnyReply,
              [table](const Received& r, uint16_t*) {
                  // This step runs on any reply, so the length is capped before it is used: a
                  // reported 12000 would copy 10248 bytes. The caller passes no table size and is
                  // not told the length, so table must have room for kMaxReplyPayload bytes.
                  const uint32_t n = std::min(r.payload_length(), kMaxReplyPayload);
                  if (table != nullptr && n != 0) std::memcpy(table, r.payload, n);
              })
        .run(status);
}

VORLIX_API int CmdWriteMbIndex(uint32_t value1, uint32_t value2, uint16_t* status) {
    return send_two_u32(0x0355, value1, value2, status);
}

VORLIX_API int CmdGetChar_xAlg(uint32_t buffer, uint8_t* tpl, uint16_t* status) {
    return get_template(kGetChar, buffer, tpl, VORLIX_TEMPLATE_XALG, Copy::OnAnyReply, status);
}

VORLIX_API int CmdGetChar(uint32_t buffer, uint8_t* tpl, uint16_t* status) {
    // The plain name means the xAlg size, so tpl needs VORLIX_TEMPLATE_XALG bytes. CmdPutChar
    // follows the same convention.
    return CmdGetChar_xAlg(buffer, tpl, status);
}

VORLIX_API int CmdGetChar_eAlg(uint32_t buffer, uint8_t* tpl, uint16_t* status) {
    return get_template(kGetChar, buffer, tpl, VORLIX_TEMPLATE_EALG, Copy::OnAnyReply, status);
}

VORLIX_API int CmdGetChar_iAlg(uint32_t buffer, uint8_t* tpl, uint16_t* status) {
    return get_template(kGetChar, buffer, tpl, VORLIX_TEMPLATE_IALG, Copy::OnAnyReply, status);
}

VORLIX_API int CmdGetChar_zAlg(uint32_t buffer, uint8_t* tpl, uint16_t* status) {
    return get_template(kGetChar, buffer, tpl, VORLIX_TEMPLATE_ZALG, Copy::OnAnyReply, status);
}

VORLIX_API int CmdGetCharBySize(uint32_t buffer, uint8_t* tpl, uint32_t size, uint16_t* status) {
    // A reply carries at most 10248 bytes: a larger size would copy bytes it never delivered.
    Outcome o = Command(kGetChar)
                    .clear(status)
                    .require(size <= kMaxReplyPayload)
                    .in_u32(buffer)
                    .out_bytes(0, tpl, size, Copy::OnAnyReply)
                    .execute(status);
    // Uses execute instead of run so that a failed send and a missing reply get separate results.
    // VORLIX_SIZED_OK says a reply arrived, whatever its status word holds.
    switch (o.exchange) {
        case Exchange::SendFailed:
            return VORLIX_SIZED_SEND_FAILED;
        case Exchange::ReceiveFailed:
            return VORLIX_SIZED_NO_REPLY;
        case Exchange::Received:
            break;
    }
    return VORLIX_SIZED_OK;
}

VORLIX_API int CmdPutChar_xAlg(uint32_t buffer, const uint8_t* tpl, uint16_t* status) {
    return put_template(kPutChar, buffer, tpl, VORLIX_TEMPLATE_XALG, status);
}

VORLIX_API int CmdPutChar(uint32_t buffer, const uint8_t* tpl, uint16_t* status) {
    return CmdPutChar_xAlg(buffer, tpl, status);
}

VORLIX_API int CmdPutChar_eAlg(uint32_t buffer, const uint8_t* tpl, uint16_t* status) {
    return put_template(kPutChar, buffer, tpl, VORLIX_TEMPLATE_EALG, status);
}

VORLIX_API int CmdPutChar_iAlg(uint32_t buffer, const uint8_t* tpl, uint16_t* status) {
    return put_template(kPutChar, buffer, tpl, VORLIX_TEMPLATE_IALG, status);
}

VORLIX_API int CmdPutChar_zAlg(uint32_t buffer, const uint8_t* tpl, uint16_t* status) {
    return put_template(kPutChar, buffer, tpl, VORLIX_TEMPLATE_ZALG, status);
}

VORLIX_API int CmdPutCharBySize(uint32_t buffer, const uint8_t* tpl, uint32_t size,
                                uint16_t* status) {
    // Every result is nonzero, failures included, so callers must compare with 1 and not test for
    // true.
    switch (put_sized(kPutChar, buffer, tpl, size, status)) {
        case SizedResult::Refused:
            // Covers an oversized template, a null tpl with a nonzero size, and a failed heap
            // allocation. Nothing was sent in any of these cases.
            return 2;
        case SizedResult::SendFailed:
            return 3;
        case SizedResult::NoReply:
            return 4;
        case SizedResult::Received:
            break;
    }
    return 1;
}

VORLIX_API int CmdReadCharDirect(uint32_t index, uint8_t* tpl, uint32_t size, uint16_t* status) {
    return Command(kReadSlot)
        .clear(status)
        .require(size <= kMaxReplyPayload)
        .in_u32(index)
        .out_bytes(0, tpl, size, Copy::OnValidReply)
        .run(status);
}

VORLIX_API int CmdReadCharDirect_xAlg(uint32_t index, uint8_t* tpl, uint16_t* status) {
    return get_template(kReadSlot, index, tpl, VORLIX_TEMPLATE_XALG, Copy::OnValidReply, status);
}

VORLIX_API int CmdReadCharDirect_eAlg(uint32_t index, uint8_t* tpl, uint16_t* status) {
    return get_template(kReadSlot, index, tpl, VORLIX_TEMPLATE_EALG, Copy::OnValidReply, status);
}

VORLIX_API int CmdReadCharDirect_iAlg(uint32_t index, uint8_t* tpl, uint16_t* status) {
    return get_template(kReadSlot, index, tpl, VORLIX_TEMPLATE_IALG, Copy::OnValidReply, status);
}

VORLIX_API int CmdReadCharDirect_zAlg(uint32_t index, uint8_t* tpl, uint16_t* status) {
    return get_template(kReadSlot, index, tpl, VORLIX_TEMPLATE_ZALG, Copy::OnValidReply, status);
}

VORLIX_API int CmdStoreCharDirect(uint32_t index, const uint8_t* tpl, uint32_t size,
                                  uint16_t* status) {
    // Folds refusal, failed send and missing reply into 0. A 1 still needs a look at status to
    // know whether the module took the template.
    return put_sized(kStoreSlot, index, tpl, size, status) == SizedResult::Received ? 1 : 0;
}

VORLIX_API int CmdStoreCharDirect_xAlg(uint32_t index, const uint8_t* tpl, uint16_t* status) {
    return put_template(kStoreSlot, index, tpl, VORLIX_TEMPLATE_XALG, status);
}

VORLIX_API int CmdStoreCharDirect_eAlg(uint32_t index, const uint8_t* tpl, uint16_t* status) {
    return put_template(kStoreSlot, index, tpl, VORLIX_TEMPLATE_EALG, status);
}

VORLIX_API int CmdPutCharMode(uint16_t mode, uint16_t* status) {
    // Starts with kept() where the other calls that use run start with clear(status), so this
    // chain does not ask for the status word to be reset beforehand. CmdReadCharDirectMode does
    // the same.
    return Command(0x8801).kept().in_u16(mode).run(status);
}

VORLIX_API int CmdReadCharDirectMode(uint16_t mode, uint16_t* status) {
    return Command(0x8901).kept().in_u16(mode).run(status);
}

// tpl must hold count times VORLIX_BLOCK_SIZE bytes. A count of 3 sends blocks 1, 2 and 3, then
// end packet 4, and each must be echoed before the next goes out.
VORLIX_API int CmdPutCharBR(uint8_t count, const uint8_t* tpl, uint16_t* status) {
    // The end packet's number must fit its byte.
    if (count > VORLIX_MAX_BLOCK_COUNT || (tpl == nullptr && count != 0)) return 0;
    const LinkGuard guard;  // several exchanges: one lock for all of them
    for (unsigned n = 1; n <= count; ++n) {
        Command packet(kPutBlocks);
        // Packet numbers start at 1 but offsets at 0: packet 3 carries the bytes from 2 *
        // VORLIX_BLOCK_SIZE on.
        packet.in_u8(static_cast<uint8_t>(n))
            .in_u8(0)
            .in_bytes(tpl + (n - 1) * VORLIX_BLOCK_SIZE, VORLIX_BLOCK_SIZE);
        // The first packet without its echo ends the call, and no end packet follows. status then
        // belongs to that packet, not to the whole transfer.
        if (block_packet(packet, static_cast<uint8_t>(n), status) != Ack::Echoed) return 0;
    }
    return end_packet(kPutBlocks, count, status) == Ack::Echoed ? 1 : 0;
}

VORLIX_API int CmdReadCharDirectBR(uint8_t count, uint8_t* tpl, uint16_t* status) {
    if (count > VORLIX_MAX_BLOCK_COUNT || (tpl == nullptr && count != 0)) return 0;
    // The lock also covers the copy out of rx below. Without it another thread's exchange could
    // replace the reply between its arrival and the memcpy.
    const LinkGuard guard;  // several exchanges: one lock for all of them
    for (unsigned n = 1; n <= count; ++n) {
        Command packet(kReadBlocks);
        packet.in_u8(static_cast<uint8_t>(n)).in_u8(0);
        // Must come before the copy, since it is this exchange that fills rx. Blocks copied
        // earlier stay in tpl on failure: if packet 2 of 3 fails, block 1 has already been
        // written.
        if (block_packet(packet, static_cast<uint8_t>(n), status) != Ack::Echoed) return 0;
        // Copied whenever the number matched, damaged reply or not.
        std::memcpy(tpl + (n - 1) * VORLIX_BLOCK_SIZE, state().rx.data() + kPayloadOffset,
                    VORLIX_BLOCK_SIZE);
    }
    // All blocks are in tpl by now, so a 0 from here means the closing packet went unacknowledged,
    // not that data is absent.
    return end_packet(kReadBlocks, count, status) == Ack::Echoed ? 1 : 0;
}
