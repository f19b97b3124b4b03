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

#define VORLIX_FACE_TEMPLATE_KIND0 2048
#define VORLIX_FACE_TEMPLATE_KIND1 1536
/* Largest template data of CmdFcDownLoadChar and of CmdFcStoreCharByAddress. */
#define VORLIX_FACE_MAX_DOWNLOAD_CHAR 4094
#define VORLIX_FACE_MAX_STORE_CHAR 4091
/* Size of the face image buffer: every picture transfer must fit it. */
#define VORLIX_FACE_IMAGE_BUFFER 614400
/* Largest data block of CmdDownLoadData_FaceID. */
#define VORLIX_FACE_MAX_DATA_BLOCK 65508

/* Status codes the library writes itself. */
#define VORLIX_STATUS_ARGUMENT_REFUSED 28
#define VORLIX_STATUS_INDEX_TOO_SMALL 48
#define VORLIX_STATUS_TEMPLATE_CHECK 65

/* --- Module information, capture and camera settings --- */

/* 80-byte block, on status 0. */
VORLIX_API int CmdFcGetSystemInfos(uint8_t* info, uint16_t* status);
VORLIX_API int CmdFcGetVersion(uint16_t* first, uint16_t* second, uint16_t* status);
VORLIX_API int CmdFcGetRandom(uint32_t* value, uint16_t* status);
/* 100-byte table, on status 0. */
VORLIX_API int CmdFcGetParaTable(uint8_t* table, uint16_t* status);
/* Capture requests; the picture is read with the upload commands. Status kept. */
VORLIX_API int CmdFcGetImage(uint16_t* status);
VORLIX_API int CmdFcGetJpegImage(uint8_t mode, uint16_t* status);
VORLIX_API int CmdFcSetImageSize(uint8_t size, uint16_t* status);
VORLIX_API int CmdFcGetCmosExPosure(uint8_t selector, uint16_t* exposure, uint16_t* status);
VORLIX_API int CmdFcSetCmosExPosure(uint8_t selector, uint16_t exposure, uint16_t* status);
/* On status 0: length receives the decoded byte count, data that many bytes. A count beyond the
 * bytes the reply carries is cut to them. data must hold the largest answer expected (at most
 * 10246 bytes). */
VORLIX_API int CmdFcDecodeBarCode(uint8_t mode, uint16_t* length, uint8_t* data, uint16_t* status);

/* --- Face operations (outputs on valid reply) --- */

VORLIX_API int CmdFcDetectChar(uint8_t kind, uint8_t* result, uint16_t* value1, uint16_t* value2,
                               uint16_t* value3, uint16_t* value4, uint16_t* status);
VORLIX_API int CmdFcRegisterFace(uint16_t parameter, uint16_t* value1, uint16_t* value2,
                                 uint16_t* value3, uint16_t* value4, uint16_t* status);
VORLIX_API int CmdFcRecognisedFace(uint16_t* value1, uint16_t* value2, uint16_t* value3,
                                   uint16_t* value4, uint16_t* value5, uint16_t* status);

/* --- Templates in the module's buffers --- */

VORLIX_API int CmdFcGenEnrollChar(uint8_t kind, uint8_t buffer, uint16_t* status);
VORLIX_API int CmdFcGenMatchChar(uint8_t kind, uint8_t buffer, uint16_t* status);
VORLIX_API int CmdFcStoreCharInBuffer(uint8_t kind, uint8_t buffer, uint32_t address,
                                      uint16_t* status);
VORLIX_API int CmdFcSearchCharRtAddress(uint8_t kind, uint8_t buffer, uint32_t* address,
                                        uint16_t* status);
VORLIX_API int CmdFcSearchCharRtUserId(uint8_t kind, uint8_t buffer, uint16_t* user_id,
                                       uint16_t* status);
/* Reads a buffer's template back. The module answers with the template followed by its own
 * CRC-16 (as GetCRC16 computes it over the template bytes, low byte first); length receives the
 * payload length L (template + 2), written for every undamaged reply (0 for a damaged one, with
 * status 1). On status 0 the library checks the template: GetCRC16 over payload bytes 0..L-3
 * must equal the u16 at payload offset L-2 (a payload shorter than 2 bytes fails). A failed
 * check writes VORLIX_STATUS_TEMPLATE_CHECK (65) and copies nothing; a good one copies L + 2
 * bytes into data: the payload and the two bytes behind it (the reply's frame CRC). L comes from
 * the reply's length field, cut to the payload bytes that arrived. */
VORLIX_API int CmdFcUpLoadChar(uint8_t kind, uint8_t buffer, uint8_t* data, uint16_t* status,
                               uint16_t* length);
