// Carry-less multiplication folding, the building block of the CRC kernels (the method of Intel's
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ"). x86-64 with GCC or Clang only;
// callers check have_clmul() before taking these paths.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define VORLIX_CLMUL 1
#define VORLIX_CLMUL_TARGET __attribute__((target("pclmul,ssse3,sse2")))

namespace vorlix::clmul {

VORLIX_CLMUL_TARGET inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Moves a lane on by the distance the pair of constants k stands for and adds the data found
// there: the low half times k's low half plus the high half times k's high half.
VORLIX_CLMUL_TARGET inline __m128i fold(__m128i lane, __m128i k, __m128i next) {
    __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Folds `length` bytes (a multiple of 16, at least 64) into one lane: four lanes 64 bytes at a
// time with the constants `by512`, then into one with `by128`, which also takes in the rest.
// `Load` reads 16 bytes as the polynomial order of the CRC wants them; `initial` (the register,
// placed where the CRC adds it) is added to the first lane.
template <__m128i (*Load)(const uint8_t*)>
VORLIX_CLMUL_TARGET inline __m128i fold_to_one_lane(const uint8_t* data, size_t length,
                                                    __m128i initial, __m128i by512, __m128i by128) {
    __m128i x1 = _mm_xor_si128(Load(data), initial);
    __m128i x2 = Load(data + 16);
    __m128i x3 = Load(data + 32);
    __m128i x4 = Load(data + 48);
    data += 64;
    length -= 64;
    for (; length >= 64; data += 64, length -= 64) {
        x1 = fold(x1, by512, Load(data));
        x2 = fold(x2, by512, Load(data + 16));
        x3 = fold(x3, by512, Load(data + 32));
        x4 = fold(x4, by512, Load(data + 48));
    }
    x1 = fold(x1, by128, x2);
    x1 = fold(x1, by128, x3);
    x1 = fold(x1, by128, x4);
    for (; length >= 16; data += 16, length -= 16) x1 = fold(x1, by128, Load(data));
    return x1;
}

inline bool have_clmul() {
    static const bool available = __builtin_cpu_supports("pclmul") &&
                                  __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse2");
    return available;
}

}  // namespace vorlix::clmul

#endif
