/* Face module commands: module information and camera settings, face detection, registration
 * and recognition, face templates in the module's buffers, in its store and by user, and the
 * face picture transfers with their picture files.
 *
 * The command conventions are those of fingerprint.h: 1 when a reply was received, 0 when
 * sending failed, no reply arrived, or an argument was refused before sending; the status output
 * is cleared on entry unless a command says "status kept"; outputs are copied on status 0 or on
 * valid reply as each command says.
 *
 * Template kinds: kind 0 templates are VORLIX_FACE_TEMPLATE_KIND0 (2048) bytes, kind 1 templates
 * VORLIX_FACE_TEMPLATE_KIND1 (1536) bytes. The commands that send template data refuse any
 * other kind, and data that does not fit their 4096-byte request, with
 * VORLIX_STATUS_ARGUMENT_REFUSED (28): they return 0 and send nothing. */
#ifndef VORLIX_FACE_H
#define VORLIX_FACE_H

#include "vorlix_export.h"

/** Template sizes of the two template kinds. @{ */
#define VORLIX_FACE_TEMPLATE_KIND0 2048
#define VORLIX_FACE_TEMPLATE_KIND1 1536
/** @} */
/** Largest template data of CmdFcDownLoadChar and of CmdFcStoreCharByAddress. @{ */
#define VORLIX_FACE_MAX_DOWNLOAD_CHAR 4094
#define VORLIX_FACE_MAX_STORE_CHAR 4091
/** @} */
/** Size of the face image buffer: every picture transfer must fit it. */
#define VORLIX_FACE_IMAGE_BUFFER 614400
/** Largest data block of CmdDownLoadData_FaceID. */
#define VORLIX_FACE_MAX_DATA_BLOCK 65508

/** Status codes the library writes itself. @{ */
#define VORLIX_STATUS_ARGUMENT_REFUSED 28
#define VORLIX_STATUS_INDEX_TOO_SMALL 48
#define VORLIX_STATUS_TEMPLATE_CHECK 65
/** @} */

/* --- Module information, capture and camera settings --- */

/** The block is copied as received. 80-byte block, on status 0.
 *
 * Request 0x0100, no data. Reply: 0..79: system information block -> info (on status 0). Status:
 * cleared on entry.
 * \param[out] info 80-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcGetSystemInfos(uint8_t* info, uint16_t* status);
/** Request 0x0701, no data. Reply: 0..1: u16 -> first; 2..3: u16 -> second (both on status 0).
 * Status: cleared on entry.
 * \param[out] first first u16 of the reply
 * \param[out] second second u16 of the reply
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcGetVersion(uint16_t* first, uint16_t* second, uint16_t* status);
/** Request 0x0103, no data. Reply: 0..3: u32 random number -> value (on status 0). Status: cleared
 * on entry.
 * \param[out] value from the reply; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcGetRandom(uint32_t* value, uint16_t* status);
/** Unlike the fingerprint `CmdReadParaTable`, the table is copied only on status 0. 100-byte
 * table, on status 0.
 *
 * Request 0x0637, no data. Reply: 0..99: parameter table -> table (on status 0). Status: cleared
 * on entry.
 * \param[out] table 100-byte block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcGetParaTable(uint8_t* table, uint16_t* status);
/** Capture requests; the picture is read with the upload commands.
 *
 * Request 0x0101, no data. Reply: nothing copied. Status: kept until a reply arrives.
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcGetImage(uint16_t* status);
/** Capture request for a JPEG picture, read with `CmdFcUpLoadJpegImage`.
 *
 * Request 0x0536, u8 mode. Reply: nothing copied. Status: kept until a reply arrives.
 * \param[in] mode mode sent to the module
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcGetJpegImage(uint8_t mode, uint16_t* status);
/** Selects the module's picture size; the value is the module's code.
 *
 * Request 0x0106, u8 size. Reply: nothing copied. Status: cleared on entry.
 * \param[in] size u8
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcSetImageSize(uint8_t size, uint16_t* status);
/** Camera exposure.
 *
 * Request 0x010B, u8 selector. Reply: 0..1: u16 -> exposure (on status 0). Status: cleared on
 * entry.
 * \param[in] selector exposure selector
 * \param[out] exposure exposure value
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcGetCmosExPosure(uint8_t selector, uint16_t* exposure, uint16_t* status);
/** Request 0x010C, 3 bytes: u8 selector, u16 LE exposure. Reply: nothing copied. Status: cleared
 * on entry.
 * \param[in] selector exposure selector
 * \param[in] exposure exposure value
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcSetCmosExPosure(uint8_t selector, uint16_t exposure, uint16_t* status);
/** On status 0: length receives the decoded byte count, data that many bytes. A count beyond the
 * bytes the reply carries is cut to them. data must hold the largest answer expected (at most
 * 10246 bytes).
 *
 * Request 0x0104, u8 mode. Reply: 0..1: u16 n -> length; 2..(n+1): n bytes -> data (both on
 * status 0). Status: cleared on entry.
 * \param[in] mode mode sent to the module
 * \param[out] length u16
 * \param[out] data the data block
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcDecodeBarCode(uint8_t mode, uint16_t* length, uint8_t* data, uint16_t* status);

/* --- Face operations (outputs on valid reply) --- */