/* Kind 0 or 1 and at most VORLIX_FACE_MAX_DOWNLOAD_CHAR bytes, else status 28 and nothing sent. */
VORLIX_API int CmdFcDownLoadChar(uint8_t kind, uint8_t buffer, const uint8_t* data,
                                 uint16_t* status, uint16_t length);

/* --- Template store by address --- */

/* Kind 0 or 1 and at most VORLIX_FACE_MAX_STORE_CHAR bytes, else status 28 and nothing sent. */
VORLIX_API int CmdFcStoreCharByAddress(uint8_t kind, uint32_t address, const uint8_t* data,
                                       uint16_t* status, uint16_t length);
/* length receives the payload length L as for CmdFcUpLoadChar; on status 0, L + 2 bytes reach
 * data (no template check). */
VORLIX_API int CmdFcReadCharByAddress(uint8_t kind, uint32_t address, uint8_t* data,
                                      uint16_t* status, uint16_t* length);
VORLIX_API int CmdFcDeleteCharByAddress(uint8_t kind, uint32_t address, uint16_t* status);
/* On entry length holds the capacity of index. On status 0 length receives the index length n
 * as the reply announces it. A reply that carries fewer than n index bytes is damaged: status
 * VORLIX_STATUS_BAD_REPLY (1), index untouched. When the capacity is smaller than n the status
 * becomes VORLIX_STATUS_INDEX_TOO_SMALL (48) and index is untouched, otherwise n bytes are
 * copied. */
VORLIX_API int CmdFcReadCharIndex(uint8_t kind, uint32_t* length, uint8_t* index, uint16_t* status);
VORLIX_API int CmdFcDeleteAllChar(uint8_t kind, uint16_t* status);

/* --- Templates by user --- */

/* Sends count templates of the kind's size: kind 0 with a count of at most 1, kind 1 with at most
 * 2; anything else is refused with status 28 and nothing is sent. */
VORLIX_API int CmdFcStoreUserChar(uint8_t kind, uint16_t user_id, const uint8_t* data,
                                  uint8_t count, uint16_t* status);
/* On status 0 copies count templates of the kind's size (nothing for another kind); count is not
 * sent. */
VORLIX_API int CmdFcReadUserChar(uint8_t kind, uint16_t user_id, uint8_t* data, uint8_t count,
                                 uint16_t* status);
VORLIX_API int CmdFcDeleteUserChar(uint8_t kind, uint16_t user_id, uint16_t* status);
VORLIX_API int CmdFcStoreUserCharBuffer(uint8_t kind, uint16_t user_id, uint16_t* status);
VORLIX_API int CmdFcGetOneUserCharNum(uint8_t* count, uint16_t* status);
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

VORLIX_API int CmdFcUpLoadImage(uint8_t* out, uint32_t w, uint32_t h);
VORLIX_API int CmdFcUpLoadImageBmp565(uint8_t* out, uint32_t w, uint32_t h);
VORLIX_API int CmdFcUpLoadImageBmp888(uint8_t* out, uint32_t w, uint32_t h);
VORLIX_API int CmdFcUpLoadImageType(uint8_t type, uint8_t* out, uint32_t w, uint32_t h);
VORLIX_API int CmdFcUpLoadImageTypeWithBox(uint8_t type, uint8_t* out, uint32_t w, uint32_t h,
                                           uint16_t x, uint16_t y, uint16_t box_width,
                                           uint16_t box_height);
VORLIX_API int CmdFcUpLoadImageWithBox(uint8_t* out, uint32_t w, uint32_t h, uint16_t x, uint16_t y,
                                       uint16_t box_width, uint16_t box_height);
/* Receives at most 2 x w x h bytes of a JPEG stream; out receives the n bytes that arrived. */
VORLIX_API int CmdFcUpLoadJpegImage(uint8_t* out, uint32_t w, uint32_t h);
/* No exchange: a black w x h grey picture with the rectangle, written as "FaceID.bmp". Returns 1,
 * or 0 when the picture does not fit the face image buffer. */
VORLIX_API int CmdFcNoImageWithBox(uint32_t w, uint32_t h, uint16_t x, uint16_t y,
                                   uint16_t box_width, uint16_t box_height);
/* Sends an 8-bit grey BMP file to the module (USB disk link only): announces its width and
 * height, then sends its pixel rows as the file stores them. A file whose pixel bytes are not
 * width x height shows a message and returns 0. Returns 1 only when the whole transfer
 * succeeded. */
VORLIX_API int CmdFcDownLoadImage(const char* path);
/* Sends value, n and n bytes of data in one packet; n at most VORLIX_FACE_MAX_DATA_BLOCK.
 * Returns 1 only for an undamaged reply with status 0. */
VORLIX_API int CmdDownLoadData_FaceID(uint32_t value, uint32_t n, const uint8_t* data);

#endif
