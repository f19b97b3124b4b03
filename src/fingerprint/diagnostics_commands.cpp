// Sensor test and factory diagnostics: grey-level calibration, defect counts, exposure, supply
// currents, touch circuit, test state, register sets, recalibration and test information.
#include <cstring>

#include "command.h"
#include "vorlix/fingerprint.h"

using namespace vorlix;

namespace {

constexpr size_t kGreyValues = 32;
constexpr size_t kQm300GreyValues = 16;
constexpr size_t kTestState = 100;
// Used by CmdRecalibrate when the caller passes a timeout of 0.
constexpr uint16_t kRecalibrateDefaultMs = 5000;
constexpr uint32_t kTestInfoCapacity = 10309;

// Each of these two codes serves two exports with different block sizes: 32 bytes for the general
// pair, 16 for the Qm300 pair.
constexpr uint16_t kGreyRead = 0x0185;
constexpr uint16_t kGreyWrite = 0x018F;

// Status kept; the block is copied from whatever reply arrived.
int read_grey(uint16_t code, uint8_t* values, uint16_t* status) {
    return Command(code).kept().out_bytes(0, values, kGreyValues, Copy::OnAnyReply).run(status);
}

// A null block makes the command fail before sending, and because the status is kept, nothing but
// the 0 result shows it.
int write_grey(uint16_t code, const uint8_t* values, uint16_t* status) {
    return Command(code).kept().in_bytes(values, kGreyValues).run(status);
}

// This helper and read_u8 leave the output untouched unless the status is 0, so a caller can
// preset a fallback value.
int read_u16(uint16_t code, uint16_t* value, uint16_t* status) {
    return Command(code).clear(status).out_u16(0, value, Copy::OnStatus0).run(status);
}

int read_u8(uint16_t code, uint8_t* value, uint16_t* status) {
    return Command(code).clear(status).out_u8(0, value, Copy::OnStatus0).run(status);
}

int send_u8(uint16_t code, uint8_t value, uint16_t* status) {
    return Command(code).clear(status).in_u8(value).run(status);
}

}  // namespace

VORLIX_API int CmdGetGreyValue(uint8_t* values, uint16_t* status) {
    return read_grey(kGreyRead, values, status);
}

VORLIX_API int CmdSetGreyValue(const uint8_t* values, uint16_t* status) {
    return write_grey(kGreyWrite, values, status);
}

// In this pair the read has the higher code, 0x0187 against 0x0186 for the write; in the main pair
// the read has the lower one.
VORLIX_API int CmdGetGreyValueTemp(uint8_t* values, uint16_t* status) {
    return read_grey(0x0187, values, status);
}

VORLIX_API int CmdSetGreyValueTemp(const uint8_t* values, uint16_t* status) {
    return write_grey(0x0186, values, status);
}

// Not interchangeable with CmdGetGreyValue despite the shared code: it clears the status first,
// copies 16 bytes instead of 32, and copies them only on status 0.
VORLIX_API int CmdQm300GetGrayValue(uint8_t* values, uint16_t* status) {
    return Command(kGreyRead)
        .clear(status)
        .out_bytes(0, values, kQm300GreyValues, Copy::OnStatus0)
        .run(status);
}

VORLIX_API int CmdQm300SetGrayValue(const uint8_t* values, uint16_t* status) {
    return Command(kGreyWrite).clear(status).in_bytes(values, kQm300GreyValues).run(status);
}

VORLIX_API int CmdGetBadLineNum(uint32_t* count, uint16_t* status) {
    return read_u32(0x018B, count, status);
}

VORLIX_API int CmdGetBadNodeNum(uint32_t* count, uint16_t* status) {
    return read_u32(0x018C, count, status);
}

VORLIX_API int CmdGetCntsBadLine(uint32_t* count, uint16_t* status) {
    return read_u32(0x018A, count, status);
}

VORLIX_API int CmdCheckSenserReg(uint8_t* result, uint16_t* status) {
    return read_u8(0x018D, result, status);
}

VORLIX_API int CmdGetCmosExpose(uint16_t* exposure, uint16_t* status) {
    return read_u16(0x0389, exposure, status);
}