/** The u16 fields lie at odd offsets, packed behind the first byte.
 *
 * Request 0x0627, u8 kind. Reply: 0: u8 -> result; 1..2 -> value1; 3..4 -> value2; 5..6 ->
 * value3; 7..8 -> value4 (all on valid reply). Status: cleared on entry.
 * \param[in] kind template kind, 0 or 1
 * \param[out] result the module's result
 * \param[out] value1 from the reply; its meaning is the module's
 * \param[out] value2 from the reply; its meaning is the module's
 * \param[out] value3 from the reply; its meaning is the module's
 * \param[out] value4 from the reply; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcDetectChar(uint8_t kind, uint8_t* result, uint16_t* value1, uint16_t* value2,
                               uint16_t* value3, uint16_t* value4, uint16_t* status);
/** Request 0x063C, u16 LE parameter. Reply: 0..1 -> value1; 2..3 -> value2; 4..5 -> value3; 6..7
 * -> value4 (all on valid reply). Status: cleared on entry.
 * \param[in] parameter sent unchanged
 * \param[out] value1 from the reply; its meaning is the module's
 * \param[out] value2 from the reply; its meaning is the module's
 * \param[out] value3 from the reply; its meaning is the module's
 * \param[out] value4 from the reply; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcRegisterFace(uint16_t parameter, uint16_t* value1, uint16_t* value2,
                                 uint16_t* value3, uint16_t* value4, uint16_t* status);
/** Request 0x063D, no data. Reply: 0..1, 2..3, 4..5, 6..7, 8..9 -> value1 to value5 (all on valid
 * reply). Status: cleared on entry.
 * \param[out] value1 from the reply; its meaning is the module's
 * \param[out] value2 from the reply; its meaning is the module's
 * \param[out] value3 from the reply; its meaning is the module's
 * \param[out] value4 from the reply; its meaning is the module's
 * \param[out] value5 from the reply; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcRecognisedFace(uint16_t* value1, uint16_t* value2, uint16_t* value3,
                                   uint16_t* value4, uint16_t* value5, uint16_t* status);

/* --- Templates in the module's buffers --- */

/** Generates an enrolment template into the buffer.
 *
 * Request 0x0628, 2 bytes: kind, buffer. Reply: nothing copied. Status: cleared on entry.
 * \param[in] kind template kind, 0 or 1
 * \param[in] buffer feature buffer number
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcGenEnrollChar(uint8_t kind, uint8_t buffer, uint16_t* status);
/** Generates a matching template into the buffer.
 *
 * Request 0x062A, 2 bytes: kind, buffer. Reply: nothing copied. Status: cleared on entry.
 * \param[in] kind template kind, 0 or 1
 * \param[in] buffer feature buffer number
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcGenMatchChar(uint8_t kind, uint8_t buffer, uint16_t* status);
/** Request 0x0629, 6 bytes: kind, buffer, u32 LE address. Reply: nothing copied. Status: cleared
 * on entry.
 * \param[in] kind template kind, 0 or 1
 * \param[in] buffer feature buffer number
 * \param[in] address template store address
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcStoreCharInBuffer(uint8_t kind, uint8_t buffer, uint32_t address,
                                      uint16_t* status);
/** Searches the store for the buffer's template and returns the address found.
 *
 * Request 0x0631, 2 bytes: kind, buffer. Reply: 0..3: u32 -> address (on status 0). Status:
 * cleared on entry.
 * \param[in] kind template kind, 0 or 1
 * \param[in] buffer feature buffer number
 * \param[out] address template store address
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcSearchCharRtAddress(uint8_t kind, uint8_t buffer, uint32_t* address,
                                        uint16_t* status);
/** As above, returning the user id.
 *
 * Request 0x063A, 2 bytes: kind, buffer. Reply: 0..1: u16 -> user id (on status 0). Status:
 * cleared on entry.
 * \param[in] kind template kind, 0 or 1
 * \param[in] buffer feature buffer number
 * \param[out] user_id user number
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcSearchCharRtUserId(uint8_t kind, uint8_t buffer, uint16_t* user_id,
                                       uint16_t* status);
/** Reads a buffer's template back. The module answers with the template followed by its own CRC-16
 * (as GetCRC16 computes it over the template bytes, low byte first); length receives the payload
 * length L (template + 2), written for every undamaged reply (0 for a damaged one, with status
 * 1). On status 0 the library checks the template: GetCRC16 over payload bytes 0..L-3 must equal
 * the u16 at payload offset L-2 (a payload shorter than 2 bytes fails). A failed check writes
 * VORLIX_STATUS_TEMPLATE_CHECK (65) and copies nothing; a good one copies L + 2 bytes into data:
 * the payload and the two bytes behind it (the reply's frame CRC). L comes from the reply's
 * length field, cut to the payload bytes that arrived.
 *
 * Request 0x062B, 2 bytes: kind, buffer. Reply: the template read-back described above. Status:
 * cleared on entry.
 * \param[in] kind template kind, 0 or 1
 * \param[in] buffer feature buffer number
 * \param[out] data the data block
 * \param[out] status the status output
 * \param[out] length u16
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcUpLoadChar(uint8_t kind, uint8_t buffer, uint8_t* data, uint16_t* status,
                               uint16_t* length);
/** Kind 0 or 1 and at most VORLIX_FACE_MAX_DOWNLOAD_CHAR bytes, else status 28 and nothing sent.
 *
 * Request 0x062C, 2 + length bytes: kind, buffer, then length bytes of data. Reply: nothing
 * copied. Status: cleared on entry.
 * \param[in] kind template kind, 0 or 1
 * \param[in] buffer feature buffer number
 * \param[in] data the data block
 * \param[out] status the status output
 * \param[in] length u16 */
