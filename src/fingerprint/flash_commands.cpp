// Flash and firmware update: the caller drives the update sequence and chooses every block.
#include "command.h"
#include "vorlix/fingerprint.h"

using namespace vorlix;

VORLIX_API int CmdOtaStart(const uint8_t* data, uint8_t length, uint16_t* status) {
    return Command(0x033C).clear(status).in_bytes(data, length).run(status);
}

// Only a confirmed block counts: the result is the whole answer, the status output stays 0.
VORLIX_API int CmdOtaWriteFirmware(uint32_t value, uint32_t n, const uint8_t* data,
                                   uint16_t* status) {
    if (status != nullptr) *status = 0;
    if (n > VORLIX_MAX_FIRMWARE_BLOCK) return 0;
    return Command(0x033D)
                   .in_u32(value)
                   .in_u32(n)
                   .in_bytes(data, n)
                   .status_write(StatusWrite::Never)
                   .execute(status)
                   .ok()
               ? 1
               : 0;
}

VORLIX_API int CmdOtaEnd(uint16_t* status) { return Command(0x033E).clear(status).run(status); }

VORLIX_API int CmdEraseProgram(uint16_t* status) { return Command(0x0341).kept().run(status); }

VORLIX_API int CmdChipErase(uint16_t* status) { return Command(0x0380).kept().run(status); }

VORLIX_API int CmdCheckFlash(uint16_t* status) { return Command(0x0307).clear(status).run(status); }

// A damaged reply is no answer here: 0, with the status left at 0.
VORLIX_API int CmdCheckFlashCrc32(uint32_t value1, uint32_t value2, uint32_t value3,
                                  uint16_t* status) {
    return Command(0x0131)
                   .clear(status)
                   .in_u32(value1)
                   .in_u32(value2)
                   .in_u32(value3)
                   .status_write(StatusWrite::CodeWhenValid)
                   .execute(status)
                   .valid()
               ? 1
               : 0;
}

VORLIX_API int CmdGetFlashData(uint32_t address, uint32_t length, uint8_t* data, uint16_t* status) {
    // One reply carries at most 10248 bytes.
    return Command(0x0130)
        .clear(status)
        .require(length <= kMaxReplyPayload)
        .in_u32(address)
        .in_u32(length)
        .out_bytes(0, data, length, Copy::OnAnyReply)
        .run(status);
}
