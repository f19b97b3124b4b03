// Device configuration and identity commands: link check, resets, sleep, random number, version
// and factory blocks, parameter table, notebook, LED, security level, address, password, baud.
#include "command.h"
#include "link/library_state.h"
#include "vorlix/fingerprint.h"

using namespace vorlix;

namespace {

// Shared by three exports: a plain reset that waits for a reply, the same packet sent without
// waiting, and a form with one data byte.
constexpr uint16_t kReset = 0x0320;
constexpr size_t kIdentityBlock = 40;
constexpr size_t kParameterTable = 100;
constexpr size_t kNotebookPage = 32;
// The LED request carries a second byte that holds no argument.
constexpr uint8_t kLedSpareByte = 0;

// Clears the status first, so after a failed exchange it reads 0; only the return value tells that
// apart from a reply with status 0.
int status_only(uint16_t code, uint16_t* status) { return Command(code).clear(status).run(status); }
// Leaves the caller's status as it was until a reply arrives, so a value set beforehand survives a
// failed exchange.
int status_kept(uint16_t code, uint16_t* status) { return Command(code).kept().run(status); }

}  // namespace

VORLIX_API int CmdCheckComValid(uint16_t* status) { return status_only(0x0301, status); }

VORLIX_API int CmdDeviceReset(uint16_t* status) { return status_kept(kReset, status); }

// A result of 1 means only that the packet was sent; the module's answer is not read.
VORLIX_API int CmdDeviceResetSendCmdOnly(void) { return Command(kReset).send_only().run(nullptr); }

VORLIX_API int CmdPTBReset(uint8_t value, uint16_t* status) {
    return Command(kReset).kept().in_u8(value).run(status);
}

VORLIX_API int CmdResumeFactory(uint16_t* status) { return status_kept(0x0335, status); }

VORLIX_API int CmdSetLowerMode(uint16_t* status) { return status_kept(0x0390, status); }

VORLIX_API int CmdSensorSleepmode(uint16_t* status) { return CmdSetLowerMode(status); }

VORLIX_API int CmdGetRandom(uint32_t* value, uint16_t* status) {
    return Command(0x0339).clear(status).out_u32(0, value, Copy::OnStatus0).run(status);
}

// The caller's block must hold 40 bytes. It is left untouched unless the reply is valid with
// status 0.
VORLIX_API int CmdGetSortfVersion(uint8_t* version, uint16_t* status) {
    return Command(0x0302)
        .clear(status)
        .out_bytes(0, version, kIdentityBlock, Copy::OnStatus0)
        .run(status);
}

VORLIX_API int CmdGetFactoryInfo(uint8_t* info, uint16_t* status) {
    return Command(0x0304)
        .clear(status)
        .out_bytes(0, info, kIdentityBlock, Copy::OnStatus0)
        .run(status);
}

// A null block makes the command fail before sending: the result is 0 and the status stays at the
// cleared 0.
VORLIX_API int CmdSetFactoryInfo(const uint8_t* info, uint16_t* status) {
    return Command(0x0303).clear(status).in_bytes(info, kIdentityBlock).run(status);
}

// The 100 bytes are copied from a damaged or refused reply too, so check the status before using
// the table; a damaged reply sets it to 1.
VORLIX_API int CmdReadParaTable(uint8_t* table, uint16_t* status) {
    return Command(0x0331)
        .clear(status)
        .out_bytes(0, table, kParameterTable, Copy::OnAnyReply)
        .run(status);
}

VORLIX_API int CmdReadNoteBook(uint8_t page, uint8_t* data, uint16_t* status) {
    return Command(0x032F)
        .clear(status)
        .in_u8(page)
        .out_bytes(0, data, kNotebookPage, Copy::OnAnyReply)
        .run(status);
}

// The request is 33 bytes: the page number, then the 32 data bytes, read from the caller's block
// when run() packs them.
VORLIX_API int CmdWriteNoteBook(uint8_t page, const uint8_t* data, uint16_t* status) {
    return Command(0x0330).clear(status).in_u8(page).in_bytes(data, kNotebookPage).run(status);
}

VORLIX_API int CmdLEDControl(uint8_t value, uint16_t* status) {
    return Command(0x03A0).clear(status).in_u8(value).in_u8(kLedSpareByte).run(status);
}

VORLIX_API int CmdSetSecurLevel(uint8_t level, uint16_t* status) {
    return Command(0x0333).clear(status).in_u8(level).run(status);
}

// The library's own address changes only after a valid reply with status 0, so a refused change
// leaves the old one in use. The result is 1 for any reply, so the status has to be read as well.
VORLIX_API int CmdSetDeviceAddress(uint32_t address, uint16_t* status) {
    return Command(0x0338)
        .clear(status)
        .in_u32(address)
        .then(Copy::OnStatus0,
              [address](const Received&, uint16_t*) { state().device_address = address; })
        .run(status);
}

// Follows the same rule as the address: the stored password is replaced only once the module has
// confirmed the new one.
VORLIX_API int CmdSetPsw(uint32_t password, uint16_t* status) {
    return Command(0x0337)
        .clear(status)
        .in_u32(password)
        .then(Copy::OnStatus0,
              [password](const Received&, uint16_t*) { state().password = password; })
        .run(status);
}

// Unlike the address and password exports, this attaches no reply action, so the new rate is not
// recorded in the library state here.
VORLIX_API int CmdSetBaudRate(uint32_t rate, uint16_t* status) {
    return send_u32(0x0332, rate, status);
}

VORLIX_API int CmdSetMudleBaudRate(uint32_t rate, uint16_t* status) {
    return send_u32(0x0126, rate, status);
}

VORLIX_API int CmdSetTempBaudRate(uint32_t rate, uint16_t* status) {
    return send_u32(0x0132, rate, status);
}

// The request carries no rate: `value` is purely an output, written when the reply's status is 0.
VORLIX_API int CmdChangeBaudRate(uint32_t* value, uint16_t* status) {
    return Command(0x0125).clear(status).out_u32(0, value, Copy::OnStatus0).run(status);
}
