// DES, two-key triple DES and the DES MACs, and AES in counter mode: the ciphers are Mbed TLS's.
#include <mbedtls/aes.h>
#include <mbedtls/des.h>
#include <mbedtls/platform_util.h>

#include <cstddef>
#include <cstring>

#include "vorlix/crypto.h"

// The public context is the dependency's AES context, field for field.
static_assert(sizeof(VorlixAesContext) == sizeof(mbedtls_aes_context));
static_assert(alignof(VorlixAesContext) == alignof(mbedtls_aes_context));
static_assert(offsetof(VorlixAesContext, nr) == offsetof(mbedtls_aes_context, nr));
static_assert(offsetof(VorlixAesContext, rk) == offsetof(mbedtls_aes_context, rk));
static_assert(offsetof(VorlixAesContext, buf) == offsetof(mbedtls_aes_context, buf));
static_assert(sizeof(VorlixAesContext::buf) == sizeof(mbedtls_aes_context::buf));
static_assert(VORLIX_AES_BAD_KEY_SIZE == MBEDTLS_ERR_AES_INVALID_KEY_LENGTH);
static_assert(VORLIX_AES_BAD_OFFSET == MBEDTLS_ERR_AES_BAD_INPUT_DATA);

namespace {

constexpr size_t kBlock = 8;

// Round keys derived for one call and wiped when it ends; the dependency's context, its key
// schedules for both directions and its one-block operation.
template <class Context, void (*Init)(Context*), void (*Free)(Context*),
          int (*SetEncipherKey)(Context*, const unsigned char*),
          int (*SetDecipherKey)(Context*, const unsigned char*),
          int (*Run)(Context*, const unsigned char*, unsigned char*)>
class BlockCipher {
  public:
    BlockCipher(const uint8_t* key, bool decipher) {
        Init(&ctx_);
        if (decipher) {
            SetDecipherKey(&ctx_, key);
        } else {
            SetEncipherKey(&ctx_, key);
        }
    }
    ~BlockCipher() { Free(&ctx_); }
    BlockCipher(const BlockCipher&) = delete;
    BlockCipher& operator=(const BlockCipher&) = delete;

    void run(const uint8_t* in, uint8_t* out) { Run(&ctx_, in, out); }

  private:
    Context ctx_;
};

using SingleDes =
    BlockCipher<mbedtls_des_context, mbedtls_des_init, mbedtls_des_free, mbedtls_des_setkey_enc,
                mbedtls_des_setkey_dec, mbedtls_des_crypt_ecb>;

// Two-key triple DES: E(K1) D(K2) E(K1) to encipher, D(K1) E(K2) D(K1) to decipher.
using TwoKeyTripleDes =
    BlockCipher<mbedtls_des3_context, mbedtls_des3_init, mbedtls_des3_free,
                mbedtls_des3_set2key_enc, mbedtls_des3_set2key_dec, mbedtls_des3_crypt_ecb>;

bool valid_mode(int mode) { return mode == VORLIX_DES_ENCRYPT || mode == VORLIX_DES_DECRYPT; }

// One block through `Cipher` in the direction `mode` names.
template <class Cipher>
int one_block(const uint8_t* in, const uint8_t* key, uint8_t* out, int mode) {
    if (!valid_mode(mode) || in == nullptr || key == nullptr || out == nullptr) {
        return VORLIX_DES_BAD_MODE;
    }
    Cipher(key, mode == VORLIX_DES_DECRYPT).run(in, out);
    return VORLIX_DES_DONE;
}

}  // namespace

VORLIX_API int des(const uint8_t* in, const uint8_t* key, uint8_t* out, int mode) {
    return one_block<SingleDes>(in, key, out, mode);
}

VORLIX_API int D3des(const uint8_t* in, const uint8_t* key, uint8_t* out, int mode) {
    return one_block<TwoKeyTripleDes>(in, key, out, mode);
}

VORLIX_API int CreateMac(const uint8_t* data, uint8_t length, const uint8_t* initial_value,
                         const uint8_t* key, uint8_t key_length, uint8_t* mac) {
    // Whole blocks only, and at least one: with none there is no data to authenticate.
    if (length == 0 || length % kBlock != 0) return 0;
    if (key_length != kBlock && key_length != 2 * kBlock) return 0;
    if (data == nullptr || initial_value == nullptr || key == nullptr || mac == nullptr) return 0;

    uint8_t block[kBlock];
    for (size_t i = 0; i < kBlock; ++i) block[i] = data[i] ^ initial_value[i];
    SingleDes k1(key, false);
    for (size_t at = kBlock; at < length; at += kBlock) {
        k1.run(block, block);
        for (size_t i = 0; i < kBlock; ++i) block[i] ^= data[at + i];
    }
    if (key_length == kBlock) {
        k1.run(block, block);
    } else {
        TwoKeyTripleDes(key, false).run(block, block);
    }
    std::memcpy(mac, block, kBlock);
    mbedtls_platform_zeroize(block, sizeof block);
    return 1;
}

VORLIX_API int aes_setkey_enc(VorlixAesContext* context, const uint8_t* key, uint32_t key_bits) {
    return mbedtls_aes_setkey_enc(reinterpret_cast<mbedtls_aes_context*>(context), key, key_bits);
}

VORLIX_API int aes_crypt_ctr(VorlixAesContext* context, size_t length, size_t* offset,
                             uint8_t nonce_counter[16], uint8_t stream_block[16],
                             const uint8_t* input, uint8_t* output) {
    return mbedtls_aes_crypt_ctr(reinterpret_cast<mbedtls_aes_context*>(context), length, offset,
                                 nonce_counter, stream_block, input, output);
}
