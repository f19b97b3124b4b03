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

/** Template sizes, one per template algorithm. @{ */
#define VORLIX_TEMPLATE_XALG 810
#define VORLIX_TEMPLATE_EALG 256
#define VORLIX_TEMPLATE_IALG 2048
#define VORLIX_TEMPLATE_ZALG 7704
/** @} */
/** Block size and largest count of the numbered block transfers. @{ */
#define VORLIX_BLOCK_SIZE 1024
#define VORLIX_MAX_BLOCK_COUNT 254
/** @} */
/** Largest template of the sized transfers into the module, and of any reply. @{ */
#define VORLIX_MAX_SIZED_TEMPLATE 65531
#define VORLIX_MAX_REPLY_DATA 10248
/** @} */
/** Largest firmware block of one packet. */
#define VORLIX_MAX_FIRMWARE_BLOCK 65508

/** Results of CmdGetCharBySize and CmdPutCharBySize. @{ */
#define VORLIX_SIZED_OK 1
#define VORLIX_SIZED_REFUSED 2     /**< CmdPutCharBySize: no heap block, or size too large */
#define VORLIX_SIZED_SEND_FAILED 2 /**< CmdGetCharBySize */
#define VORLIX_SIZED_NO_REPLY 3    /**< CmdGetCharBySize */
/** @} */

/** Status code the library writes when the caller's block is smaller than the reply's data. */
#define VORLIX_STATUS_BLOCK_TOO_SMALL 24

/* --- Configuration and identity --- */

/** Asks the module to answer on the current link; the status output carries its answer.
 *
 * Request 0x0301, no data. Reply: nothing copied. Status: cleared on entry.
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdCheckComValid(uint16_t* status);
/** Resets the module.
 *
 * Request 0x0320, no data. Reply: nothing copied. Status: kept until a reply arrives.
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdDeviceReset(uint16_t* status);
/** Sends the reset request without waiting for an answer: 1 when the packet was sent.
 *
 * Request 0x0320, no data. Reply: nothing copied. */
