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

/* Capacity of the library's fingerprint image buffer, in bytes. */
#define VORLIX_FINGER_IMAGE_BUFFER 171072
/* Bytes the raw upload receives, and the 312 x 232 image among them. */
#define VORLIX_RAW_UPLOAD_BYTES 85536
#define VORLIX_RAW_IMAGE_BYTES 72384

/* --- Capture (status kept) --- */

VORLIX_API int CmdGetRawImage(uint16_t* status);
VORLIX_API int CmdGetRedressImage(uint8_t value, uint16_t* status);
VORLIX_API int CmdGetRedressImageNoThres(uint16_t* status);

/* --- Uploads. image may be null (nothing copied); path may be null (no file there). --- */

/* Receives 85536 bytes, copies the 72384 of the 312 x 232 image, always writes the default
 * image file. */
VORLIX_API int CmdUpLoadRawImage(uint8_t* image);
/* Write the default image file only when image is null. */
VORLIX_API int CmdUpLoadRedressImage(uint8_t* image); /* 256 x 288 */
VORLIX_API int CmdUpLoadRedressImage112_96(uint8_t* image);
VORLIX_API int CmdUpLoadRedressImage96_112(uint8_t* image);
VORLIX_API int CmdUpLoadRedressImage120_120(uint8_t* image);
VORLIX_API int CmdUpLoadRedressImage128_436(uint8_t* image);
VORLIX_API int CmdUpLoadRedressImage160_160(uint8_t* image);
VORLIX_API int CmdUpLoadRedressImage176_176(uint8_t* image);
VORLIX_API int CmdUpLoadRedressImage256_360(uint8_t* image);
VORLIX_API int CmdUpLoadRedressImage96_96(uint8_t* image);
/* Sends width and height to the module. */
VORLIX_API int CmdUpLoadRedressImageHW(uint8_t* image, uint32_t width, uint32_t height);
/* Copies when image is given, writes path when given; never the default image file. */
VORLIX_API int CmdUpLoadRedressImageHWToFile(const char* path, uint8_t* image, uint32_t width,
                                             uint32_t height);
/* Always write the default image file; value1 and value2 are the module's. */
VORLIX_API int CmdUpLoadImage176_176(uint8_t value1, uint8_t value2, uint8_t* image);
VORLIX_API int CmdUpLoadImage192_256(uint8_t value1, uint8_t value2, uint8_t* image);
/* The size is not sent to the module. */
VORLIX_API int CmdUpLoadImageHW(uint8_t value1, uint8_t value2, uint8_t* image, uint32_t width,
                                uint32_t height);
/* Copies when image is given, writes path when given; never the default image file. */
VORLIX_API int CmdUpLoadGRayImageHWToFile(uint8_t value1, uint8_t value2, uint8_t* image,
                                          uint32_t width, uint32_t height, const char* path);

/* --- Downloads (USB disk link only: the pixels follow the acknowledged request) --- */

/* Sends the pixels of a grey BMP file as the file stores them. 1 only when all went through. */
VORLIX_API int CmdDownLoadImage(const char* path);
VORLIX_API int CmdDownLoadImageData(const uint8_t* data, uint32_t size);

/* --- Host-side scaling: a grey BMP file to 332 x 404 by nearest pixel, then its centre
 * 256 x 288. 0 when the source cannot be read (nothing written). --- */
VORLIX_API int CmdScaleImage(const char* source_path, const char* destination_path);

/* --- Grey-level checks: a 160 x 160 test image into the default image file --- */

VORLIX_API int CmdCheckGreyValue(uint8_t value);
VORLIX_API int CmdCheckGreyValueTemp(uint8_t value);

/* --- Image definition and location (status cleared on entry; outputs on status 0) --- */

/* definition is 0 after any reply whose status is not 0. */
VORLIX_API int CmdGetImageDefinition(uint16_t* status, uint32_t* definition);
VORLIX_API int CmdGetImageLocation(uint32_t* location, uint16_t* status);
VORLIX_API int CmdGetImageLocationXsYs(uint32_t* location, uint16_t* status);
VORLIX_API int CmdSetImageLocation(uint32_t location, uint16_t* status);
VORLIX_API int CmdSetImageLocationXsYs(uint32_t location, uint16_t* status);

/* --- Grey BMP files --- */

/* pixels top row first. 1 when the file was created, 0 when it could not be. */
VORLIX_API int CreatBmp(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height);
/* Reads the pixels as stored (bottom row first). pixels must hold at least 26 bytes and the
 * file's pixel bytes. 0 when the file cannot be opened, or (after a message to the user, with
 * width and height already stored) when its pixel bytes are not width x height. */
VORLIX_API int GetFingerBmpData(const char* path, uint8_t* pixels, uint32_t* width,
                                uint32_t* height);
/* The folder of the host executable, without a trailing separator, in size bytes. Always 1. */
VORLIX_API int GetAppDirectoryPath(char* buffer, uint32_t size);

#endif
