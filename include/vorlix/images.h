/* Fingerprint images: capture, upload, download, host-side scaling, grey-level checks, and the
 * 8-bit grey BMP files.
 *
 * Pixels are one byte each, 0 black to 255 white, rows of exactly width bytes. Uploaded images
 * arrive top row first. Uploads have no status output: they return 1 once the image bytes
 * arrived (whether or not a file could be written) and 0 when sending or receiving failed or
 * the image would not fit the library's 171072-byte image buffer.
 *
 * The grey BMP file: 1078-byte header with the grey colour table, file size field 0, rows not
 * padded, bottom row first. The default image file is "Finger.bmp" in the folder of the host
 * executable; uploads that write it replace the previous one. */
#ifndef VORLIX_IMAGES_H
#define VORLIX_IMAGES_H

#include "vorlix_export.h"

/** Capacity of the library's fingerprint image buffer, in bytes. */
#define VORLIX_FINGER_IMAGE_BUFFER 171072
/** Bytes the raw upload receives, and the 312 x 232 image among them. @{ */
#define VORLIX_RAW_UPLOAD_BYTES 85536
#define VORLIX_RAW_IMAGE_BYTES 72384
/** @} */

/* --- Capture (status kept) --- */

/** Asks the module to capture a raw image; fetch it with `CmdUpLoadRawImage`.
 *
 * Request 0x0322, no data. Reply: nothing copied. Status: kept until a reply arrives.
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetRawImage(uint16_t* status);
/** Asks the module to capture a redressed image; the value is the module's. Fetch it with one of
 * the `CmdUpLoadRedressImage` exports.
 *
 * Request 0x0323, u8 value. Reply: nothing copied. Status: kept until a reply arrives.
 * \param[in] value sent unchanged; its meaning is the module's
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetRedressImage(uint8_t value, uint16_t* status);
/** The redressed capture without threshold; no request data.
 *
 * Request 0x0308, no data. Reply: nothing copied. Status: kept until a reply arrives.
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetRedressImageNoThres(uint16_t* status);

/* --- Uploads. image may be null (nothing copied); path may be null (no file there). --- */