VORLIX_API int CmdDeviceResetSendCmdOnly(void);
/** The reset code with one request byte.
 *
 * Request 0x0320, u8 value. Reply: nothing copied. Status: kept until a reply arrives.
 * \param[in] value sent unchanged; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdPTBReset(uint8_t value, uint16_t* status);
/** Restores the module's factory settings.
 *
 * Request 0x0335, no data. Reply: nothing copied. Status: kept until a reply arrives.
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdResumeFactory(uint16_t* status);
/** CmdSensorSleepmode is the same command.
 *
 * Request 0x0390, no data. Reply: nothing copied. Status: kept until a reply arrives.
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetLowerMode(uint16_t* status);
/** Puts the sensor into its sleep mode.
 *
 * Request 0x0390, no data. Reply: nothing copied. Status: kept until a reply arrives.
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSensorSleepmode(uint16_t* status);
/** value on status 0.
 *
 * Request 0x0339, no data. Reply: 0..3: u32 random number -> value (on status 0). Status: cleared
 * on entry.
 * \param[out] value from the reply; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetRandom(uint32_t* value, uint16_t* status);
/** The block is copied as received. 40-byte blocks, on status 0.
 *
 * Request 0x0302, no data. Reply: 0..39: version block -> version (on status 0). Status: cleared
 * on entry.
 * \param[out] version 40-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetSortfVersion(uint8_t* version, uint16_t* status);
/** The block is copied as received.
 *
 * Request 0x0304, no data. Reply: 0..39: factory information block -> info (on status 0). Status:
 * cleared on entry.
 * \param[out] info 40-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetFactoryInfo(uint8_t* info, uint16_t* status);
/** Exactly 40 bytes are read from info. Sends the 40 bytes of info.
 *
 * Request 0x0303, 40 bytes: info unchanged. Reply: nothing copied. Status: cleared on entry.
 * \param[in] info 40-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetFactoryInfo(const uint8_t* info, uint16_t* status);
/** The 100-byte parameter table, on any reply.
 *
 * Request 0x0331, no data. Reply: 0..99: parameter table -> table (on any reply). Status: cleared
 * on entry.
 * \param[out] table 100-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdReadParaTable(uint8_t* table, uint16_t* status);
/** A 32-byte notebook page, on any reply.
 *
 * Request 0x032F, u8 page. Reply: 0..31: notebook page -> data (on any reply). Status: cleared on
 * entry.
 * \param[in] page notebook page number
 * \param[out] data 32-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdReadNoteBook(uint8_t page, uint8_t* data, uint16_t* status);
/** Request 0x0330, 33 bytes: u8 page, then the 32 bytes of data. Reply: nothing copied. Status:
 * cleared on entry.
 * \param[in] page notebook page number
 * \param[in] data 32-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdWriteNoteBook(uint8_t page, const uint8_t* data, uint16_t* status);
/** Request 0x03A0, 2 bytes: u8 value, then one byte that carries no argument. Reply: nothing
 * copied. Status: cleared on entry.
 * \param[in] value sent unchanged; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdLEDControl(uint8_t value, uint16_t* status);
/** Sets the module's security level.
 *
 * Request 0x0333, u8 level. Reply: nothing copied. Status: cleared on entry.
 * \param[in] level security level sent to the module
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetSecurLevel(uint8_t level, uint16_t* status);
/** On status 0 later packets carry the new address (password); otherwise the old one stays.
 *
 * Request 0x0338, u32 LE address. Reply: nothing copied. Status: cleared on entry.
 * \param[in] address device address
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetDeviceAddress(uint32_t address, uint16_t* status);
/** On status 0 the library's password becomes password, so every later packet carries it.
 * Otherwise the library's state keeps the old password.
 *
 * Request 0x0337, u32 LE password. Reply: nothing copied. Status: cleared on entry.
 * \param[in] password u32
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetPsw(uint32_t password, uint16_t* status);
/** Tell the module a baud rate; the library's own port settings do not change.
 *
 * Request 0x0332, u32 LE rate. Reply: nothing copied. Status: cleared on entry.
 * \param[in] rate baud rate code sent to the module
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetBaudRate(uint32_t rate, uint16_t* status);
/** As `CmdSetBaudRate`, under its own code.
 *
 * Request 0x0126, u32 LE rate. Reply: nothing copied. Status: cleared on entry.
 * \param[in] rate baud rate code sent to the module
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetMudleBaudRate(uint32_t rate, uint16_t* status);
/** As `CmdSetBaudRate`, under its own code.
 *
 * Request 0x0132, u32 LE rate. Reply: nothing copied. Status: cleared on entry.
 * \param[in] rate baud rate code sent to the module
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetTempBaudRate(uint32_t rate, uint16_t* status);
/** The baud-rate request whose reply carries one 32-bit value. value on status 0.
 *
 * Request 0x0125, no data. Reply: 0..3: u32 -> value (on status 0). Status: cleared on entry.
 * \param[out] value from the reply; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdChangeBaudRate(uint32_t* value, uint16_t* status);

/* --- Feature extraction, matching, search and enrollment --- */

