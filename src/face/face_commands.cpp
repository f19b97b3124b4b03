// Face module commands: information and camera settings, face operations, and face templates in
// buffers, in the store and by user. Each export is its command's row.
#include <algorithm>
#include <cstring>

#include "fingerprint/command.h"
#include "link/bytes.h"
#include "link/frame.h"
#include "vorlix/face.h"

using namespace vorlix;

namespace {

// Statuses the library sets itself: kRefused when a request fails its require test, kIndexTooSmall
// in CmdFcReadCharIndex, and kTemplateCheck in read_back after a failed check.
constexpr uint16_t kRefused = VORLIX_STATUS_ARGUMENT_REFUSED;
constexpr uint16_t kIndexTooSmall = VORLIX_STATUS_INDEX_TOO_SMALL;
constexpr uint16_t kTemplateCheck = VORLIX_STATUS_TEMPLATE_CHECK;
// The template commands assemble their request in a block of this size.
constexpr size_t kStagingBlock = 4096;

// Has to cover the same kinds as user_template_bytes: a kind accepted here but missing there gets
// a size of 0, and CmdFcStoreUserChar would then send a request without its templates.
bool known_kind(uint8_t kind) { return kind <= 1; }

// Bytes of `count` templates of `kind`; 0 for a kind the library does not know.
size_t user_template_bytes(uint8_t kind, uint8_t count) {
    switch (kind) {
        case 0:
            return size_t{count} << 11;  // 2048 each
        case 1:
            // The product comes before the shift: a count of 2 gives 6 << 9 = 3072 bytes.
            return size_t{count} * 3 << 9;  // 1536 each
        default:
            // A store needs known_kind besides this 0, which would pass its size limit; a read
            // merely asks for no bytes.
            return 0;
    }
}

// Reads a template back whose length the reply's own length field gives (cut to the bytes the
// link delivered): the payload length L goes to `length` for every reply, and L + 2 bytes (the
// payload and the two bytes behind it) reach `data` on status 0, after `check` when there is one.
int read_back(Command& command, uint8_t* data, uint16_t* length, uint16_t* status,
              bool (*check)(const uint8_t* payload, uint32_t payload_length)) {
    // The handler takes the pointers by value and is registered for any reply, because an invalid
    // one must still set the length to 0.
    command.then(Copy::OnAnyReply, [=](const Received& r, uint16_t* st) {
        if (!r.reply.valid) {
            if (length != nullptr) *length = 0;
            return;
        }
        const uint32_t payload_length = r.announced_payload_length();
        // Set before the status and the check are looked at, so a length other than 0 does not
        // mean that data was filled; the status tells that.
        if (length != nullptr) *length = static_cast<uint16_t>(payload_length);
        if (r.reply.status != 0) return;
        // The check comes before the copy, so a template that fails it leaves data as it was.
        if (check != nullptr && !check(r.payload, payload_length)) {
            if (st != nullptr) *st = kTemplateCheck;
            return;
        }
        // Within what arrived: the payload and the frame's CRC behind it.
        if (data != nullptr) std::memcpy(data, r.payload, size_t{payload_length} + 2);
    });
    return command.run(status);
}

// The module sends a template followed by its CRC-16 over the template bytes, low byte first.
bool template_crc_matches(const uint8_t* payload, uint32_t payload_length) {
    // Without this test a payload of 0 or 1 byte would wrap the subtraction below to nearly 4 GiB,
    // and the CRC would run far past the reply.
    if (payload_length < 2) return false;
    // A payload of 2050 bytes is a template of 2048 with its CRC at offsets 2048 and 2049.
    const uint32_t template_length = payload_length - 2;
    return crc16(payload, template_length) == get_u16(payload + template_length);
}

// A count announced at payload offset 0 with that many bytes behind it: the count (cut to the
// bytes the reply carried) and where the bytes start.
struct Announced {
    uint32_t count;
    // Points into the reply's own payload and is no copy, so it has to be used while the reply
    // still exists.
    const uint8_t* bytes;
};

// Count must be a type of 2 or 4 bytes: with another size the field would be read as 4 bytes while
// sizeof(Count) bytes are skipped.
template <class Count>
Announced announced(const Received& r) {
    const uint32_t carried = r.payload_length();
    const uint32_t field = sizeof(Count) == 2 ? get_u16(r.payload) : get_u32(r.payload);
    // The comparison keeps the subtraction from wrapping. With a 16-bit count of 100 in a payload
    // of 52 bytes, the room is 50 and the count returned is 50.
    const uint32_t room = carried < sizeof(Count) ? 0 : carried - sizeof(Count);
    return {std::min(field, room), r.payload + sizeof(Count)};
}

}  // namespace

