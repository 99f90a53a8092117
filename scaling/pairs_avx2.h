// SPDX-License-Identifier: MIT
/* Pairs of 16-bit samples halved in AVX2 lanes, for the kernels that halve an axis:
   the horizontal halving that divides (horizontal_avx2.cpp) and the halving of both
   axes (halve_both_avx2.cpp). */
#ifndef SCANFX_SCALING_PAIRS_AVX2_H
#define SCANFX_SCALING_PAIRS_AVX2_H

#include <immintrin.h>
#include <stdint.h>

/* A pair of 16-bit samples sits in one 32-bit lane (a, b << 16), where their sum, at
   most 17 bits, is made and halved, truncated. */
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i HalvedPairs(__m256i pairs) {
    const __m256i sums =
        _mm256_add_epi32(_mm256_and_si256(pairs, _mm256_set1_epi32(0xFFFF)), _mm256_srli_epi32(pairs, 16));
    return _mm256_srli_epi32(sums, 1);
}

/* The halved pairs of two 48-bit destination pixels from the 24 source bytes at bytes,
   32 of which are read: each pixel's 12 bytes move into a 128-bit lane of their own,
   where a shuffle pairs each sample with its partner three samples on. Lanes 0 to 2 of
   each half hold a pixel's three samples. */
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i HalvedPairs48x2(const uint8_t* bytes) {
    const __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i spread = _mm256_permutevar8x32_epi32(window, _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5));
    const __m256i control = _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1, //
                                             0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1);
    return HalvedPairs(_mm256_shuffle_epi8(spread, control));
}

#endif
