// SPDX-License-Identifier: MIT
/* The AVX2 level's vertical pass: the vector kernel that blends two narrow rows of a
   vertical enlargement, sixteen samples at a time, with its plain template on the
   rest of the row (avx2_rows.h); and the plain templates of the reductions' weighing
   and of the rows handed out, compiled for AVX2. */
#include <immintrin.h>
#include <stddef.h>

#include "scaling/avx2_rows.h"
#include "scaling/divide_avx2.h"

namespace {

/* Sixteen lanes of BlendNarrowRows's sum e + floor((l - e) * later / 65536): the signed
   high multiply takes later as later - 65536 when it is 32768 or more, and the
   difference times 65536 is then added back as one difference. */
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i
BlendNarrow16(const uint16_t* earlierRow, const uint16_t* laterRow, __m256i weight, __m256i carry) {
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(earlierRow));
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(laterRow));
    const __m256i difference = _mm256_sub_epi16(l, e);
    const __m256i high = _mm256_mulhi_epi16(difference, weight);
    return _mm256_add_epi16(_mm256_add_epi16(e, high), _mm256_and_si256(difference, carry));
}

/* Thirty-two samples at a time; returns the samples done. */
struct VerticalBlendAvx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(uint8_t* destination, const BlendInputs& in,
                                                                   int32_t count) {
        const __m256i weight = _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(in.later)));
        const __m256i carry = in.later >= 32768 ? _mm256_set1_epi16(-1) : _mm256_setzero_si256();
        const int32_t groups = count / 32;
        for (int32_t g = 0; g < groups; ++g) {
            const ptrdiff_t at = 32 * static_cast<ptrdiff_t>(g);
            const __m256i low = BlendNarrow16(in.earlierRow + at, in.laterRow + at, weight, carry);
            const __m256i high = BlendNarrow16(in.earlierRow + at + 16, in.laterRow + at + 16, weight, carry);
            // Every lane is a sample, 0 to 255: the pack keeps it; the permutation undoes
            // the pack's interleaving of 128-bit halves.
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + at), bytes);
        }
        return 32 * groups;
    }
};

/* A reduced or equal height's row of sums divided by yDivisor in SampleQuotient's form,
   eight sums at a time, and stored as samples: 32 bytes or 16 16-bit samples a step,
   each quotient a sample, which the packs keep and the permutations put back in order
   after their interleaving of 128-bit halves. The plain template does the rest. */
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Divided(const SampleQuotientsAvx2& quotients,
                                                                   const uint32_t* sums, int32_t at) {
    return quotients(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + at)));
}
template <class S> [[gnu::target("avx2")]] void GetRowStoredSampleAvx2(ResampleContext* context, uint8_t* destination) {
    const SampleQuotientsAvx2 quotients(SampleQuotient::For(context->yDivisor));
    const uint32_t* sums = context->rows[0];
    const int32_t count = context->samplesPerRow;
    int32_t i = 0;
    if constexpr (sizeof(S) == 1) {
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (; i + 32 <= count; i += 32) {
            const __m256i low = _mm256_packus_epi32(Divided(quotients, sums, i), Divided(quotients, sums, i + 8));
            const __m256i high =
                _mm256_packus_epi32(Divided(quotients, sums, i + 16), Divided(quotients, sums, i + 24));
            const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), order);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), bytes);
        }
    } else {
        for (; i + 16 <= count; i += 16) {
            const __m256i samples = _mm256_permute4x64_epi64(
                _mm256_packus_epi32(Divided(quotients, sums, i), Divided(quotients, sums, i + 8)), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 2 * static_cast<ptrdiff_t>(i)), samples);
        }
    }
    StoreRow<S, SampleQuotient>(context, destination, i);
}

/* ---- The plain templates compiled for AVX2 ---- */

[[gnu::target("avx2")]] int32_t PutRowReduceAvx2(ResampleContext* context, const uint8_t* source) {
    return PutRowReduce(context, ResampledRows{context, source});
}

template <class S>
[[gnu::target("avx2")]] int32_t PutRowReduceColumnsAvx2(ResampleContext* context, const uint8_t* source) {
    return PutRowReduce(context, SummedColumns<S>{context, source});
}

template <class S, class Q>
[[gnu::target("avx2")]] void GetRowStoredAvx2(ResampleContext* context, uint8_t* destination) {
    StoreRow<S, Q>(context, destination, 0);
}

template <class S, class Q>
[[gnu::target("avx2")]] void GetRowEnlargedAvx2(ResampleContext* context, uint8_t* destination) {
    StoreEnlargedRow<S, Q>(context, destination);
}

/* ---- The table ---- */

template <class S> constexpr void OfferStores(VerticalKernels& k, int32_t s) {
    k.store[s][kQuotientKeep] = &GetRowStoredAvx2<S, KeepQuotient>;
    k.store[s][kQuotientShift] = &GetRowStoredAvx2<S, ShiftQuotient>;
    k.store[s][kQuotientSample] = &GetRowStoredSampleAvx2<S>;
    k.store[s][kQuotientFixed] = &GetRowStoredAvx2<S, FixedQuotient>;
    k.enlargeStore[s][kQuotientKeep] = &GetRowEnlargedAvx2<S, KeepQuotient>;
    k.enlargeStore[s][kQuotientShift] = &GetRowEnlargedAvx2<S, ShiftQuotient>;
    k.enlargeStore[s][kQuotientSample] = &GetRowEnlargedAvx2<S, SampleQuotient>;
    k.enlargeStore[s][kQuotientFixed] = &GetRowEnlargedAvx2<S, FixedQuotient>;
    k.reduceColumns[s] = &PutRowReduceColumnsAvx2<S>;
}

constexpr VerticalKernels Avx2VerticalKernels() {
    VerticalKernels k = {};
    k.reduce = &PutRowReduceAvx2;
    OfferStores<uint8_t>(k, 0);
    OfferStores<uint16_t>(k, 1);
    k.blend = &GetRowBlendedAvx2<VerticalBlendAvx2>;
    return k;
}

} // namespace

constinit const VerticalKernels kVerticalAvx2 = Avx2VerticalKernels();