VORLIX_API int CmdFcDownLoadChar(uint8_t kind, uint8_t buffer, const uint8_t* data,
                                 uint16_t* status, uint16_t length);

/* --- Template store by address --- */

/** Kind 0 or 1 and at most VORLIX_FACE_MAX_STORE_CHAR bytes, else status 28 and nothing sent.
 *
 * Request 0x062E, 5 + length bytes: kind, u32 LE address, then length bytes of data. Reply:
 * nothing copied. Status: cleared on entry.
 * \param[in] kind template kind, 0 or 1
 * \param[in] address template store address
 * \param[in] data the data block
 * \param[out] status the status output
 * \param[in] length u16 */
VORLIX_API int CmdFcStoreCharByAddress(uint8_t kind, uint32_t address, const uint8_t* data,
                                       uint16_t* status, uint16_t length);
/** length receives the payload length L as for CmdFcUpLoadChar; on status 0, L + 2 bytes reach
 * data (no template check).
 *
 * Request 0x062F, 5 bytes: kind, u32 LE address. Reply: the template read-back described above.
 * Status: cleared on entry.
 * \param[in] kind template kind, 0 or 1
 * \param[in] address template store address
 * \param[out] data the data block
 * \param[out] status the status output
 * \param[out] length u16
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcReadCharByAddress(uint8_t kind, uint32_t address, uint8_t* data,
                                      uint16_t* status, uint16_t* length);
/** Request 0x0630, 5 bytes: kind, u32 LE address. Reply: nothing copied. Status: cleared on entry.
 * \param[in] kind template kind, 0 or 1
 * \param[in] address template store address
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcDeleteCharByAddress(uint8_t kind, uint32_t address, uint16_t* status);
/** On entry length holds the capacity of index. On status 0 length receives the index length n
 * as the reply announces it. A reply that carries fewer than n index bytes is damaged: status
 * VORLIX_STATUS_BAD_REPLY (1), index untouched. When the capacity is smaller than n the status
 * becomes VORLIX_STATUS_INDEX_TOO_SMALL (48) and index is untouched, otherwise n bytes are
 * copied.
 *
 * Request 0x0632, u8 kind. Reply: 0..3: u32 n -> length; 4..(n+3): n bytes -> index (on status
 * 0). Status: cleared on entry.
 * \param[in] kind template kind, 0 or 1
 * \param[in,out] length u32
 * \param[out] index block for the index
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcReadCharIndex(uint8_t kind, uint32_t* length, uint8_t* index, uint16_t* status);
/** Deletes every stored template of the kind.
 *
 * Request 0x0636, u8 kind. Reply: nothing copied. Status: cleared on entry.
 * \param[in] kind template kind, 0 or 1
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcDeleteAllChar(uint8_t kind, uint16_t* status);

/* --- Templates by user --- */