/** Makes the module generate a feature template into the buffer.
 *
 * Request 0x0325, 4 bytes: u32 LE buffer. Reply: nothing copied. Status: cleared on entry.
 * \param[in] buffer feature buffer number
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGenChar(uint32_t buffer, uint16_t* status);
/** As `CmdGenChar`, for enrollment, under its own code.
 *
 * Request 0x0344, 4 bytes: u32 LE buffer. Reply: nothing copied. Status: cleared on entry.
 * \param[in] buffer feature buffer number
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGenCharForEnroll(uint32_t buffer, uint16_t* status);
/** Compares templates held in the module. result on any reply.
 *
 * Request 0x0326, no data. Reply: 0..1: u16 -> result (on any reply). Status: cleared on entry.
 * \param[out] result the module's result
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdMatchChar(uint16_t* result, uint16_t* status);
/** Merges templates held in the module into one.
 *
 * Request 0x0336, no data. Reply: 0..1: u16 -> result (on any reply). Status: cleared on entry.
 * \param[out] result the module's result
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdMergeChar(uint16_t* result, uint16_t* status);
/** Searches the module's template store with the template in the buffer. first and second on valid
 * reply.
 *
 * Request 0x0328, 4 bytes: u32 LE buffer. Reply: 0..1: u16 -> first; 2..3: u16 -> second (on
 * valid reply). Status: cleared on entry.
 * \param[in] buffer feature buffer number
 * \param[out] first first u16 of the reply
 * \param[out] second second u16 of the reply
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSearchChar(uint32_t buffer, uint16_t* first, uint16_t* second, uint16_t* status);
/** first and second on valid reply.
 *
 * Request 0x0351, no data. Reply: 0..1: u16 -> first; 2..3: u16 -> second (on valid reply).
 * Status: kept until a reply arrives.
 * \param[out] first first u16 of the reply
 * \param[out] second second u16 of the reply
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSearchFinger(uint16_t* first, uint16_t* second, uint16_t* status);
/** result on valid reply.
 *
 * Request 0x032B, 6 bytes: u32 LE value1, u16 LE value2. Reply: 0..1: u16 -> result (on valid
 * reply). Status: cleared on entry.
 * \param[in] value1 sent unchanged; its meaning is the module's
 * \param[in] value2 sent unchanged; its meaning is the module's
 * \param[out] result the module's result
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdVerifyChar(uint32_t value1, uint16_t value2, uint16_t* result, uint16_t* status);
/** Starts the module's own enrollment routine.
 *
 * Request 0x0350, 2 bytes: u16 LE value. Reply: nothing copied. Status: kept until a reply
 * arrives.
 * \param[in] value sent unchanged; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdEnrollFinger(uint16_t value, uint16_t* status);
/** Enrollment routine for a linear sensor.
 *
 * Request 0x0352, 3 bytes: u16 LE value1, u8 value2. Reply: nothing copied. Status: kept until a
 * reply arrives.
 * \param[in] value1 sent unchanged; its meaning is the module's
 * \param[in] value2 sent unchanged; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdLinerSensorEnrollFinger(uint16_t value1, uint8_t value2, uint16_t* status);
/** Asks whether a finger is on the sensor; the answer is the status code alone.
 *
 * Request 0x0321, no data. Reply: nothing copied. Status: kept until a reply arrives.
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdDetectFinger(uint16_t* status);

/* --- Template store --- */

/** Deletes the template in a slot.
 *
 * Request 0x0329, 2 bytes: u16 LE index. Reply: nothing copied. Status: cleared on entry.
 * \param[in] index template store slot
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdDelChar(uint16_t index, uint16_t* status);
/** Empties the template store.
 *
 * Request 0x032A, no data. Reply: nothing copied. Status: cleared on entry.
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdEmptyChar(uint16_t* status);
/** Stores a buffer's template into the slot; the two result words are the module's. first and
 * second on valid reply.
 *
 * Request 0x0327, 2 bytes: u16 LE index. Reply: 0..1: u16 -> first; 2..3: u16 -> second (on valid
 * reply). Status: cleared on entry.
 * \param[in] index template store slot
 * \param[out] first first u16 of the reply
 * \param[out] second second u16 of the reply
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdStoreChar(uint16_t index, uint16_t* first, uint16_t* second, uint16_t* status);
/** As `CmdStoreChar` under its own code.
 *
 * Request 0x0600, 2 bytes: u16 LE index. Reply: as `CmdStoreChar`. Status: cleared on entry.
 * \param[in] index template store slot
 * \param[out] first first u16 of the reply
 * \param[out] second second u16 of the reply
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdStoreCharDul(uint16_t index, uint16_t* first, uint16_t* second, uint16_t* status);
/** As `CmdStoreChar` under its own code.
 *
 * Request 0x0345, 2 bytes: u16 LE index. Reply: as `CmdStoreChar`. Status: cleared on entry.
 * \param[in] index template store slot
 * \param[out] first first u16 of the reply
 * \param[out] second second u16 of the reply
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFillingStoreChar(uint16_t index, uint16_t* first, uint16_t* second,
                                   uint16_t* status);
/** Request 0x0356, 8 bytes: u32 LE value1, u32 LE value2. Reply: nothing copied. Status: cleared
 * on entry.
 * \param[in] value1 sent unchanged; its meaning is the module's
 * \param[in] value2 sent unchanged; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdStoreCharExt(uint32_t value1, uint32_t value2, uint16_t* status);
/** Request 0x0357, 8 bytes: u32 LE value1, u32 LE value2. Reply: nothing copied. Status: cleared
 * on entry.
 * \param[in] value1 sent unchanged; its meaning is the module's
 * \param[in] value2 sent unchanged; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdStoreCardExt(uint32_t value1, uint32_t value2, uint16_t* status);
/** value on status 0.
 *
 * Request 0x0401, no data. Reply: 0..3: u32 id number -> value (on status 0). Status: cleared on
 * entry.
 * \param[out] value from the reply; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetIdNum(uint32_t* value, uint16_t* status);
/** Request 0x0400, 4 bytes: u32 LE value. Reply: nothing copied. Status: cleared on entry.
 * \param[in] value sent unchanged; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetIdNum(uint32_t value, uint16_t* status);
/** The whole reply payload, on any reply; table must hold VORLIX_MAX_REPLY_DATA bytes.
 *
 * Request 0x032E, 4 bytes: u16 LE value1, u16 LE value2. Reply: the whole payload -> table (on
 * any reply). Status: cleared on entry.
 * \param[out] table block for the table
 * \param[in] value1 sent unchanged; its meaning is the module's
 * \param[in] value2 sent unchanged; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetMBIndex(uint8_t* table, uint16_t value1, uint16_t value2, uint16_t* status);
/** Request 0x0355, 8 bytes: u32 LE value1, u32 LE value2. Reply: nothing copied. Status: cleared
 * on entry.
 * \param[in] value1 sent unchanged; its meaning is the module's
 * \param[in] value2 sent unchanged; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdWriteMbIndex(uint32_t value1, uint32_t value2, uint16_t* status);

/* --- Template transfer --- */