/** Receives 85536 bytes, copies the 72384 of the 312 x 232 image, always writes the default image
 * file.
 *
 * Request 0x0324, no data. Reply: no reply packet: 85536 bytes -> fingerprint image buffer; 72384
 * bytes -> image.
 * \param[out] image block for the width x height pixel bytes, or null for none
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdUpLoadRawImage(uint8_t* image);
/** Write the default image file only when image is null. 256 x 288
 *
 * Request 0x0324, no data. Reply: no reply packet: 73728 bytes -> buffer -> image.
 * \param[out] image block for the width x height pixel bytes, or null for none
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdUpLoadRedressImage(uint8_t* image);
/** As `CmdUpLoadRedressImage`, for its 112 x 96 image: the default image file only when image is
 * null.
 *
 * Request 0x0324, no data. Reply: no reply packet: 112 x 96 = 10752 bytes -> buffer -> image.
 * \param[out] image block for the width x height pixel bytes, or null for none
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdUpLoadRedressImage112_96(uint8_t* image);
/** As `CmdUpLoadRedressImage`, for its 96 x 112 image: the default image file only when image is
 * null.
 *
 * Request 0x0324, no data. Reply: no reply packet: 96 x 112 = 10752 bytes -> buffer -> image.
 * \param[out] image block for the width x height pixel bytes, or null for none
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdUpLoadRedressImage96_112(uint8_t* image);
/** As `CmdUpLoadRedressImage`, for its 120 x 120 image: the default image file only when image is
 * null.
 *
 * Request 0x0324, no data. Reply: no reply packet: 120 x 120 = 14400 bytes -> buffer -> image.
 * \param[out] image block for the width x height pixel bytes, or null for none
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdUpLoadRedressImage120_120(uint8_t* image);
/** As `CmdUpLoadRedressImage`, for its 128 x 436 image: the default image file only when image is
 * null.
 *
 * Request 0x0324, no data. Reply: no reply packet: 128 x 436 = 55808 bytes -> buffer -> image.
 * \param[out] image block for the width x height pixel bytes, or null for none
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdUpLoadRedressImage128_436(uint8_t* image);
/** As `CmdUpLoadRedressImage`, for its 160 x 160 image: the default image file only when image is
 * null.
 *
 * Request 0x0324, no data. Reply: no reply packet: 160 x 160 = 25600 bytes -> buffer -> image.
 * \param[out] image block for the width x height pixel bytes, or null for none
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdUpLoadRedressImage160_160(uint8_t* image);
/** As `CmdUpLoadRedressImage`, for its 176 x 176 image: the default image file only when image is
 * null.
 *
 * Request 0x0324, no data. Reply: no reply packet: 176 x 176 = 30976 bytes -> buffer -> image.
 * \param[out] image block for the width x height pixel bytes, or null for none
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdUpLoadRedressImage176_176(uint8_t* image);
/** As `CmdUpLoadRedressImage`, for its 256 x 360 image: the default image file only when image is
 * null.
 *
 * Request 0x0324, no data. Reply: no reply packet: 256 x 360 = 92160 bytes -> buffer -> image.
 * \param[out] image block for the width x height pixel bytes, or null for none
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdUpLoadRedressImage256_360(uint8_t* image);
/** As `CmdUpLoadRedressImage`, for its 96 x 96 image: the default image file only when image is
 * null.
 *
 * Request 0x0324, no data. Reply: no reply packet: 96 x 96 = 9216 bytes -> buffer -> image.
 * \param[out] image block for the width x height pixel bytes, or null for none
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdUpLoadRedressImage96_96(uint8_t* image);
/** Writes the default image file (width x height) only when image is null. Sends width and height
 * to the module.
 *
 * Request 0x0324, 8 bytes: u32 LE width, u32 LE height. Reply: no reply packet: width x height
 * bytes -> buffer -> image.
 * \param[out] image block for the width x height pixel bytes, or null for none
 * \param[in] width image width in pixels
 * \param[in] height image height in pixels
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdUpLoadRedressImageHW(uint8_t* image, uint32_t width, uint32_t height);
/** Copies when image is given, writes path when given; never the default image file.
 *
 * Request 0x0324, 8 bytes: u32 LE width, u32 LE height. Reply: no reply packet: width x height
 * bytes -> buffer -> image.
 * \param[in] path file name
 * \param[out] image block for the width x height pixel bytes, or null for none
 * \param[in] width image width in pixels
 * \param[in] height image height in pixels
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdUpLoadRedressImageHWToFile(const char* path, uint8_t* image, uint32_t width,
                                             uint32_t height);
/** Always write the default image file; value1 and value2 are the module's.
 *
 * Request 0x018E, 2 bytes: value1, value2. Reply: no reply packet: 30976 bytes -> buffer ->
 * image.
 * \param[in] value1 sent unchanged; its meaning is the module's
 * \param[in] value2 sent unchanged; its meaning is the module's
 * \param[out] image block for the width x height pixel bytes, or null for none
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdUpLoadImage176_176(uint8_t value1, uint8_t value2, uint8_t* image);
/** Always writes the default image file, 192 x 256.
 *
 * Request 0x018E, 2 bytes: value1, value2. Reply: no reply packet: 49152 bytes -> buffer ->
 * image.
 * \param[in] value1 sent unchanged; its meaning is the module's
 * \param[in] value2 sent unchanged; its meaning is the module's
 * \param[out] image block for the width x height pixel bytes, or null for none
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdUpLoadImage192_256(uint8_t value1, uint8_t value2, uint8_t* image);
/** Always writes the default image file, width x height. The size is not sent to the module.
 *
 * Request 0x018E, 2 bytes: value1, value2. Reply: no reply packet: width x height bytes -> buffer
 * -> image.
 * \param[in] value1 sent unchanged; its meaning is the module's
 * \param[in] value2 sent unchanged; its meaning is the module's
 * \param[out] image block for the width x height pixel bytes, or null for none
 * \param[in] width image width in pixels
 * \param[in] height image height in pixels
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdUpLoadImageHW(uint8_t value1, uint8_t value2, uint8_t* image, uint32_t width,
                                uint32_t height);
/** Copies when image is given, writes path when given; never the default image file.
 *
 * Request 0x018E, 2 bytes: value1, value2. Reply: no reply packet: width x height bytes -> buffer
 * -> image.
 * \param[in] value1 sent unchanged; its meaning is the module's
 * \param[in] value2 sent unchanged; its meaning is the module's
 * \param[out] image block for the width x height pixel bytes, or null for none
 * \param[in] width image width in pixels
 * \param[in] height image height in pixels
 * \param[in] path file name
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdUpLoadGRayImageHWToFile(uint8_t value1, uint8_t value2, uint8_t* image,
                                          uint32_t width, uint32_t height, const char* path);

/* --- Downloads (USB disk link only: the pixels follow the acknowledged request) --- */