/** Sends count templates of the kind's size: kind 0 with a count of at most 1, kind 1 with at most
 * 2; anything else is refused with status 28 and nothing is sent.
 *
 * Request 0x0633, 3 + size bytes: kind, u16 LE user id, then size bytes of data, where size =
 * count x 2048 (kind 0) or count x 1536 (kind 1). Reply: nothing copied. Status: cleared on
 * entry.
 * \param[in] kind template kind, 0 or 1
 * \param[in] user_id user number
 * \param[in] data the data block
 * \param[in] count number of items
 * \param[out] status the status output */
VORLIX_API int CmdFcStoreUserChar(uint8_t kind, uint16_t user_id, const uint8_t* data,
                                  uint8_t count, uint16_t* status);
/** On status 0 copies count templates of the kind's size (nothing for another kind); count is not
 * sent.
 *
 * Request 0x0634, 3 bytes: kind, u16 LE user id (count is not sent). Reply: 0..(size-1): size
 * bytes -> data (on status 0), size as for `CmdFcStoreUserChar`. Status: cleared on entry.
 * \param[in] kind template kind, 0 or 1
 * \param[in] user_id user number
 * \param[out] data the data block
 * \param[in] count number of items
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcReadUserChar(uint8_t kind, uint16_t user_id, uint8_t* data, uint8_t count,
                                 uint16_t* status);
/** Request 0x0635, 3 bytes: kind, u16 LE user id. Reply: nothing copied. Status: cleared on entry.
 * \param[in] kind template kind, 0 or 1
 * \param[in] user_id user number
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcDeleteUserChar(uint8_t kind, uint16_t user_id, uint16_t* status);
/** Stores the buffered template under the user id.
 *
 * Request 0x063B, 3 bytes: kind, u16 LE user id. Reply: nothing copied. Status: cleared on entry.
 * \param[in] kind template kind, 0 or 1
 * \param[in] user_id user number
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcStoreUserCharBuffer(uint8_t kind, uint16_t user_id, uint16_t* status);
/** Templates per user.
 *
 * Request 0x0638, no data. Reply: 0: u8 -> count (on status 0). Status: cleared on entry.
 * \param[out] count number of items
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcGetOneUserCharNum(uint8_t* count, uint16_t* status);
/** Request 0x0639, u8 count. Reply: nothing copied. Status: cleared on entry.
 * \param[in] count number of items
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcSetOneUserCharNum(uint8_t count, uint16_t* status);

/* --- Picture transfer ---
 *
 * Uploads send one request and receive the picture's raw bytes into the face image buffer, copy
 * them to out (when not null) and write a picture file in the folder of the host executable:
 * "FaceID.bmp" for the BMP pictures, "FaceID_JPEG.jpg" for the JPEG one. They return 1 once the
 * picture arrived, whether or not the file could be written, and 0 when sending or receiving
 * failed or the picture does not fit the face image buffer (nothing is sent then).
 *
 * Grey pictures arrive top row first and are written as 8-bit grey BMP files; RGB565 (u16 LE per
 * pixel) and 24-bit (blue, green, red) pictures arrive bottom row first and are written byte for
 * byte as 16-bit BMP files with colour masks and 24-bit BMP files.
 *
 * Image types of CmdFcUpLoadImageType(WithBox): 0..7 grey (1 byte per pixel, grey file),
 * 8..15 RGB565 (2 bytes, 16-bit file), 16..23 3 bytes and 24..255 1 byte per pixel (no file).
 * out receives w x h bytes whatever the type.
 *
 * A rectangle (x from the left, y from the top, box width and height) is drawn in white into the
 * face image buffer before the file is written: horizontal edges at rows y and y + box height
 * only when y + box height < h, vertical edges at columns x and x + box width where they fit. */