// --- Module information, capture and camera settings ---

VORLIX_API int CmdFcGetSystemInfos(uint8_t* info, uint16_t* status) {
    // info needs room for 80 bytes; no size is passed that could limit the copy.
    return Command(0x0100).clear(status).out_bytes(0, info, 80, Copy::OnStatus0).run(status);
}

VORLIX_API int CmdFcGetVersion(uint16_t* first, uint16_t* second, uint16_t* status) {
    return Command(0x0701)
        .clear(status)
        .out_u16(0, first, Copy::OnStatus0)
        .out_u16(2, second, Copy::OnStatus0)
        .run(status);
}

VORLIX_API int CmdFcGetRandom(uint32_t* value, uint16_t* status) {
    return Command(0x0103).clear(status).out_u32(0, value, Copy::OnStatus0).run(status);
}

VORLIX_API int CmdFcGetParaTable(uint8_t* table, uint16_t* status) {
    // table needs room for 100 bytes.
    return Command(0x0637).clear(status).out_bytes(0, table, 100, Copy::OnStatus0).run(status);
}

VORLIX_API int CmdFcGetImage(uint16_t* status) { return Command(0x0101).kept().run(status); }

VORLIX_API int CmdFcGetJpegImage(uint8_t mode, uint16_t* status) {
    return Command(0x0536).kept().in_u8(mode).run(status);
}

VORLIX_API int CmdFcSetImageSize(uint8_t size, uint16_t* status) {
    return Command(0x0106).clear(status).in_u8(size).run(status);
}

VORLIX_API int CmdFcGetCmosExPosure(uint8_t selector, uint16_t* exposure, uint16_t* status) {
    return Command(0x010B)
        .clear(status)
        .in_u8(selector)
        .out_u16(0, exposure, Copy::OnStatus0)
        .run(status);
}

VORLIX_API int CmdFcSetCmosExPosure(uint8_t selector, uint16_t exposure, uint16_t* status) {
    return Command(0x010C).clear(status).in_u8(selector).in_u16(exposure).run(status);
}

VORLIX_API int CmdFcDecodeBarCode(uint8_t mode, uint16_t* length, uint8_t* data, uint16_t* status) {
    return Command(0x0104)
        .clear(status)
        .in_u8(mode)
        .then(Copy::OnStatus0,
              [=](const Received& r, uint16_t*) {
                  // A reply cut short gives a smaller count and no error status, unlike
                  // CmdFcReadCharIndex, which reports it as a bad reply.
                  const Announced code = announced<uint16_t>(r);
                  // length is output only and says nothing of the room in data, which must hold
                  // whatever count the reply carries. The cast loses nothing, since the count was
                  // read from 16 bits.
                  if (length != nullptr) *length = static_cast<uint16_t>(code.count);
                  if (data != nullptr && code.count != 0) {
                      std::memcpy(data, code.bytes, code.count);
                  }
              })
        .run(status);
}

// --- Face operations ---

VORLIX_API int CmdFcDetectChar(uint8_t kind, uint8_t* result, uint16_t* value1, uint16_t* value2,
                               uint16_t* value3, uint16_t* value4, uint16_t* status) {
    // The one-byte result comes first, so the 16-bit values lie at odd offsets, the last in bytes
    // 7 and 8. They are copied under OnValidReply, not OnStatus0, so a status other than 0 does
    // not mean they were left alone.
    return Command(0x0627)
        .clear(status)
        .in_u8(kind)
        .out_u8(0, result, Copy::OnValidReply)
        .out_u16(1, value1, Copy::OnValidReply)
        .out_u16(3, value2, Copy::OnValidReply)
        .out_u16(5, value3, Copy::OnValidReply)
        .out_u16(7, value4, Copy::OnValidReply)
        .run(status);
}

VORLIX_API int CmdFcRegisterFace(uint16_t parameter, uint16_t* value1, uint16_t* value2,
                                 uint16_t* value3, uint16_t* value4, uint16_t* status) {
    // No result byte leads this reply, so the values start at offset 0, not at 1 as in
    // CmdFcDetectChar.
    return Command(0x063C)
        .clear(status)
        .in_u16(parameter)
        .out_u16(0, value1, Copy::OnValidReply)
        .out_u16(2, value2, Copy::OnValidReply)
        .out_u16(4, value3, Copy::OnValidReply)
        .out_u16(6, value4, Copy::OnValidReply)
        .run(status);
}

