/* Fingerprint module commands: configuration and identity, feature extraction and matching,
 * the template store and template transfer, sensor diagnostics, flash and firmware update.
 *
 * Conventions shared by every command here:
 * - The result is 1 when a reply was received (whatever the module answered) and 0 when sending
 *   failed, no reply arrived, or an argument was refused before sending. The exceptions say so.
 * - The module's answer is written to the status output: its status code, or
 *   VORLIX_STATUS_BAD_REPLY (1) when the reply was damaged. Commands write 0 to the status
 *   output on entry, except those marked "status kept", which leave it until a reply arrives.
 * - Outputs are copied from the reply by one of three rules, given per command: on status 0
 *   (an undamaged reply with status code 0), on valid reply (an undamaged reply, any status), or
 *   on any reply (also a damaged one: the bytes as they arrived). No reply: nothing is written.
 * - Multi-byte values travel little-endian. Blocks are owned by the caller and must hold the
 *   stated number of bytes. */
#ifndef VORLIX_FINGERPRINT_H
#define VORLIX_FINGERPRINT_H

#include "vorlix_export.h"

/* Template sizes, one per template algorithm. */
#define VORLIX_TEMPLATE_XALG 810
#define VORLIX_TEMPLATE_EALG 256
#define VORLIX_TEMPLATE_IALG 2048
#define VORLIX_TEMPLATE_ZALG 7704
/* Block size and largest count of the numbered block transfers. */
#define VORLIX_BLOCK_SIZE 1024
#define VORLIX_MAX_BLOCK_COUNT 254
/* Largest template of the sized transfers into the module, and of any reply. */
#define VORLIX_MAX_SIZED_TEMPLATE 65531
#define VORLIX_MAX_REPLY_DATA 10248
/* Largest firmware block of one packet. */
#define VORLIX_MAX_FIRMWARE_BLOCK 65508

/* Results of CmdGetCharBySize and CmdPutCharBySize. */
#define VORLIX_SIZED_OK 1
#define VORLIX_SIZED_REFUSED 2     /* CmdPutCharBySize: no heap block, or size too large */
#define VORLIX_SIZED_SEND_FAILED 2 /* CmdGetCharBySize */
#define VORLIX_SIZED_NO_REPLY 3    /* CmdGetCharBySize */

/* Status code the library writes when the caller's block is smaller than the reply's data. */
#define VORLIX_STATUS_BLOCK_TOO_SMALL 24

/* --- Configuration and identity --- */

VORLIX_API int CmdCheckComValid(uint16_t* status);
/* Status kept. */
VORLIX_API int CmdDeviceReset(uint16_t* status);
/* Sends the reset request without waiting for an answer: 1 when the packet was sent. */
VORLIX_API int CmdDeviceResetSendCmdOnly(void);
/* Status kept. */
VORLIX_API int CmdPTBReset(uint8_t value, uint16_t* status);
/* Status kept. */
VORLIX_API int CmdResumeFactory(uint16_t* status);
/* Status kept. CmdSensorSleepmode is the same command. */
VORLIX_API int CmdSetLowerMode(uint16_t* status);
VORLIX_API int CmdSensorSleepmode(uint16_t* status);
/* value on status 0. */
VORLIX_API int CmdGetRandom(uint32_t* value, uint16_t* status);
/* 40-byte blocks, on status 0. */
VORLIX_API int CmdGetSortfVersion(uint8_t* version, uint16_t* status);
VORLIX_API int CmdGetFactoryInfo(uint8_t* info, uint16_t* status);
/* Sends the 40 bytes of info. */
VORLIX_API int CmdSetFactoryInfo(const uint8_t* info, uint16_t* status);
/* The 100-byte parameter table, on any reply. */
VORLIX_API int CmdReadParaTable(uint8_t* table, uint16_t* status);
/* A 32-byte notebook page, on any reply. */
VORLIX_API int CmdReadNoteBook(uint8_t page, uint8_t* data, uint16_t* status);
VORLIX_API int CmdWriteNoteBook(uint8_t page, const uint8_t* data, uint16_t* status);
VORLIX_API int CmdLEDControl(uint8_t value, uint16_t* status);
VORLIX_API int CmdSetSecurLevel(uint8_t level, uint16_t* status);
/* On status 0 later packets carry the new address (password); otherwise the old one stays. */
VORLIX_API int CmdSetDeviceAddress(uint32_t address, uint16_t* status);
VORLIX_API int CmdSetPsw(uint32_t password, uint16_t* status);
/* Tell the module a baud rate; the library's own port settings do not change. */
VORLIX_API int CmdSetBaudRate(uint32_t rate, uint16_t* status);
VORLIX_API int CmdSetMudleBaudRate(uint32_t rate, uint16_t* status);
VORLIX_API int CmdSetTempBaudRate(uint32_t rate, uint16_t* status);
/* value on status 0. */
VORLIX_API int CmdChangeBaudRate(uint32_t* value, uint16_t* status);

