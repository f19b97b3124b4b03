// Feature extraction, matching, search, enrollment and finger detection: the module does the
// work; the result words of its replies pass through unread.
#include "command.h"
#include "vorlix/fingerprint.h"

using namespace vorlix;

namespace {

// The result word is written whenever a reply arrives, even a damaged one or one with an error
// status, so it means something only once the status has been checked.
int result_word(uint16_t code, uint16_t* result, uint16_t* status) {
    return Command(code).clear(status).out_u16(0, result, Copy::OnAnyReply).run(status);
}

}  // namespace

VORLIX_API int CmdGenChar(uint32_t buffer, uint16_t* status) {
    return Command(0x0325).clear(status).in_u32(buffer).run(status);
}

VORLIX_API int CmdGenCharForEnroll(uint32_t buffer, uint16_t* status) {
    return Command(0x0344).clear(status).in_u32(buffer).run(status);
}

VORLIX_API int CmdMatchChar(uint16_t* result, uint16_t* status) {
    return result_word(0x0326, result, status);
}

VORLIX_API int CmdMergeChar(uint16_t* result, uint16_t* status) {
    return result_word(0x0336, result, status);
}

// The reply holds two adjacent 16-bit words, at offsets 0 and 2. Both are copied from any reply
// that passes the frame check, so they are overwritten even when the status is not 0.
VORLIX_API int CmdSearchChar(uint32_t buffer, uint16_t* first, uint16_t* second, uint16_t* status) {
    return Command(0x0328)
        .clear(status)
        .in_u32(buffer)
        .out_u16(0, first, Copy::OnValidReply)
        .out_u16(2, second, Copy::OnValidReply)
        .run(status);
}

// Reads the same two words as CmdSearchChar, but sends no buffer number and leaves the status
// alone until a reply arrives.
VORLIX_API int CmdSearchFinger(uint16_t* first, uint16_t* second, uint16_t* status) {
    return Command(0x0351)
        .kept()
        .out_u16(0, first, Copy::OnValidReply)
        .out_u16(2, second, Copy::OnValidReply)
        .run(status);
}

// The request is 6 bytes: value1 in the first four, value2 in the next two.
VORLIX_API int CmdVerifyChar(uint32_t value1, uint16_t value2, uint16_t* result, uint16_t* status) {
    return Command(0x032B)
        .clear(status)
        .in_u32(value1)
        .in_u16(value2)
        .out_u16(0, result, Copy::OnValidReply)
        .run(status);
}

VORLIX_API int CmdEnrollFinger(uint16_t value, uint16_t* status) {
    return Command(0x0350).kept().in_u16(value).run(status);
}

VORLIX_API int CmdLinerSensorEnrollFinger(uint16_t value1, uint8_t value2, uint16_t* status) {
    return Command(0x0352).kept().in_u16(value1).in_u8(value2).run(status);
}

// The status is the only output, so it carries the module's answer; a result of 1 says just that a
// reply arrived.
VORLIX_API int CmdDetectFinger(uint16_t* status) { return Command(0x0321).kept().run(status); }