/** Out of a feature buffer, on any reply. CmdGetChar is CmdGetChar_xAlg.
 *
 * Request 0x032C, 4 bytes: u32 LE buffer. Reply: 0..809 -> tpl (on any reply). Status: cleared on
 * entry.
 * \param[in] buffer feature buffer number
 * \param[out] tpl 810-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetChar(uint32_t buffer, uint8_t* tpl, uint16_t* status);
/** Request 0x032C, 4 bytes: u32 LE buffer. Reply: 0..809 -> tpl (on any reply). Status: cleared on
 * entry.
 * \param[in] buffer feature buffer number
 * \param[out] tpl 810-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetChar_xAlg(uint32_t buffer, uint8_t* tpl, uint16_t* status);
/** Request 0x032C, 4 bytes: u32 LE buffer. Reply: 0..255 -> tpl (on any reply). Status: cleared on
 * entry.
 * \param[in] buffer feature buffer number
 * \param[out] tpl 256-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetChar_eAlg(uint32_t buffer, uint8_t* tpl, uint16_t* status);
/** Request 0x032C, 4 bytes: u32 LE buffer. Reply: 0..2047 -> tpl (on any reply). Status: cleared
 * on entry.
 * \param[in] buffer feature buffer number
 * \param[out] tpl 2048-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetChar_iAlg(uint32_t buffer, uint8_t* tpl, uint16_t* status);
/** Request 0x032C, 4 bytes: u32 LE buffer. Reply: 0..7703 -> tpl (on any reply). Status: cleared
 * on entry.
 * \param[in] buffer feature buffer number
 * \param[out] tpl 7704-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetChar_zAlg(uint32_t buffer, uint8_t* tpl, uint16_t* status);
/** size bytes (at most VORLIX_MAX_REPLY_DATA), on any reply. Returns VORLIX_SIZED_OK,
 * VORLIX_SIZED_SEND_FAILED or VORLIX_SIZED_NO_REPLY; a larger size returns
 * VORLIX_SIZED_SEND_FAILED with nothing sent and the status 0.
 *
 * Request 0x032C, 4 bytes: u32 LE buffer. Reply: 0..size - 1 -> tpl (on any reply). Status:
 * cleared on entry.
 * \param[in] buffer feature buffer number
 * \param[out] tpl template block
 * \param[in] size u32
 * \param[out] status the status output */
