// SPDX-License-Identifier: MIT
/* SampleQuotient (divide.h) on eight 32-bit lanes at once, for the AVX2 kernels that
   divide a row by it: the horizontal pass's division (horizontal_avx2.cpp) and the rows
   handed out (vertical_avx2.cpp). */
#ifndef SCANFX_SCALING_DIVIDE_AVX2_H
#define SCANFX_SCALING_DIVIDE_AVX2_H

#include <immintrin.h>
#include <stdint.h>

#include "scaling/divide.h"

/* The even lanes' and the odd lanes' 64-bit products with the magic, their high halves
   put back in their lanes and shifted: the quotients of the eight sums, those of
   SampleQuotient's operator bit for bit. */
class SampleQuotientsAvx2 {
  public:
    [[gnu::target("avx2")]] explicit SampleQuotientsAvx2(const SampleQuotient& quotient)
        : magic_(_mm256_set1_epi32(static_cast<int32_t>(quotient.Magic()))),
          shift_(_mm_cvtsi32_si128(quotient.Shift())) {}
    [[gnu::target("avx2"), gnu::always_inline]] __m256i operator()(__m256i sums) const {
        const __m256i even = _mm256_mul_epu32(sums, magic_);
        const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(sums, 32), magic_);
        const __m256i high = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
        return _mm256_srl_epi32(high, shift_);
    }

  private:
    __m256i magic_;
    __m128i shift_;
};

#endif
