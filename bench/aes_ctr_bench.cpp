// AES-CTR throughput through the exports. Kept apart from the CRC benchmarks: zlib's header
// declares its own crc32, which the library's public header also declares.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "vorlix/crypto.h"

namespace {

void BM_AesCtr(benchmark::State& state) {
    const auto key_bits = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> in(1 << 20, 0x5C), out(in.size());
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

}  // namespace

BENCHMARK(BM_AesCtr)->ArgName("key_bits")->Arg(128)->Arg(256);
