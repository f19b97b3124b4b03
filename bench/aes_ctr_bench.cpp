// Cipher throughput through the exports, each beside Mbed TLS doing the same work directly. Kept
// apart from the CRC benchmarks: zlib's header declares its own crc32, which the library's public
// header also declares.
#include <benchmark/benchmark.h>
#include <mbedtls/aes.h>
#include <mbedtls/des.h>

#include <array>
#include <vector>

#include "vorlix/crypto.h"

namespace {

// Times library calls in pairs with Mbed TLS functions that do equivalent work on the same key and
// data. Buffers are made before the timed loop, and so is the AES key schedule, while the DES and
// MAC benchmarks rebuild theirs in every iteration. After the loop each function reports the bytes
// it handled, which the framework turns into a bytes-per-second figure. The two sides of a pair
// must keep the same sizes and the same work inside the loop, or their ratio loses its meaning.
void BM_AesCtr(benchmark::State& state) {
    const auto key_bits = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> in(1 << 20, 0x5C), out(in.size());
    // Room for the longest key, 256 bits; a 128-bit key needs only 16 of these bytes.
    std::array<uint8_t, 32> key{};
    VorlixAesContext context;
    aes_setkey_enc(&context, key.data(), key_bits);
    std::array<uint8_t, 16> nonce{}, block{};
    size_t offset = 0;
    for (auto _ : state) {
        aes_crypt_ctr(&context, in.size(), &offset, nonce.data(), block.data(), in.data(),
                      out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_AesCtrMbedTls(benchmark::State& state) {
    const auto key_bits = static_cast<unsigned>(state.range(0));
    std::vector<uint8_t> in(1 << 20, 0x5C), out(in.size());
    std::array<uint8_t, 32> key{};
    mbedtls_aes_context context;
    mbedtls_aes_init(&context);
    mbedtls_aes_setkey_enc(&context, key.data(), key_bits);
    std::array<uint8_t, 16> nonce{}, block{};
    // The offset, counter and key stream block carry over between iterations. As 1 MiB is a whole
    // number of 16-byte blocks (65536), the offset is back at 0 after each call and no call starts
    // in the middle of a block.
    size_t offset = 0;
    for (auto _ : state) {
        mbedtls_aes_crypt_ctr(&context, in.size(), &offset, nonce.data(), block.data(), in.data(),
                              out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Reached only once the loop has ended and the timer has stopped, so the cleanup is not
    // measured.
    mbedtls_aes_free(&context);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// Two 8-byte halves, K1 then K2. The single DES setup in Mbed TLS reads only the first half, the
// two-key triple DES setup reads both.
constexpr std::array<uint8_t, 16> kDesKey{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                          0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

// One block per call, key schedule included: that is what a call of the export does.
void BM_Des(benchmark::State& state) {
    // Encrypted in place, so each iteration takes the previous result as its input and the calls
    // cannot overlap.
    std::array<uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        des(block.data(), kDesKey.data(), block.data(), VORLIX_DES_ENCRYPT);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

void BM_DesMbedTls(benchmark::State& state) {
    std::array<uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
    mbedtls_des_context context;
    mbedtls_des_init(&context);
    for (auto _ : state) {
        // Kept inside the loop because the other side takes the raw key on every call; moved out,
        // this would time the block cipher alone.
        mbedtls_des_setkey_enc(&context, kDesKey.data());
        mbedtls_des_crypt_ecb(&context, block.data(), block.data());
        benchmark::DoNotOptimize(block.data());
    }
    mbedtls_des_free(&context);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

void BM_D3des(benchmark::State& state) {
    std::array<uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        D3des(block.data(), kDesKey.data(), block.data(), VORLIX_DES_ENCRYPT);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

void BM_D3desMbedTls(benchmark::State& state) {
    std::array<uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
    mbedtls_des3_context context;
    mbedtls_des3_init(&context);
    for (auto _ : state) {
        // Derives three schedules from the 16 bytes: encrypt with K1, decrypt with K2, encrypt
        // with K1 again.
        mbedtls_des3_set2key_enc(&context, kDesKey.data());
        mbedtls_des3_crypt_ecb(&context, block.data(), block.data());
        benchmark::DoNotOptimize(block.data());
    }
    mbedtls_des3_free(&context);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

// The retail MAC over the longest data the export takes.
void BM_RetailMac(benchmark::State& state) {
    // 248 bytes are 31 whole DES blocks. The next multiple of 8, 256, would not fit the uint8_t
    // length passed below.
    std::vector<uint8_t> data(248, 0x3C);
    std::array<uint8_t, 8> iv{}, mac{};
    for (auto _ : state) {
        CreateMac(data.data(), static_cast<uint8_t>(data.size()), iv.data(), kDesKey.data(), 16,
                  mac.data());
        benchmark::DoNotOptimize(mac.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// The same MAC from Mbed TLS: single-DES CBC under K1, then the last block through D(K2), E(K1).
void BM_RetailMacMbedTls(benchmark::State& state) {
    std::vector<uint8_t> data(248, 0x3C), scratch(data.size());
    for (auto _ : state) {
        mbedtls_des_context k1, k2;
        mbedtls_des_init(&k1);
        mbedtls_des_init(&k2);
        mbedtls_des_setkey_enc(&k1, kDesKey.data());
        mbedtls_des_setkey_dec(&k2, kDesKey.data() + 8);
        // Must start from zero in every round, since the CBC call overwrites it.
        std::array<uint8_t, 8> iv{};
        // Mbed TLS leaves the last ciphertext block in iv, here the 31st, so the MAC goes on from
        // there and scratch is never read.
        mbedtls_des_crypt_cbc(&k1, MBEDTLS_DES_ENCRYPT, data.size(), iv.data(), data.data(),
                              scratch.data());
        mbedtls_des_crypt_ecb(&k2, iv.data(), iv.data());
        mbedtls_des_crypt_ecb(&k1, iv.data(), iv.data());
        benchmark::DoNotOptimize(iv.data());
        mbedtls_des_free(&k1);
        mbedtls_des_free(&k2);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

}  // namespace

// ArgName puts the argument into the reported name, as in "BM_AesCtr/key_bits:128". RatioReporter
// looks results up by that exact text, so a change here must be made there too.
BENCHMARK(BM_AesCtr)->ArgName("key_bits")->Arg(128)->Arg(256);
BENCHMARK(BM_AesCtrMbedTls)->ArgName("key_bits")->Arg(128)->Arg(256);
BENCHMARK(BM_Des);
BENCHMARK(BM_DesMbedTls);
BENCHMARK(BM_D3des);
BENCHMARK(BM_D3desMbedTls);
BENCHMARK(BM_RetailMac);
BENCHMARK(BM_RetailMacMbedTls);