/** 8-bit grey BMP file of w x h.
 *
 * Request 0x0102, no data. Reply: bulk receive of w x h bytes -> face image buffer; w x h bytes
 * -> out.
 * \param[out] out block for the picture bytes, or null for none
 * \param[in] w picture width in pixels
 * \param[in] h picture height in pixels
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcUpLoadImage(uint8_t* out, uint32_t w, uint32_t h);
/** 16-bit RGB565 BMP file.
 *
 * Request 0x0102, no data. Reply: bulk receive of 2 x w x h bytes; 2 x w x h bytes -> out.
 * \param[out] out block for the picture bytes, or null for none
 * \param[in] w picture width in pixels
 * \param[in] h picture height in pixels
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcUpLoadImageBmp565(uint8_t* out, uint32_t w, uint32_t h);
/** 24-bit BMP file.
 *
 * Request 0x0102, no data. Reply: bulk receive of 3 x w x h bytes; 3 x w x h bytes -> out.
 * \param[out] out block for the picture bytes, or null for none
 * \param[in] w picture width in pixels
 * \param[in] h picture height in pixels
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcUpLoadImageBmp888(uint8_t* out, uint32_t w, uint32_t h);
/** out receives w x h bytes whatever the type, not the whole picture of a 2- or 3-byte type. File
 * by the image type table.
 *
 * Request 0x0102, no data. Reply: bulk receive of w x h x (bytes per pixel of the type) bytes; w
 * x h bytes -> out.
 * \param[in] type image type
 * \param[out] out block for the picture bytes, or null for none
 * \param[in] w picture width in pixels
 * \param[in] h picture height in pixels
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcUpLoadImageType(uint8_t type, uint8_t* out, uint32_t w, uint32_t h);
/** File by the image type table, with the rectangle.
 *
 * Request 0x0102, no data. Reply: as `CmdFcUpLoadImageType`.
 * \param[in] type image type
 * \param[out] out block for the picture bytes, or null for none
 * \param[in] w picture width in pixels
 * \param[in] h picture height in pixels
 * \param[in] x box left edge, in pixels from the left
 * \param[in] y box top edge, in pixels from the top
 * \param[in] box_width box width in pixels
 * \param[in] box_height box height in pixels
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcUpLoadImageTypeWithBox(uint8_t type, uint8_t* out, uint32_t w, uint32_t h,
                                           uint16_t x, uint16_t y, uint16_t box_width,
                                           uint16_t box_height);
/** 8-bit grey BMP file with the rectangle.
 *
 * Request 0x0102, no data. Reply: bulk receive of w x h bytes; w x h bytes -> out.
 * \param[out] out block for the picture bytes, or null for none
 * \param[in] w picture width in pixels
 * \param[in] h picture height in pixels
 * \param[in] x box left edge, in pixels from the left
 * \param[in] y box top edge, in pixels from the top
 * \param[in] box_width box width in pixels
 * \param[in] box_height box height in pixels
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdFcUpLoadImageWithBox(uint8_t* out, uint32_t w, uint32_t h, uint16_t x, uint16_t y,
                                       uint16_t box_width, uint16_t box_height);
/** Receives at most 2 x w x h bytes of a JPEG stream; out receives the n bytes that arrived.
 *
 * Request 0x0102, no data. Reply: bulk receive of at most 2 x w x h bytes; the n bytes received
 * -> out.
 * \param[out] out block for the picture bytes, or null for none
 * \param[in] w picture width in pixels
 * \param[in] h picture height in pixels */
VORLIX_API int CmdFcUpLoadJpegImage(uint8_t* out, uint32_t w, uint32_t h);
/** No exchange: a black w x h grey picture with the rectangle, written as "FaceID.bmp". Returns 1,
 * or 0 when the picture does not fit the face image buffer.
 *
 * Request none, no exchange. Reply: nothing copied.
 * \param[in] w picture width in pixels
 * \param[in] h picture height in pixels
 * \param[in] x box left edge, in pixels from the left
 * \param[in] y box top edge, in pixels from the top
 * \param[in] box_width box width in pixels
 * \param[in] box_height box height in pixels */
VORLIX_API int CmdFcNoImageWithBox(uint32_t w, uint32_t h, uint16_t x, uint16_t y,
                                   uint16_t box_width, uint16_t box_height);
/** Sends an 8-bit grey BMP file to the module (USB disk link only): announces its width and
 * height, then sends its pixel rows as the file stores them. A file whose pixel bytes are not
 * width x height shows a message and returns 0. Returns 1 only when the whole transfer succeeded.
 *
 * Request 0x0107, 8 bytes: u32 LE width, u32 LE height, from the file's header. Reply: one
 * command exchange, then bulk send of width x height bytes from the face image buffer.
 * \param[in] path file name, narrow string */
VORLIX_API int CmdFcDownLoadImage(const char* path);
/** Sends value, n and n bytes of data in one packet; n at most VORLIX_FACE_MAX_DATA_BLOCK. Returns
 * 1 only for an undamaged reply with status 0.
 *
 * Request 0x0108, 8 + n bytes: u32 LE value, u32 LE n, then n bytes of data. Reply: one command
 * exchange; no output.
 * \param[in] value sent unchanged; its meaning is the module's
 * \param[in] n bytes of data
 * \param[in] data the data block */
VORLIX_API int CmdDownLoadData_FaceID(uint32_t value, uint32_t n, const uint8_t* data);

#endif