VORLIX_API int CmdFcRecognisedFace(uint16_t* value1, uint16_t* value2, uint16_t* value3,
                                   uint16_t* value4, uint16_t* value5, uint16_t* status) {
    return Command(0x063D)
        .clear(status)
        .out_u16(0, value1, Copy::OnValidReply)
        .out_u16(2, value2, Copy::OnValidReply)
        .out_u16(4, value3, Copy::OnValidReply)
        .out_u16(6, value4, Copy::OnValidReply)
        .out_u16(8, value5, Copy::OnValidReply)
        .run(status);
}

// --- Templates in the module's buffers ---

VORLIX_API int CmdFcGenEnrollChar(uint8_t kind, uint8_t buffer, uint16_t* status) {
    // The kind goes out unchecked; known_kind is asked only by the commands that send template
    // bytes.
    return Command(0x0628).clear(status).in_u8(kind).in_u8(buffer).run(status);
}

VORLIX_API int CmdFcGenMatchChar(uint8_t kind, uint8_t buffer, uint16_t* status) {
    return Command(0x062A).clear(status).in_u8(kind).in_u8(buffer).run(status);
}

VORLIX_API int CmdFcStoreCharInBuffer(uint8_t kind, uint8_t buffer, uint32_t address,
                                      uint16_t* status) {
    return Command(0x0629).clear(status).in_u8(kind).in_u8(buffer).in_u32(address).run(status);
}

VORLIX_API int CmdFcSearchCharRtAddress(uint8_t kind, uint8_t buffer, uint32_t* address,
                                        uint16_t* status) {
    // The address is written on status 0 only, so the status has to be looked at before it is
    // used.
    return Command(0x0631)
        .clear(status)
        .in_u8(kind)
        .in_u8(buffer)
        .out_u32(0, address, Copy::OnStatus0)
        .run(status);
}

VORLIX_API int CmdFcSearchCharRtUserId(uint8_t kind, uint8_t buffer, uint16_t* user_id,
                                       uint16_t* status) {
    return Command(0x063A)
        .clear(status)
        .in_u8(kind)
        .in_u8(buffer)
        .out_u16(0, user_id, Copy::OnStatus0)
        .run(status);
}

VORLIX_API int CmdFcUpLoadChar(uint8_t kind, uint8_t buffer, uint8_t* data, uint16_t* status,
                               uint16_t* length) {
    // A named object, because read_back takes it by reference, adds the reply handler and runs it;
    // the request must be complete by then.
    Command command(0x062B);
    command.clear(status).in_u8(kind).in_u8(buffer);
    return read_back(command, data, length, status, template_crc_matches);
}

VORLIX_API int CmdFcDownLoadChar(uint8_t kind, uint8_t buffer, const uint8_t* data,
                                 uint16_t* status, uint16_t length) {
    // The kind and the buffer number take 2 bytes of the staging block, so a length of 4094 passes
    // and 4095 is refused. The sum is wider than 16 bits, so a length of 65535 cannot wrap past
    // the limit.
    return Command(0x062C)
        .clear(status)
        .require(known_kind(kind) && 2u + length <= kStagingBlock, kRefused)
        .in_u8(kind)
        .in_u8(buffer)
        .in_bytes(data, length)
        .run(status);
}

// --- Template store by address ---

VORLIX_API int CmdFcStoreCharByAddress(uint8_t kind, uint32_t address, const uint8_t* data,
                                       uint16_t* status, uint16_t length) {
    // The kind and the 4-byte address leave 4091 bytes for the template.
    return Command(0x062E)
        .clear(status)
        .require(known_kind(kind) && 5u + length <= kStagingBlock, kRefused)
        .in_u8(kind)
        .in_u32(address)
        .in_bytes(data, length)
        .run(status);
}

VORLIX_API int CmdFcReadCharByAddress(uint8_t kind, uint32_t address, uint8_t* data,
                                      uint16_t* status, uint16_t* length) {
    Command command(0x062F);
    command.clear(status).in_u8(kind).in_u32(address);
    // No check is passed, so the bytes are handed over without the CRC comparison of
    // CmdFcUpLoadChar. data still needs room for the reported length plus 2.
    return read_back(command, data, length, status, nullptr);
}