/* --- Feature extraction, matching, search and enrollment --- */

VORLIX_API int CmdGenChar(uint32_t buffer, uint16_t* status);
VORLIX_API int CmdGenCharForEnroll(uint32_t buffer, uint16_t* status);
/* result on any reply. */
VORLIX_API int CmdMatchChar(uint16_t* result, uint16_t* status);
VORLIX_API int CmdMergeChar(uint16_t* result, uint16_t* status);
/* first and second on valid reply. */
VORLIX_API int CmdSearchChar(uint32_t buffer, uint16_t* first, uint16_t* second, uint16_t* status);
/* Status kept; first and second on valid reply. */
VORLIX_API int CmdSearchFinger(uint16_t* first, uint16_t* second, uint16_t* status);
/* result on valid reply. */
VORLIX_API int CmdVerifyChar(uint32_t value1, uint16_t value2, uint16_t* result, uint16_t* status);
/* Status kept. */
VORLIX_API int CmdEnrollFinger(uint16_t value, uint16_t* status);
VORLIX_API int CmdLinerSensorEnrollFinger(uint16_t value1, uint8_t value2, uint16_t* status);
VORLIX_API int CmdDetectFinger(uint16_t* status);

/* --- Template store --- */

VORLIX_API int CmdDelChar(uint16_t index, uint16_t* status);
VORLIX_API int CmdEmptyChar(uint16_t* status);
/* first and second on valid reply. */
VORLIX_API int CmdStoreChar(uint16_t index, uint16_t* first, uint16_t* second, uint16_t* status);
VORLIX_API int CmdStoreCharDul(uint16_t index, uint16_t* first, uint16_t* second, uint16_t* status);
VORLIX_API int CmdFillingStoreChar(uint16_t index, uint16_t* first, uint16_t* second,
                                   uint16_t* status);
VORLIX_API int CmdStoreCharExt(uint32_t value1, uint32_t value2, uint16_t* status);
VORLIX_API int CmdStoreCardExt(uint32_t value1, uint32_t value2, uint16_t* status);
/* value on status 0. */
VORLIX_API int CmdGetIdNum(uint32_t* value, uint16_t* status);
VORLIX_API int CmdSetIdNum(uint32_t value, uint16_t* status);
/* The whole reply payload, on any reply; table must hold VORLIX_MAX_REPLY_DATA bytes. */
VORLIX_API int CmdGetMBIndex(uint8_t* table, uint16_t value1, uint16_t value2, uint16_t* status);
VORLIX_API int CmdWriteMbIndex(uint32_t value1, uint32_t value2, uint16_t* status);

/* --- Template transfer --- */

/* Out of a feature buffer, on any reply. CmdGetChar is CmdGetChar_xAlg. */
VORLIX_API int CmdGetChar(uint32_t buffer, uint8_t* tpl, uint16_t* status);
VORLIX_API int CmdGetChar_xAlg(uint32_t buffer, uint8_t* tpl, uint16_t* status);
VORLIX_API int CmdGetChar_eAlg(uint32_t buffer, uint8_t* tpl, uint16_t* status);
VORLIX_API int CmdGetChar_iAlg(uint32_t buffer, uint8_t* tpl, uint16_t* status);
VORLIX_API int CmdGetChar_zAlg(uint32_t buffer, uint8_t* tpl, uint16_t* status);
/* size bytes (at most VORLIX_MAX_REPLY_DATA), on any reply. Returns VORLIX_SIZED_OK,
 * VORLIX_SIZED_SEND_FAILED or VORLIX_SIZED_NO_REPLY; a larger size returns
 * VORLIX_SIZED_SEND_FAILED with nothing sent and the status 0. */