VORLIX_API int CmdGetCharBySize(uint32_t buffer, uint8_t* tpl, uint32_t size, uint16_t* status);
/** Into a feature buffer. CmdPutChar is CmdPutChar_xAlg.
 *
 * Request 0x032D, 814 bytes: u32 LE buffer, 810 template bytes. Reply: nothing copied. Status:
 * cleared on entry.
 * \param[in] buffer feature buffer number
 * \param[in] tpl 810-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdPutChar(uint32_t buffer, const uint8_t* tpl, uint16_t* status);
/** Request 0x032D, 814 bytes: u32 LE buffer, 810 template bytes. Reply: nothing copied. Status:
 * cleared on entry.
 * \param[in] buffer feature buffer number
 * \param[in] tpl 810-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdPutChar_xAlg(uint32_t buffer, const uint8_t* tpl, uint16_t* status);
/** Request 0x032D, 260 bytes: u32 LE buffer, 256 template bytes. Reply: nothing copied. Status:
 * cleared on entry.
 * \param[in] buffer feature buffer number
 * \param[in] tpl 256-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdPutChar_eAlg(uint32_t buffer, const uint8_t* tpl, uint16_t* status);
/** Request 0x032D, 2052 bytes: u32 LE buffer, 2048 template bytes. Reply: nothing copied. Status:
 * cleared on entry.
 * \param[in] buffer feature buffer number
 * \param[in] tpl 2048-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdPutChar_iAlg(uint32_t buffer, const uint8_t* tpl, uint16_t* status);
/** Request 0x032D, 7708 bytes: u32 LE buffer, 7704 template bytes. Reply: nothing copied. Status:
 * cleared on entry.
 * \param[in] buffer feature buffer number
 * \param[in] tpl 7704-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdPutChar_zAlg(uint32_t buffer, const uint8_t* tpl, uint16_t* status);
/** size at most VORLIX_MAX_SIZED_TEMPLATE. Returns 1 when a reply was received, 2 when refused (no
 * heap block, or size too large: nothing sent, status untouched), 3 when sending failed, 4 when
 * no reply arrived.
 *
 * Request 0x032D, size + 4 bytes: u32 LE buffer, size template bytes. Reply: nothing copied.
 * Status: cleared on entry.
 * \param[in] buffer feature buffer number
 * \param[in] tpl template block
 * \param[in] size u32
 * \param[out] status the status output */
VORLIX_API int CmdPutCharBySize(uint32_t buffer, const uint8_t* tpl, uint32_t size,
                                uint16_t* status);
/** Out of a store slot, on valid reply; size at most VORLIX_MAX_REPLY_DATA (larger: 0, nothing
 * sent, status 0).
 *
 * Request 0x0343, 4 bytes: u32 LE index. Reply: 0..size - 1 -> tpl (on valid reply). Status:
 * cleared on entry.
 * \param[in] index template store slot
 * \param[out] tpl template block
 * \param[in] size u32
 * \param[out] status the status output */
VORLIX_API int CmdReadCharDirect(uint32_t index, uint8_t* tpl, uint32_t size, uint16_t* status);
/** Request 0x0343, 4 bytes: u32 LE index. Reply: 0..809 -> tpl (on valid reply). Status: cleared
 * on entry.
 * \param[in] index template store slot
 * \param[out] tpl 810-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdReadCharDirect_xAlg(uint32_t index, uint8_t* tpl, uint16_t* status);
/** Request 0x0343, 4 bytes: u32 LE index. Reply: 0..255 -> tpl (on valid reply). Status: cleared
 * on entry.
 * \param[in] index template store slot
 * \param[out] tpl 256-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdReadCharDirect_eAlg(uint32_t index, uint8_t* tpl, uint16_t* status);
/** Request 0x0343, 4 bytes: u32 LE index. Reply: 0..2047 -> tpl (on valid reply). Status: cleared
 * on entry.
 * \param[in] index template store slot
 * \param[out] tpl 2048-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdReadCharDirect_iAlg(uint32_t index, uint8_t* tpl, uint16_t* status);
/** Request 0x0343, 4 bytes: u32 LE index. Reply: 0..7703 -> tpl (on valid reply). Status: cleared
 * on entry.
 * \param[in] index template store slot
 * \param[out] tpl 7704-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdReadCharDirect_zAlg(uint32_t index, uint8_t* tpl, uint16_t* status);
/** Into a store slot; size at most VORLIX_MAX_SIZED_TEMPLATE (larger, or no heap block: 0, nothing
 * sent, status untouched).
 *
 * Request 0x0342, size + 4 bytes: u32 LE index, size template bytes. Reply: nothing copied.
 * Status: cleared on entry.
 * \param[in] index template store slot
 * \param[in] tpl template block
 * \param[in] size u32
 * \param[out] status the status output */