VORLIX_API int CmdFcDeleteCharByAddress(uint8_t kind, uint32_t address, uint16_t* status) {
    return Command(0x0630).clear(status).in_u8(kind).in_u32(address).run(status);
}

VORLIX_API int CmdFcReadCharIndex(uint8_t kind, uint32_t* length, uint8_t* index,
                                  uint16_t* status) {
    // length carries the capacity in and the index size out, so the capacity is saved before the
    // reply overwrites it. A null length counts as capacity 0, which lets only an empty index
    // through.
    const uint32_t capacity = length != nullptr ? *length : 0;
    return Command(0x0632)
        .clear(status)
        .in_u8(kind)
        .then(Copy::OnStatus0,
              [=](const Received& r, uint16_t* st) {
                  // The index as the module announces it: a reply that carries less is
                  // damaged, not a shorter index.
                  const uint32_t carried = r.announced_payload_length();
                  const uint32_t n = carried < 4 ? 0 : get_u32(r.payload);
                  // Set before the tests below, so that a caller with too little room learns the
                  // size: with a capacity of 100 and an index of 500, length becomes 500, index
                  // stays untouched, and a second call with 500 can succeed.
                  if (length != nullptr) *length = n;
                  // The first test protects the subtraction in the second. A payload of 104 bytes
                  // can hold an index of 100, while an announced 101 is a bad reply.
                  if (carried < 4 || carried - 4 < n) {
                      if (st != nullptr) *st = kStatusBadReply;
                      return;
                  }
                  // Comes after the damage test, so that a size the reply does not bear out is
                  // never reported as a lack of room.
                  if (capacity < n) {
                      if (st != nullptr) *st = kIndexTooSmall;
                      return;
                  }
                  if (index != nullptr && n != 0) std::memcpy(index, r.payload + 4, n);
              })
        .run(status);
}

VORLIX_API int CmdFcDeleteAllChar(uint8_t kind, uint16_t* status) {
    return Command(0x0636).clear(status).in_u8(kind).run(status);
}

// --- Templates by user ---

VORLIX_API int CmdFcStoreUserChar(uint8_t kind, uint16_t user_id, const uint8_t* data,
                                  uint8_t count, uint16_t* status) {
    // With 3 bytes for kind and user, the staging block holds one template of kind 0 (2051 bytes;
    // two need 4099) or two of kind 1 (3075 bytes; three need 4611). A count of 0 passes and sends
    // no template bytes.
    const size_t size = user_template_bytes(kind, count);
    return Command(0x0633)
        .clear(status)
        .require(known_kind(kind) && 3u + size <= kStagingBlock, kRefused)
        .in_u8(kind)
        .in_u16(user_id)
        .in_bytes(data, size)
        .run(status);
}

VORLIX_API int CmdFcReadUserChar(uint8_t kind, uint16_t user_id, uint8_t* data, uint8_t count,
                                 uint16_t* status) {
    // data needs room for count templates of 2048 or 1536 bytes. The staging limit of
    // CmdFcStoreUserChar is not applied here.
    return Command(0x0634)
        .clear(status)
        .in_u8(kind)
        .in_u16(user_id)
        .out_bytes(0, data, user_template_bytes(kind, count), Copy::OnStatus0)
        .run(status);
}

VORLIX_API int CmdFcDeleteUserChar(uint8_t kind, uint16_t user_id, uint16_t* status) {
    return Command(0x0635).clear(status).in_u8(kind).in_u16(user_id).run(status);
}

VORLIX_API int CmdFcStoreUserCharBuffer(uint8_t kind, uint16_t user_id, uint16_t* status) {
    // Only the kind and the user go out: the request holds neither template bytes nor a buffer
    // number.
    return Command(0x063B).clear(status).in_u8(kind).in_u16(user_id).run(status);
}

VORLIX_API int CmdFcGetOneUserCharNum(uint8_t* count, uint16_t* status) {
    return Command(0x0638).clear(status).out_u8(0, count, Copy::OnStatus0).run(status);
}

VORLIX_API int CmdFcSetOneUserCharNum(uint8_t count, uint16_t* status) {
    // The count is sent as given, and CmdFcStoreUserChar does not consult it: its own limit comes
    // from the staging block.
    return Command(0x0639).clear(status).in_u8(count).run(status);
}