VORLIX_API int CmdGetCharBySize(uint32_t buffer, uint8_t* tpl, uint32_t size, uint16_t* status);
/* Into a feature buffer. CmdPutChar is CmdPutChar_xAlg. */
VORLIX_API int CmdPutChar(uint32_t buffer, const uint8_t* tpl, uint16_t* status);
VORLIX_API int CmdPutChar_xAlg(uint32_t buffer, const uint8_t* tpl, uint16_t* status);
VORLIX_API int CmdPutChar_eAlg(uint32_t buffer, const uint8_t* tpl, uint16_t* status);
VORLIX_API int CmdPutChar_iAlg(uint32_t buffer, const uint8_t* tpl, uint16_t* status);
VORLIX_API int CmdPutChar_zAlg(uint32_t buffer, const uint8_t* tpl, uint16_t* status);
/* size at most VORLIX_MAX_SIZED_TEMPLATE. Returns 1 when a reply was received, 2 when refused
 * (no heap block, or size too large: nothing sent, status untouched), 3 when sending failed,
 * 4 when no reply arrived. */
VORLIX_API int CmdPutCharBySize(uint32_t buffer, const uint8_t* tpl, uint32_t size,
                                uint16_t* status);
/* Out of a store slot, on valid reply; size at most VORLIX_MAX_REPLY_DATA (larger: 0, nothing
 * sent, status 0). */
VORLIX_API int CmdReadCharDirect(uint32_t index, uint8_t* tpl, uint32_t size, uint16_t* status);
VORLIX_API int CmdReadCharDirect_xAlg(uint32_t index, uint8_t* tpl, uint16_t* status);
VORLIX_API int CmdReadCharDirect_eAlg(uint32_t index, uint8_t* tpl, uint16_t* status);
VORLIX_API int CmdReadCharDirect_iAlg(uint32_t index, uint8_t* tpl, uint16_t* status);
VORLIX_API int CmdReadCharDirect_zAlg(uint32_t index, uint8_t* tpl, uint16_t* status);
/* Into a store slot; size at most VORLIX_MAX_SIZED_TEMPLATE (larger, or no heap block: 0,
 * nothing sent, status untouched). */
VORLIX_API int CmdStoreCharDirect(uint32_t index, const uint8_t* tpl, uint32_t size,
                                  uint16_t* status);
VORLIX_API int CmdStoreCharDirect_xAlg(uint32_t index, const uint8_t* tpl, uint16_t* status);
VORLIX_API int CmdStoreCharDirect_eAlg(uint32_t index, const uint8_t* tpl, uint16_t* status);

/* Numbered block transfers of count x 1024 bytes, one packet per block and an end packet.
 * Status kept; the status output tells whether the last reply was damaged (1) or not (0). They
 * return 1 only when every packet was acknowledged with its own number; a count above
 * VORLIX_MAX_BLOCK_COUNT returns 0 with nothing sent. */
VORLIX_API int CmdPutCharMode(uint16_t mode, uint16_t* status);
VORLIX_API int CmdPutCharBR(uint8_t count, const uint8_t* tpl, uint16_t* status);
VORLIX_API int CmdReadCharDirectMode(uint16_t mode, uint16_t* status);
VORLIX_API int CmdReadCharDirectBR(uint8_t count, uint8_t* tpl, uint16_t* status);

/* --- Sensor test and factory diagnostics --- */