VORLIX_API int CmdStoreCharDirect(uint32_t index, const uint8_t* tpl, uint32_t size,
                                  uint16_t* status);
/** Request 0x0342, 814 bytes: u32 LE index, 810 template bytes. Reply: nothing copied. Status:
 * cleared on entry.
 * \param[in] index template store slot
 * \param[in] tpl 810-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdStoreCharDirect_xAlg(uint32_t index, const uint8_t* tpl, uint16_t* status);
/** Request 0x0342, 260 bytes: u32 LE index, 256 template bytes. Reply: nothing copied. Status:
 * cleared on entry.
 * \param[in] index template store slot
 * \param[in] tpl 256-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdStoreCharDirect_eAlg(uint32_t index, const uint8_t* tpl, uint16_t* status);

/** Numbered block transfers of count x 1024 bytes, one packet per block and an end packet. the
 * status output tells whether the last reply was damaged (1) or not (0). They return 1 only when
 * every packet was acknowledged with its own number; a count above VORLIX_MAX_BLOCK_COUNT returns
 * 0 with nothing sent.
 *
 * Request 0x8801, 2 bytes: u16 LE mode. Reply: nothing copied. Status: kept until a reply
 * arrives.
 * \param[in] mode mode sent to the module
 * \param[out] status the status output */
VORLIX_API int CmdPutCharMode(uint16_t mode, uint16_t* status);
/** Returns 1 only when every packet, the end packet included, was acknowledged with its own
 * number.
 *
 * Request 0x8802, numbered block sequence, host to module. Reply: nothing copied. Status: kept
 * until a reply arrives.
 * \param[in] count number of items
 * \param[in] tpl count x 1024-byte block
 * \param[out] status the status output */
VORLIX_API int CmdPutCharBR(uint8_t count, const uint8_t* tpl, uint16_t* status);
/** A single exchange; `CmdReadCharDirectBR` does not send it by itself.
 *
 * Request 0x8901, 2 bytes: u16 LE mode. Reply: nothing copied. Status: kept until a reply
 * arrives.
 * \param[in] mode mode sent to the module
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdReadCharDirectMode(uint16_t mode, uint16_t* status);
/** Returns 1 only when every packet was acknowledged with its own number.
 *
 * Request 0x8902, numbered block sequence, module to host. Reply: block n -> tpl bytes (n - 1) x
 * 1024 onward. Status: kept until a reply arrives.
 * \param[in] count number of items
 * \param[out] tpl count x 1024-byte block
 * \param[out] status the status output */
VORLIX_API int CmdReadCharDirectBR(uint8_t count, uint8_t* tpl, uint16_t* status);

/* --- Sensor test and factory diagnostics --- */