// The request is 3 bytes without padding: value1 0x1234 and value2 0x56 go out as 34 12 56.
VORLIX_API int CmdSetCmosPara(uint16_t value1, uint8_t value2, uint16_t* status) {
    return Command(0x0334).clear(status).in_u16(value1).in_u8(value2).run(status);
}

VORLIX_API int CmdGetAgingTestInfo(uint16_t* info, uint16_t* status) {
    return read_u16(0x038B, info, status);
}

VORLIX_API int CmdGetMainCurrent(uint16_t* current, uint16_t* status) {
    return read_u16(0x0120, current, status);
}

VORLIX_API int CmdSetMainPower(uint8_t value, uint16_t* status) {
    return send_u8(0x0123, value, status);
}

VORLIX_API int CmdGetTouchCurrent(uint16_t* current, uint16_t* status) {
    return read_u16(0x0121, current, status);
}

// Sends the same code as CmdGetTouchCurrent with one extra request byte. Any non-zero flag is
// reduced to 1, so 256 sends 1 where a plain cast to a byte would send 0.
VORLIX_API int CmdGetTouchCurrent2(uint16_t* current, uint16_t* status, int flag) {
    return Command(0x0121)
        .clear(status)
        .in_u8(flag != 0 ? 1 : 0)
        .out_u16(0, current, Copy::OnStatus0)
        .run(status);
}

VORLIX_API int CmdGetTouchState(uint8_t* state, uint16_t* status) {
    return read_u8(0x0122, state, status);
}

VORLIX_API int CmdSetTouchPower(uint8_t value, uint16_t* status) {
    return send_u8(0x0124, value, status);
}

VORLIX_API int CmdTouchTest(uint8_t* result, uint16_t* status) {
    return read_u8(0x0397, result, status);
}

// The caller's block must hold 100 bytes, the same size CmdSetSensorTestState sends.
VORLIX_API int CmdGetSensorTestState(uint8_t* state, uint16_t* status) {
    return Command(0x0191)
        .clear(status)
        .out_bytes(0, state, kTestState, Copy::OnStatus0)
        .run(status);
}

VORLIX_API int CmdSetSensorTestState(const uint8_t* state, uint16_t* status) {
    return Command(0x0190).clear(status).in_bytes(state, kTestState).run(status);
}

VORLIX_API int CmdSetFocusReg(uint16_t* status) { return Command(0x03D0).kept().run(status); }

VORLIX_API int CmdSetNormalReg(uint16_t* status) { return Command(0x03D2).kept().run(status); }

// The timeout replaces the library's for this one command: 0 gives 5000 ms, while 200 is passed on
// as 200.
VORLIX_API int CmdRecalibrate(uint16_t* status, uint16_t timeout_ms) {
    return Command(0x0370)
        .kept()
        .timeout(timeout_ms != 0 ? timeout_ms : kRecalibrateDefaultMs)
        .run(status);
}

// The reply's own length field says how much test information it carries (never more than
// arrived); a block too small for it is zeroed and flagged rather than filled in part.
VORLIX_API int CmdTestInfo(uint8_t* info, uint16_t size, uint16_t* status) {
    // The reply decides the length, so a fixed out_bytes() cannot serve; the action compares sizes
    // once the reply is in. It captures the pointer and size by value, which keeps it within the
    // in-place storage of ReplyAction.
    return Command(0x010B)
        .kept()
        .capacity(kTestInfoCapacity)
        .then(Copy::OnValidReply,
              [info, size](const Received& r, uint16_t* out_status) {
                  const size_t n = r.announced_payload_length();
                  // An empty reply leaves both the block and the status from the exchange as they
                  // are.
                  if (n == 0) return;
                  // A block too small is flagged even when there is no block to zero.
                  if (size < n) {
                      // Replaces the reply's own status code, which execute() has already written.
                      // With size 64 and 100 bytes announced, the caller gets this code and 64
                      // zero bytes, while the export still returns 1.
                      if (out_status != nullptr) *out_status = VORLIX_STATUS_BLOCK_TOO_SMALL;
                      if (info != nullptr) std::memset(info, 0, size);
                  } else if (info != nullptr) {
                      // Copies n bytes, not size: with size 200 and n 100, the last 100 bytes of
                      // the block keep their old contents.
                      std::memcpy(info, r.payload, n);
                  }
              })
        .run(status);
}