/* Status kept; 32 bytes on any reply. */
VORLIX_API int CmdGetGreyValue(uint8_t* values, uint16_t* status);
VORLIX_API int CmdSetGreyValue(const uint8_t* values, uint16_t* status);
VORLIX_API int CmdGetGreyValueTemp(uint8_t* values, uint16_t* status);
VORLIX_API int CmdSetGreyValueTemp(const uint8_t* values, uint16_t* status);
/* 16-byte values, status cleared, on status 0. */
VORLIX_API int CmdQm300GetGrayValue(uint8_t* values, uint16_t* status);
VORLIX_API int CmdQm300SetGrayValue(const uint8_t* values, uint16_t* status);
/* Values on status 0. */
VORLIX_API int CmdGetBadLineNum(uint32_t* count, uint16_t* status);
VORLIX_API int CmdGetBadNodeNum(uint32_t* count, uint16_t* status);
VORLIX_API int CmdGetCntsBadLine(uint32_t* count, uint16_t* status);
VORLIX_API int CmdCheckSenserReg(uint8_t* result, uint16_t* status);
VORLIX_API int CmdGetCmosExpose(uint16_t* exposure, uint16_t* status);
VORLIX_API int CmdSetCmosPara(uint16_t value1, uint8_t value2, uint16_t* status);
VORLIX_API int CmdGetAgingTestInfo(uint16_t* info, uint16_t* status);
VORLIX_API int CmdGetMainCurrent(uint16_t* current, uint16_t* status);
VORLIX_API int CmdSetMainPower(uint8_t value, uint16_t* status);
VORLIX_API int CmdGetTouchCurrent(uint16_t* current, uint16_t* status);
VORLIX_API int CmdGetTouchCurrent2(uint16_t* current, uint16_t* status, int flag);
VORLIX_API int CmdGetTouchState(uint8_t* state, uint16_t* status);
VORLIX_API int CmdSetTouchPower(uint8_t value, uint16_t* status);
VORLIX_API int CmdTouchTest(uint8_t* result, uint16_t* status);
/* 100-byte test state, on status 0. */
VORLIX_API int CmdGetSensorTestState(uint8_t* state, uint16_t* status);
VORLIX_API int CmdSetSensorTestState(const uint8_t* state, uint16_t* status);
/* Status kept. */
VORLIX_API int CmdSetFocusReg(uint16_t* status);
VORLIX_API int CmdSetNormalReg(uint16_t* status);
/* Status kept; waits with timeout_ms (0: 5000) instead of the library timeout. */
VORLIX_API int CmdRecalibrate(uint16_t* status, uint16_t timeout_ms);
/* Status kept. Copies the reply's data into info on valid reply; when it holds more than size
 * bytes, the status becomes VORLIX_STATUS_BLOCK_TOO_SMALL and the first size bytes are zeroed
 * (a null info is flagged the same way, with nothing zeroed). */
VORLIX_API int CmdTestInfo(uint8_t* info, uint16_t size, uint16_t* status);

/* --- Flash and firmware update --- */

VORLIX_API int CmdOtaStart(const uint8_t* data, uint8_t length, uint16_t* status);
/* Returns 1 only when the module confirmed the block with status 0; the status output stays 0.
 * A block above VORLIX_MAX_FIRMWARE_BLOCK returns 0 with nothing sent. */
VORLIX_API int CmdOtaWriteFirmware(uint32_t value, uint32_t n, const uint8_t* data,
                                   uint16_t* status);
VORLIX_API int CmdOtaEnd(uint16_t* status);
/* Status kept. */
VORLIX_API int CmdEraseProgram(uint16_t* status);
VORLIX_API int CmdChipErase(uint16_t* status);
VORLIX_API int CmdCheckFlash(uint16_t* status);
/* A damaged reply returns 0 with status 0. */
VORLIX_API int CmdCheckFlashCrc32(uint32_t value1, uint32_t value2, uint32_t value3,
                                  uint16_t* status);
/* length bytes (at most VORLIX_MAX_REPLY_DATA; larger: 0, nothing sent, status 0), on
 * any reply. */
VORLIX_API int CmdGetFlashData(uint32_t address, uint32_t length, uint8_t* data, uint16_t* status);

#endif