/** The 32 bytes are copied before the frame check, whatever the status. 32 bytes on any reply.
 *
 * Request 0x0185, no data. Reply: 0..31 -> values (on any reply). Status: kept until a reply
 * arrives.
 * \param[out] values 32-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetGreyValue(uint8_t* values, uint16_t* status);
/** Request 0x018F, 32 bytes: values unchanged. Reply: nothing copied. Status: kept until a reply
 * arrives.
 * \param[in] values 32-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetGreyValue(const uint8_t* values, uint16_t* status);
/** As `CmdGetGreyValue`, for the Temp set.
 *
 * Request 0x0187, no data. Reply: 0..31 -> values (on any reply). Status: kept until a reply
 * arrives.
 * \param[out] values 32-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetGreyValueTemp(uint8_t* values, uint16_t* status);
/** Request 0x0186, 32 bytes: values unchanged. Reply: nothing copied. Status: kept until a reply
 * arrives.
 * \param[in] values 32-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetGreyValueTemp(const uint8_t* values, uint16_t* status);
/** 16-byte values, status cleared, on status 0.
 *
 * Request 0x0185, no data. Reply: 0..15 -> values (on status 0). Status: cleared on entry.
 * \param[out] values 16-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdQm300GetGrayValue(uint8_t* values, uint16_t* status);
/** Same code as `CmdSetGreyValue`; 16 bytes, cleared status.
 *
 * Request 0x018F, 16 bytes: values unchanged. Reply: nothing copied. Status: cleared on entry.
 * \param[in] values 16-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdQm300SetGrayValue(const uint8_t* values, uint16_t* status);
/** Number of bad lines. Values on status 0.
 *
 * Request 0x018B, no data. Reply: 0..3: u32 -> count (on status 0). Status: cleared on entry.
 * \param[out] count number of items
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetBadLineNum(uint32_t* count, uint16_t* status);
/** Number of bad points (nodes) of the sensor.
 *
 * Request 0x018C, no data. Reply: 0..3: u32 -> count (on status 0). Status: cleared on entry.
 * \param[out] count number of items
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetBadNodeNum(uint32_t* count, uint16_t* status);
/** A third bad-line figure under its own code.
 *
 * Request 0x018A, no data. Reply: 0..3: u32 -> count (on status 0). Status: cleared on entry.
 * \param[out] count number of items
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetCntsBadLine(uint32_t* count, uint16_t* status);
/** The module checks its sensor registers.
 *
 * Request 0x018D, no data. Reply: 0: u8 -> result (on status 0). Status: cleared on entry.
 * \param[out] result the module's result
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdCheckSenserReg(uint8_t* result, uint16_t* status);
/** Request 0x0389, no data. Reply: 0..1: u16 -> exposure (on status 0). Status: cleared on entry.
 * \param[out] exposure exposure value
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetCmosExpose(uint16_t* exposure, uint16_t* status);
/** CMOS parameters.
 *
 * Request 0x0334, 3 bytes: u16 LE value1, u8 value2. Reply: nothing copied. Status: cleared on
 * entry.
 * \param[in] value1 sent unchanged; its meaning is the module's
 * \param[in] value2 sent unchanged; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetCmosPara(uint16_t value1, uint8_t value2, uint16_t* status);
/** Ageing-test information.
 *
 * Request 0x038B, no data. Reply: 0..1: u16 -> info (on status 0). Status: cleared on entry.
 * \param[out] info information block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetAgingTestInfo(uint16_t* info, uint16_t* status);
/** Request 0x0120, no data. Reply: 0..1: u16 -> current (on status 0). Status: cleared on entry.
 * \param[out] current current reading
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetMainCurrent(uint16_t* current, uint16_t* status);
/** Switches the main supply.
 *
 * Request 0x0123, u8 value. Reply: nothing copied. Status: cleared on entry.
 * \param[in] value sent unchanged; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetMainPower(uint8_t value, uint16_t* status);
/** Request 0x0121, no data. Reply: 0..1: u16 -> current (on status 0). Status: cleared on entry.
 * \param[out] current current reading
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetTouchCurrent(uint16_t* current, uint16_t* status);
/** Same code as `CmdGetTouchCurrent` with one request byte; the status output comes before the
 * flag in the argument list.
 *
 * Request 0x0121, u8: 1 when flag is not 0, else 0. Reply: 0..1: u16 -> current (on status 0).
 * Status: cleared on entry.
 * \param[out] current current reading
 * \param[out] status the status output
 * \param[in] flag int
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetTouchCurrent2(uint16_t* current, uint16_t* status, int flag);
/** Request 0x0122, no data. Reply: 0: u8 -> state (on status 0). Status: cleared on entry.
 * \param[out] state state
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetTouchState(uint8_t* state, uint16_t* status);
/** Switches the touch circuit's supply.
 *
 * Request 0x0124, u8 value. Reply: nothing copied. Status: cleared on entry.
 * \param[in] value sent unchanged; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetTouchPower(uint8_t value, uint16_t* status);
/** Request 0x0397, no data. Reply: 0: u8 -> result (on status 0). Status: cleared on entry.
 * \param[out] result the module's result
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdTouchTest(uint8_t* result, uint16_t* status);
/** 100-byte test state, on status 0.
 *
 * Request 0x0191, no data. Reply: 0..99 -> state (on status 0). Status: cleared on entry.
 * \param[out] state 100-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetSensorTestState(uint8_t* state, uint16_t* status);
/** Request 0x0190, 100 bytes: state unchanged. Reply: nothing copied. Status: cleared on entry.
 * \param[in] state 100-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetSensorTestState(const uint8_t* state, uint16_t* status);
/** Switches the sensor to its focus register set.
 *
 * Request 0x03D0, no data. Reply: nothing copied. Status: kept until a reply arrives.
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetFocusReg(uint16_t* status);
/** Switches the sensor back to its normal register set.
 *
 * Request 0x03D2, no data. Reply: nothing copied. Status: kept until a reply arrives.
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetNormalReg(uint16_t* status);
/** waits with timeout_ms (0: 5000) instead of the library timeout.
 *
 * Request 0x0370, no data. Reply: nothing copied. Status: kept until a reply arrives.
 * \param[out] status the status output
 * \param[in] timeout_ms timeout: milliseconds
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdRecalibrate(uint16_t* status, uint16_t timeout_ms);
/** Copies the reply's data into info on valid reply; when it holds more than size bytes, the
 * status becomes VORLIX_STATUS_BLOCK_TOO_SMALL and the first size bytes are zeroed (a null info
 * is flagged the same way, with nothing zeroed).
 *
 * Request 0x010B, no data. Reply: 0..n-1 -> info, n = the reply's length field - 2 (on valid
 * reply, when n fits size). Status: kept until a reply arrives.
 * \param[out] info information block
 * \param[in] size the length of info
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdTestInfo(uint8_t* info, uint16_t size, uint16_t* status);

/* --- Flash and firmware update --- */