/** Sends the pixels of a grey BMP file as the file stores them. 1 only when all went through.
 *
 * Request 0x0340, u32 LE byte count = width x height from the file's header. Reply: one command
 * exchange (reply capacity 10269), then bulk send of the byte count from the fingerprint image
 * buffer.
 * \param[in] path narrow file name */
VORLIX_API int CmdDownLoadImage(const char* path);
/** Returns 1 only when the whole transfer succeeded, else 0.
 *
 * Request 0x0340, u32 LE size. Reply: one command exchange, then bulk send of size bytes straight
 * from data.
 * \param[in] data the data block
 * \param[in] size u32 */
VORLIX_API int CmdDownLoadImageData(const uint8_t* data, uint32_t size);

/* --- Host-side scaling: a grey BMP file to 332 x 404 by nearest pixel, then its centre
 * 256 x 288. 0 when the source cannot be read (nothing written). --- */
/** \param[in] source_path narrow file name
 * \param[in] destination_path narrow file name
 * \return 1. */
VORLIX_API int CmdScaleImage(const char* source_path, const char* destination_path);

/* --- Grey-level checks: a 160 x 160 test image into the default image file --- */

/** Writes the default image file, 160 x 160, from the rx buffer.
 *
 * Request 0x018E, u8 value. Reply: no reply packet: 25600 bytes -> rx buffer.
 * \param[in] value sent unchanged; its meaning is the module's
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdCheckGreyValue(uint8_t value);
/** Writes the default image file, 160 x 160, from the fingerprint image buffer.
 *
 * Request 0x0188, u8 value. Reply: no reply packet: 25600 bytes -> fingerprint image buffer.
 * \param[in] value sent unchanged; its meaning is the module's
 * \return 1 once the image bytes arrived, 0 when sending or receiving failed or the image does
 * not fit the image buffer (\ref images). */
VORLIX_API int CmdCheckGreyValueTemp(uint8_t value);

/* --- Image definition and location (status cleared on entry; outputs on status 0) --- */

/** definition is 0 after any reply whose status is not 0.
 *
 * Request 0x0133, 100 bytes: u8 1, then 99 bytes 0. Reply: 0..3: u32 -> definition (on status 0).
 * Status: cleared on entry.
 * \param[out] status the status output
 * \param[out] definition image definition
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetImageDefinition(uint16_t* status, uint32_t* definition);
/** Request 0x0085, no data. Reply: 0..3: u32 -> location (on status 0). Status: cleared on entry.
 * \param[out] location image location
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetImageLocation(uint32_t* location, uint16_t* status);
/** Request 0x038E, no data. Reply: 0..3: u32 -> location (on status 0). Status: cleared on entry.
 * \param[out] location image location
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdGetImageLocationXsYs(uint32_t* location, uint16_t* status);
/** Request 0x0386, u32 LE location. Reply: nothing copied. Status: cleared on entry.
 * \param[in] location image location
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetImageLocation(uint32_t location, uint16_t* status);
/** Request 0x038F, u32 LE location. Reply: nothing copied. Status: cleared on entry.
 * \param[in] location image location
 * \param[out] status the status output
 * \return 1 when a reply was received, 0 otherwise (\ref results). */
VORLIX_API int CmdSetImageLocationXsYs(uint32_t location, uint16_t* status);

/* --- Grey BMP files --- */

/** pixels top row first. 1 when the file was created, 0 when it could not be.
 * \param[in] path narrow file name
 * \param[in] pixels width x height , top row first
 * \param[in] width image width in pixels
 * \param[in] height image height in pixels
 * \return 1 when the file was created and written, 0 when it cannot be created. */
VORLIX_API int CreatBmp(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height);
/** Reads the pixels as stored (bottom row first). pixels must hold at least 26 bytes and the
 * file's pixel bytes. 0 when the file cannot be opened, or (after a message to the user, with
 * width and height already stored) when its pixel bytes are not width x height.
 * \param[in] path narrow file name
 * \param[out] pixels pixel block
 * \param[out] width image width in pixels
 * \param[out] height image height in pixels
 * \return 1 when the pixels were read, 0 when the file cannot be opened or fails the size test. */
VORLIX_API int GetFingerBmpData(const char* path, uint8_t* pixels, uint32_t* width,
                                uint32_t* height);
/** The folder of the host executable, without a trailing separator, in size bytes. Always 1.
 * \param[out] buffer char block
 * \param[in] size the buffer's length
 * \return always 1. */
VORLIX_API int GetAppDirectoryPath(char* buffer, uint32_t size);

#endif
