/* Checksums, hex-text conversion and ciphers for the host: CRC-8, CRC-16 and CRC-32, DES, two-key
 * triple DES, DES MACs and AES in counter mode.
 *
 * Plain functions on caller-owned memory: they keep no state and do not touch the link. */
#ifndef VORLIX_CRYPTO_H
#define VORLIX_CRYPTO_H

#include <stddef.h>

#include "vorlix_export.h"

/* --- Checksums --- */

/** CRC-8/MAXIM-DOW (reflected polynomial 0x8C, initial value 0) of the first length bytes.
 * \param[in] data the data block
 * \param[in] length u8
 * \return u8 CRC-8 of the first length bytes. */
VORLIX_API uint8_t GetCRC8(const uint8_t* data, uint8_t length);
/** CRC-16/XMODEM, the CRC of the packet frame, continued from the running value in *crc (0 to
 * start). The new running value is stored back in *crc and returned.
 * \param[in] data the data block
 * \param[in] length u32
 * \param[in,out] crc the running value
 * \return the new running value, u16; also stored in crc. */
VORLIX_API uint16_t GetCRC16_Ext(const uint8_t* data, uint32_t length, uint16_t* crc);
/** CRC-32 (ISO-HDLC, as in zip and PNG) continued from a running value: 0 to start, else the
 * result of the previous call. Length 0 returns crc unchanged. GetCRC32 is the same function.
 * \param[in] crc the running value, 0 to start
 * \param[in] data the data block
 * \param[in] length u32
 * \return u32, the new running value. */
VORLIX_API uint32_t crc32(uint32_t crc, const uint8_t* data, uint32_t length);
/** The same function as crc32.
 * \param[in] crc the running value, 0 to start
 * \param[in] data the data block
 * \param[in] length u32
 * \return u32, the new running value. */
VORLIX_API uint32_t GetCRC32(uint32_t crc, const uint8_t* data, uint32_t length);

/* --- Hex text --- */

/** Converts length hex digits ('0'-'9', 'A'-'F', 'a'-'f') to bytes, two digits a byte, high nibble
 * first; an odd last digit becomes the high nibble of the last byte. Works in place: each digit
 * of text is overwritten by its value (0 to 15) as it is read. out must hold (length + 1) / 2
 * bytes. Returns 1 and stores the byte count in *out_length; returns 0 at the first character
 * that is not a hex digit, leaving out and *out_length unwritten (the digits before it are
 * already values).
 * \param[in,out] text bytes
 * \param[in] length u16
 * \param[out] out bytes
 * \param[out] out_length u16 */
VORLIX_API int AsciiToHex(uint8_t* text, uint16_t length, uint8_t* out, uint16_t* out_length);

/* --- DES --- */

/** The mode of des and D3des. @{ */
#define VORLIX_DES_ENCRYPT 0
#define VORLIX_DES_DECRYPT 1
/** @} */

/** Results of des and D3des. @{ */
#define VORLIX_DES_DONE 1
#define VORLIX_DES_BAD_MODE 0 /**< mode was neither 0 nor 1: out is left unchanged */
/** @} */

/** One 8-byte block of DES under an 8-byte key (parity bits ignored). mode: VORLIX_DES_ENCRYPT or
 * VORLIX_DES_DECRYPT.
 * \param[in] in 8-byte block
 * \param[in] key 8-byte block
 * \param[out] out 8-byte block
 * \param[in] mode 0 or 1
 * \return VORLIX_DES_DONE, or VORLIX_DES_BAD_MODE with out unchanged for another mode. */
VORLIX_API int des(const uint8_t* in, const uint8_t* key, uint8_t* out, int mode);
/** One block of two-key triple DES, key = K1 (bytes 0-7) then K2 (bytes 8-15): mode 0 gives E(K1,
 * D(K2, E(K1, in))), mode 1 gives D(K1, E(K2, D(K1, in))).
 * \param[in] in 8-byte block
 * \param[in] key 16-byte block
 * \param[out] out 8-byte block
 * \param[in] mode 0 or 1
 * \return VORLIX_DES_DONE, or VORLIX_DES_BAD_MODE with out unchanged for another mode. */
VORLIX_API int D3des(const uint8_t* in, const uint8_t* key, uint8_t* out, int mode);
/** DES CBC-MAC over whole 8-byte blocks of data, the initial value XORed into the first block. An
 * 8-byte key gives the plain CBC-MAC; a 16-byte key K1 K2 gives the retail MAC (last block also
 * through D(K2) and E(K1)). length must be a non-zero multiple of 8 (at most 248) and key_length
 * 8 or 16. Returns 1 with the 8-byte MAC in mac, or 0 with mac unchanged when refused.
 * \param[in] data the data block
 * \param[in] length u8
 * \param[in] initial_value 8-byte block
 * \param[in] key 8 or 16-byte block
 * \param[in] key_length 8 or 16
 * \param[out] mac 8-byte block */
VORLIX_API int CreateMac(const uint8_t* data, uint8_t length, const uint8_t* initial_value,
                         const uint8_t* key, uint8_t key_length, uint8_t* mac);

/* --- AES --- */

/** An AES key schedule, filled by aes_setkey_enc and only read by aes_crypt_ctr: the number of
 * rounds, a pointer to the round keys and the room they live in (288 bytes on 64-bit hosts).
 * rk points into the record itself: use the record where it was filled, do not copy it. */
typedef struct VorlixAesContext {
    int nr;           /**< number of rounds */
    uint32_t* rk;     /**< the round keys, inside buf */
    uint32_t buf[68]; /**< room for the round keys */
} VorlixAesContext;

/** Results of aes_setkey_enc and aes_crypt_ctr besides 0. @{ */
#define VORLIX_AES_BAD_KEY_SIZE (-0x0020) /**< key_bits other than 128, 192 or 256 */
#define VORLIX_AES_BAD_OFFSET (-0x0021) /**< *offset above 15: nothing is read or written */
/** @} */

/** Prepares the enciphering key schedule for a key of key_bits bits (128, 192 or 256). Returns 0,
 * or VORLIX_AES_BAD_KEY_SIZE for any other size, the context then unchanged.
 * \param[out] context AES context
 * \param[in] key bytes
 * \param[in] key_bits key size: bits: 128, 192 or 256 */
VORLIX_API int aes_setkey_enc(VorlixAesContext* context, const uint8_t* key, uint32_t key_bits);
/** AES in counter mode over length bytes; enciphering and deciphering are the same call.
 * nonce_counter (16 bytes, big-endian counter block), stream_block (16 bytes, the current
 * keystream block) and *offset (0 to 15, the next keystream byte; 0 starts a new block) carry the
 * stream from call to call. Returns 0, or VORLIX_AES_BAD_OFFSET when *offset is above 15.
 * \param[in] context AES context
 * \param[in] length to process
 * \param[in,out] offset size_t
 * \param[in,out] nonce_counter 16-byte block
 * \param[in,out] stream_block 16-byte block
 * \param[in] input input bytes
 * \param[out] output output bytes */
VORLIX_API int aes_crypt_ctr(VorlixAesContext* context, size_t length, size_t* offset,
                             uint8_t nonce_counter[16], uint8_t stream_block[16],
                             const uint8_t* input, uint8_t* output);

#endif