/** Opens an update. Returns 1 or 0
 *
 * Request 0x033C, length bytes of data unchanged (0 to 255). Reply: nothing copied. Status:
 * cleared on entry.
 * \param[in] data the data block
 * \param[in] length u8
 * \param[out] status the status output */
VORLIX_API int CmdOtaStart(const uint8_t* data, uint8_t length, uint16_t* status);
/** Returns 1 only when the module confirmed the block with status 0; the status output stays 0. A
 * block above VORLIX_MAX_FIRMWARE_BLOCK returns 0 with nothing sent.
 *
 * Request 0x033D, 8 + n bytes: u32 LE value, u32 LE n, then the n bytes of data. Reply: nothing
 * copied. Status: cleared on entry.
 * \param[in] value sent unchanged; its meaning is the module's
 * \param[in] n bytes of data
 * \param[in] data the data block
 * \param[out] status the status output */
VORLIX_API int CmdOtaWriteFirmware(uint32_t value, uint32_t n, const uint8_t* data,
                                   uint16_t* status);
/** Closes the update.
 *
 * Request 0x033E, no data. Reply: nothing copied. Status: cleared on entry.
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdOtaEnd(uint16_t* status);
/** Erases the module's program.
 *
 * Request 0x0341, no data. Reply: nothing copied. Status: kept until a reply arrives.
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdEraseProgram(uint16_t* status);
/** Erases the whole flash chip.
 *
 * Request 0x0380, no data. Reply: nothing copied. Status: kept until a reply arrives.
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdChipErase(uint16_t* status);
/** The module checks its flash; the answer is the status code.
 *
 * Request 0x0307, no data. Reply: nothing copied. Status: cleared on entry.
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdCheckFlash(uint16_t* status);
/** A damaged reply returns 0 with status 0.
 *
 * Request 0x0131, 12 bytes: u32 LE value1, u32 LE value2, u32 LE value3. Reply: nothing copied.
 * Status: cleared on entry.
 * \param[in] value1 sent unchanged; its meaning is the module's
 * \param[in] value2 sent unchanged; its meaning is the module's
 * \param[in] value3 sent unchanged; its meaning is the module's
 * \param[out] status the status output */
VORLIX_API int CmdCheckFlashCrc32(uint32_t value1, uint32_t value2, uint32_t value3,
                                  uint16_t* status);
/** length bytes (at most VORLIX_MAX_REPLY_DATA; larger: 0, nothing sent, status 0), on any reply.
 *
 * Request 0x0130, 8 bytes: u32 LE address, u32 LE length. Reply: 0..length-1 -> data (on any
 * reply). Status: cleared on entry.
 * \param[in] address flash address
 * \param[in] length u32
 * \param[out] data the data block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetFlashData(uint32_t address, uint32_t length, uint8_t* data, uint16_t* status);

#endif
