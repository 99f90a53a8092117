// SPDX-License-Identifier: MIT
/* The AVX2 level's horizontal pass: the vector kernels ("bulks") of the enlargement
   by blocks, the taps of three-sample pixels (of 24-bit ones in 16-bit lanes) and of
   one-sample pixels with up to four taps (of 8-bit ones in 16-bit lanes, from their
   pairs of weights), the long spans of three-sample pixels and the halvings; each
   runs with its plain template on what it leaves of a row (avx2_rows.h). Every other
   job of the table is its plain template compiled for AVX2. */
#include <immintrin.h>
#include <stddef.h>
#include <string.h>

#include "scaling/avx2_rows.h"
#include "scaling/divide_avx2.h"
#include "scaling/pairs_avx2.h"

namespace {

/* ---- Enlargement by blocks ---- */

/* An enlargement's leading blocks of eight destination samples, each from two 16-byte
   windows of the row: a byte shuffle places each lane's earlier and later samples,
   zero-extended, in 32-bit lanes. A lane's two weights add up to 65536, so its sum
   e * (65536 - w) + l * w is, modulo 2^32 as the taps kernel's, e * 65536 + (l - e) * w:
   one multiply. With kShift the enlarged axis's divisor 65536 is applied at once; with
   kNarrow too, each quotient, at most 255 at 8 and 24 bits, is stored in 16 bits. The
   blocks end on a pixel boundary: returns the destination pixels done. */
template <class D, bool kShift, bool kNarrow>
[[gnu::target("avx2"), gnu::always_inline]] inline int32_t EnlargeBlocksAvx2(const ResampleContext* context,
                                                                             void* destination, const uint8_t* source) {
    const int32_t* block = context->plan.xBlocks;
    const int32_t count = context->plan.xBlockCount;
    const int32_t later = context->plan.xBlockShift;
    for (int32_t b = 0; b < count; ++b, block += kBlockInts) {
        const __m256i control = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 1));
        const __m256i laterWeights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 9));
        const uint8_t* window = source + block[0];
        const __m128i earlierBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
        const __m128i laterBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + later));
        const __m256i earlier = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(earlierBytes), control);
        const __m256i next = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(laterBytes), control);
        __m256i sum = _mm256_add_epi32(_mm256_slli_epi32(earlier, 16),
                                       _mm256_mullo_epi32(_mm256_sub_epi32(next, earlier), laterWeights));
        if constexpr (kShift) sum = _mm256_srli_epi32(sum, 16);
        if constexpr (kNarrow) {
            const __m128i lanes = _mm_packus_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
            uint16_t* out = static_cast<uint16_t*>(destination) + 8 * static_cast<ptrdiff_t>(b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lanes);
        } else {
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(static_cast<uint32_t*>(destination) + 8 * static_cast<ptrdiff_t>(b)), sum);
        }
    }
    return 8 * count / D::kSamplesPerPixel;
}

template <class D, bool kShift> struct HorizontalBlocksAvx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(const ResampleContext* context,
                                                                   uint32_t* destination, const uint8_t* source) {
        return EnlargeBlocksAvx2<D, kShift, false>(context, destination, source);
    }
};
template <class D> struct HorizontalBlocksNarrowAvx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(const ResampleContext* context,
                                                                   uint16_t* destination, const uint8_t* source) {
        return EnlargeBlocksAvx2<D, true, true>(context, destination, source);
    }
};

/* ---- Taps ---- */

/* Samples of S come from a source row, which the taps kernels ask for ahead of their
   loads (PrefetchSource); 32-bit ones are column sums, in the cache already. */
template <class S> constexpr bool kSourceRow = sizeof(S) < 4;

/* Four samples from sample index at on, zero-extended into 32-bit lanes. */
template <class S> [[gnu::target("avx2"), gnu::always_inline]] inline __m128i LoadFour(const uint8_t* row, int32_t at) {
    const uint8_t* bytes = row + static_cast<ptrdiff_t>(at) * static_cast<ptrdiff_t>(sizeof(S));
    if constexpr (sizeof(S) == 1) {
        int32_t word;
        memcpy(&word, bytes, 4);
        return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(word));
    } else if constexpr (sizeof(S) == 2) {
        return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
    } else {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    }
}

/* Fixed taps on three-sample pixels, two destination pixels at a time: each half of a
   vector holds one pixel's three samples (and a fourth lane that the next pixel's
   store overwrites), and each tap adds its source pixel times its weight. The same
   products as TapRow's, added in the same order. The vectors stop before the last
   destination pixel (whose fourth lane would pass the row) and before any pixel whose
   last tap is the row's last source pixel (whose fourth sample would). */
template <class D, int32_t kTaps> struct HorizontalPixelTapsAvx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(const ResampleContext* context,
                                                                   uint32_t* destination, const uint8_t* source) {
        using S = typename D::Sample;
        static_assert(D::kSamplesPerPixel == 3, "pixels of three samples");
        constexpr int32_t runLength = kTaps + 1;
        const int32_t* taps = context->plan.xTaps;
        int32_t end = context->dstWidth - 1;
        while (end > 0 && taps[static_cast<ptrdiff_t>(end - 1) * runLength] + kTaps > context->srcWidth - 1) --end;
        int32_t i = 0;
        for (; i + 1 < end; i += 2) {
            const int32_t* run = taps + static_cast<ptrdiff_t>(i) * runLength;
            const int32_t* next = run + runLength;
            if constexpr (kSourceRow<S>) PrefetchSource(source + 3 * sizeof(S) * static_cast<size_t>(run[0]));
            __m256i sum = _mm256_setzero_si256();
            for (int32_t t = 0; t < kTaps; ++t) {
                const __m256i samples =
                    _mm256_set_m128i(LoadFour<S>(source, 3 * (next[0] + t)), LoadFour<S>(source, 3 * (run[0] + t)));
                const __m256i weights = _mm256_set_m128i(_mm_set1_epi32(next[1 + t]), _mm_set1_epi32(run[1 + t]));
                sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(samples, weights));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 3 * static_cast<ptrdiff_t>(i)),
                             _mm256_castsi256_si128(sum));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 3 * static_cast<ptrdiff_t>(i) + 3),
                             _mm256_extracti128_si256(sum, 1));
        }
        return i;
    }
};

/* Fixed taps, at most four, on 24-bit pixels of a reduction, two destination pixels at
   a time in 16-bit lanes: a pixel's four source pixels are the 12 bytes from its first,
   which one 16-byte window holds. A byte shuffle pairs each sample with the same sample
   of the next source pixel, zero-extended into the two halves of a 32-bit lane (taps
   0 and 1 in one vector, 2 and 3 in another), and a multiply-add with the weights'
   pairs sums each pair. A sample is at most 255 and a reduction's weight at most
   dstWidth, taken only up to kMaxPairedWidth so that the weights are signed 16-bit
   values; every product and sum is then exact and positive, the same integers as
   TapRow's. Weights past kTaps are masked to 0. Each half's fourth lane is 0,
   overwritten by the next pixel's store; the vectors stop before the last destination
   pixel and before any pixel whose window or weights would pass the row or the
   table. */
template <int32_t kTaps> struct HorizontalPixelTaps24Avx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(const ResampleContext* context,
                                                                   uint32_t* destination, const uint8_t* source) {
        static_assert(kTaps <= 4, "four source pixels in a window");
        constexpr int32_t runLength = kTaps + 1;
        if (context->dstWidth >= context->srcWidth || context->dstWidth > kMaxPairedWidth) return 0;
        const int32_t* taps = context->plan.xTaps;
        const int64_t rowBytes = 3 * int64_t{context->srcWidth};
        const int64_t tableInts = int64_t{context->dstWidth} * runLength;
        int32_t end = context->dstWidth - 1;
        while (end > 0 && (3 * int64_t{taps[static_cast<ptrdiff_t>(end - 1) * runLength]} + 16 > rowBytes ||
                           int64_t{end - 1} * runLength + 5 > tableInts))
            --end;
        const __m256i used = _mm256_cmpgt_epi32(_mm256_set1_epi32(kTaps), _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3));
        const __m256i firstPairs = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1, //
                                                    0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
        const __m256i secondPairs = _mm256_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1, //
                                                     6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
        int32_t i = 0;
        for (; i + 1 < end; i += 2) {
            const int32_t* run = taps + static_cast<ptrdiff_t>(i) * runLength;
            const int32_t* next = run + runLength;
            const uint8_t* first = source + 3 * static_cast<ptrdiff_t>(run[0]);
            const uint8_t* second = source + 3 * static_cast<ptrdiff_t>(next[0]);
            PrefetchSource(first);
            const __m256i window = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(second)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(first)));
            const __m256i weights =
                _mm256_and_si256(_mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(next + 1)),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + 1))),
                                 used);
            // Each half: w0 w1 w2 w3 twice as 16-bit values; (w0, w1) and (w2, w3) spread.
            const __m256i narrow = _mm256_packs_epi32(weights, weights);
            const __m256i sum = _mm256_add_epi32(
                _mm256_madd_epi16(_mm256_shuffle_epi8(window, firstPairs), _mm256_shuffle_epi32(narrow, 0x00)),
                _mm256_madd_epi16(_mm256_shuffle_epi8(window, secondPairs), _mm256_shuffle_epi32(narrow, 0x55)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 3 * static_cast<ptrdiff_t>(i)),
                             _mm256_castsi256_si128(sum));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 3 * static_cast<ptrdiff_t>(i) + 3),
                             _mm256_extracti128_si256(sum, 1));
        }
        return i;
    }
};

/* The four products of the destination sample whose run is at run: its four source
   samples from its first times its weights, those not used masked to 0. */
template <class S>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i FourProducts(const int32_t* run, const uint8_t* source,
                                                                        __m128i used) {
    const __m128i weights = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run + 1)), used);
    return _mm_mullo_epi32(LoadFour<S>(source, run[0]), weights);
}

/* Fixed taps, at most four, on one-sample pixels, eight destination samples at a
   time: each destination sample's four source samples from its first, times its
   weights (those past kTaps masked to 0), in a 128-bit lane quarter; two horizontal
   adds sum each quarter, and samples i to i + 3 and i + 4 to i + 7 sit in the two
   halves so that the sums come out in order. Modulo 2^32, the same sums as TapRow's.
   The vectors stop before the samples whose four reads would pass the row. */
template <class D, int32_t kTaps> struct HorizontalSampleTapsAvx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(const ResampleContext* context,
                                                                   uint32_t* destination, const uint8_t* source) {
        using S = typename D::Sample;
        static_assert(D::kSamplesPerPixel == 1 && kTaps <= 4, "one sample per pixel, four taps at most");
        constexpr int32_t runLength = kTaps + 1;
        const int32_t* taps = context->plan.xTaps;
        // A run's four weights read past it when kTaps < 4; the table must hold them too.
        const int64_t tableInts = int64_t{context->dstWidth} * runLength;
        int32_t end = context->dstWidth;
        while (end > 0 && (taps[static_cast<ptrdiff_t>(end - 1) * runLength] + 4 > context->srcWidth ||
                           int64_t{end - 1} * runLength + 5 > tableInts))
            --end;
        const __m128i used = _mm_cmpgt_epi32(_mm_set1_epi32(kTaps), _mm_setr_epi32(0, 1, 2, 3));
        int32_t i = 0;
        for (; i + 8 <= end; i += 8) {
            __m256i quarter[4];
            if constexpr (kSourceRow<S>) {
                PrefetchSource(source + sizeof(S) * static_cast<size_t>(taps[static_cast<ptrdiff_t>(i) * runLength]));
            }
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t* run = taps + static_cast<ptrdiff_t>(i + k) * runLength;
                quarter[k] = _mm256_set_m128i(FourProducts<S>(run + 4 * runLength, source, used),
                                              FourProducts<S>(run, source, used));
            }
            const __m256i sums =
                _mm256_hadd_epi32(_mm256_hadd_epi32(quarter[0], quarter[1]), _mm256_hadd_epi32(quarter[2], quarter[3]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), sums);
        }
        return i;
    }
};

/* Fixed taps, at most four, on 8-bit samples of a reduction with its taps by groups
   (plan.xTapPairs), eight destination samples at a time in 16-bit lanes: the two
   16-byte windows of a group, one in each half of a vector, a byte shuffle that puts
   each sample's taps in its place, zero-extended into 16-bit lanes by unpacking (taps
   0 and 1 from the low bytes, 2 and 3 from the high ones), and a multiply-add with the
   group's weight pairs on each. A sample is at most 255 and a weight at most
   kMaxPairedWidth, so every product and sum is exact and positive: the same integers
   as TapRow's. Without pairs (a wider row) the 32-bit kernel does the row; the groups
   stop at the last that holds (plan.xTapGroupCount). */
template <int32_t kTaps> struct HorizontalSampleTapPairsAvx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(const ResampleContext* context,
                                                                   uint32_t* destination, const uint8_t* source) {
        static_assert(kTaps <= 4, "four source samples a lane");
        const uint32_t* pairs = context->plan.xTapPairs;
        if (pairs == nullptr) return HorizontalSampleTapsAvx2<Depth8, kTaps>::Run(context, destination, source);
        const int32_t groups = context->plan.xTapGroupCount;
        const __m256i zero = _mm256_setzero_si256();
        for (int32_t g = 0; g < groups; ++g) {
            const uint32_t* group = pairs + static_cast<ptrdiff_t>(g) * kTapGroupInts;
            PrefetchSource(source + group[0]);
            const __m256i window = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + group[0]))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + group[1])), 1);
            const __m256i bytes =
                _mm256_shuffle_epi8(window, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group + 2)));
            const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group + 10));
            const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group + 18));
            const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi8(bytes, zero), low),
                                                 _mm256_madd_epi16(_mm256_unpackhi_epi8(bytes, zero), high));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 8 * static_cast<ptrdiff_t>(g)), sum);
        }
        return 8 * groups;
    }
};

/* ---- Long spans ---- */

/* A reduction with long spans on three-sample pixels: a span's whole pixels are summed
   four samples at a time (three of a pixel and one more that no lane keeps), then
   weighed with its first and last pixels, as SpanSum does; the fourth lane of each
   pixel's store is overwritten by the next pixel's. Reading four samples from a pixel
   needs a pixel after it, so the vectors stop at the first span whose last weight
   falls on the row's last pixel or past it, and before the last span: the spans' ends
   only grow along the row, so every span after that one would too. */
template <class D> struct HorizontalPixelSpansAvx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(const ResampleContext* context,
                                                                   uint32_t* destination, const uint8_t* source) {
        using S = typename D::Sample;
        static_assert(D::kSamplesPerPixel == 3, "pixels of three samples");
        const ReduceSpan* spans = ReduceSpans(context->xWeights);
        const __m128i wholeWeight = _mm_set1_epi32(context->dstWidth);
        const int32_t lastSource = context->srcWidth - 1;
        const int32_t last = context->dstWidth - 1;
        int32_t i = 0;
        for (; i < last; ++i) {
            const ReduceSpan& span = spans[i];
            const int32_t end = span.firstSource + span.wholeCount + 1;
            if (end >= lastSource) break;
            __m128i whole = _mm_setzero_si128();
            for (int32_t p = span.firstSource + 1; p < end; ++p)
                whole = _mm_add_epi32(whole, LoadFour<S>(source, 3 * p));
            __m128i sum = _mm_mullo_epi32(_mm_set1_epi32(span.firstWeight), LoadFour<S>(source, 3 * span.firstSource));
            sum = _mm_add_epi32(sum, _mm_mullo_epi32(wholeWeight, whole));
            sum = _mm_add_epi32(sum, _mm_mullo_epi32(_mm_set1_epi32(span.lastWeight), LoadFour<S>(source, 3 * end)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 3 * static_cast<ptrdiff_t>(i)), sum);
        }
        return i;
    }
};

/* ---- Halving ---- */

/* A reduction to exactly half at 24 bits, four destination pixels (twelve samples)
   from 24 source bytes at a time: each group of four destination samples takes its
   first pixels' bytes from one 16-byte window and their partners' from the window
   three bytes on, a byte shuffle zero-extends them into 32-bit lanes, and the pair's
   sum is multiplied by a weight and shifted right: by weight n and no shift as in
   HalveRow, or with kDivided by weight 1 and a shift by 1 as in HalveDividedRow. The
   groups stop where their windows would pass the row. */
template <bool kDivided> struct HorizontalHalve24Avx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(const ResampleContext* context,
                                                                   uint32_t* destination, const uint8_t* source) {
        // Destination samples 4r to 4r + 3 of a group lie at these bytes of the group's
        // source from the window at 6 * (4r / 3); -1 (top bit set) writes a zero byte.
        const __m128i controls[3] = {
            _mm_setr_epi8(0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 6, -1, -1, -1),
            _mm_setr_epi8(1, -1, -1, -1, 2, -1, -1, -1, 6, -1, -1, -1, 7, -1, -1, -1),
            _mm_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 7, -1, -1, -1, 8, -1, -1, -1),
        };
        constexpr int32_t kWindowAt[3] = {0, 6, 12};
        const uint32_t weight = kDivided ? 1 : static_cast<uint32_t>(context->dstWidth);
        const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(weight));
        const __m128i shiftCount = _mm_cvtsi32_si128(kDivided ? 1 : 0);
        const int64_t rowBytes = 6 * static_cast<int64_t>(context->dstWidth);
        int32_t group = 0;
        // The last window of a group starts 12 bytes in and its partner 3 bytes later.
        for (; 24 * static_cast<int64_t>(group) + 12 + 3 + 16 <= rowBytes; ++group) {
            const uint8_t* bytes = source + 24 * static_cast<ptrdiff_t>(group);
            uint32_t* out = destination + 12 * static_cast<ptrdiff_t>(group);
            for (int32_t r = 0; r < 3; ++r) {
                const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + kWindowAt[r]));
                const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + kWindowAt[r] + 3));
                const __m128i pair =
                    _mm_add_epi32(_mm_shuffle_epi8(first, controls[r]), _mm_shuffle_epi8(second, controls[r]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * r),
                                 _mm_srl_epi32(_mm_mullo_epi32(pair, weights), shiftCount));
            }
        }
        return 4 * group;
    }
};

/* A 16-bit row halved and divided by its own divisor, as HalveDividedRow: the pairs'
   sums halved in 32-bit lanes, eight destination samples from 32 bytes. */
struct HorizontalHalveDivided16Avx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(const ResampleContext* context,
                                                                   uint32_t* destination, const uint8_t* source) {
        const int32_t n = context->dstWidth;
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 4 * i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), HalvedPairs(pairs));
        }
        return i;
    }
};

/* The same at 48 bits, two destination pixels from 24 bytes (32 read, their fourth
   lanes overwritten by the next pixel's store); the vectors stop before the pixels
   whose reads or spare lane would pass the row. */
struct HorizontalHalveDivided48Avx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(const ResampleContext* context,
                                                                   uint32_t* destination, const uint8_t* source) {
        const int32_t n = context->dstWidth;
        int32_t i = 0;
        for (; i + 3 <= n; i += 2) {
            const __m256i halves = HalvedPairs48x2(source + 12 * static_cast<ptrdiff_t>(i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 3 * i), _mm256_castsi256_si128(halves));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 3 * i + 3), _mm256_extracti128_si256(halves, 1));
        }
        return i;
    }
};

/* ---- Division ---- */

/* A row of sums of samples divided by xDivisor in SampleQuotient's form, eight sums at
   a time, the rest by the plain template. */
[[gnu::target("avx2")]] void DivideSampleSumsAvx2(const ResampleContext* context, uint32_t* row) {
    const SampleQuotientsAvx2 quotients(SampleQuotient::For(context->xDivisor));
    const int32_t count = context->samplesPerRow;
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i* at = reinterpret_cast<__m256i*>(row + i);
        _mm256_storeu_si256(at, quotients(_mm256_loadu_si256(at)));
    }
    DivideRow<SampleQuotient>(context, row, i);
}

/* ---- The plain templates compiled for AVX2 ---- */

template <class Q> [[gnu::target("avx2")]] void DivideSamplesAvx2(const ResampleContext* context, uint32_t* row) {
    DivideRow<Q>(context, row, 0);
}

[[gnu::target("avx2")]] void NarrowAvx2(const ResampleContext* context, uint16_t* destination, uint32_t* scratch,
                                        const uint8_t* source) {
    NarrowThroughScratch(context, destination, scratch, source);
}

/* ---- The table ---- */

/* Taps on 24-bit pixels (up to four in 16-bit lanes), on pixels of three samples, of one
   sample with up to four taps, and the rest. */
template <class D, int32_t kTaps> constexpr HorizontalKernel TapsAvx2() {
    if constexpr (D::kSamplesPerPixel == 3 && sizeof(typename D::Sample) == 1 && kTaps <= 4) {
        return &HorizontalRowAvx2<HorizontalPixelTaps24Avx2<kTaps>, TapsTail<D, kTaps>>;
    } else if constexpr (D::kSamplesPerPixel == 3) {
        return &HorizontalRowAvx2<HorizontalPixelTapsAvx2<D, kTaps>, TapsTail<D, kTaps>>;
    } else if constexpr (sizeof(typename D::Sample) == 1 && kTaps <= 4) {
        return &HorizontalRowAvx2<HorizontalSampleTapPairsAvx2<kTaps>, TapsTail<D, kTaps>>;
    } else if constexpr (kTaps <= 4) {
        return &HorizontalRowAvx2<HorizontalSampleTapsAvx2<D, kTaps>, TapsTail<D, kTaps>>;
    } else {
        return &HorizontalRowAvx2<NoBulk, TapsTail<D, kTaps>>;
    }
}

template <class D, int32_t kTaps = kMaxTaps> constexpr void OfferTaps(HorizontalKernel (&taps)[kMaxTaps]) {
    taps[kTaps - 1] = TapsAvx2<D, kTaps>();
    if constexpr (kTaps > 1) OfferTaps<D, kTaps - 1>(taps);
}

template <class D> constexpr HorizontalKernel SpansAvx2() {
    if constexpr (D::kSamplesPerPixel == 3) {
        return &HorizontalRowAvx2<HorizontalPixelSpansAvx2<D>, SpansTail<D>>;
    } else {
        return &HorizontalRowAvx2<NoBulk, SpansTail<D>>;
    }
}

template <class D> constexpr void OfferDepth(HorizontalKernels& k) {
    constexpr int32_t d = DepthIndex(D::kBitsPerPixel);
    k.widen[d] = &HorizontalRowAvx2<NoBulk, WidenTail<D>>;
    OfferTaps<D>(k.taps[d]);
    k.blocks[d] = &HorizontalRowAvx2<HorizontalBlocksAvx2<D, false>, TapsTail<D, 2>>;
    k.blocksShifted[d] = &HorizontalRowAvx2<HorizontalBlocksAvx2<D, true>, TapsShiftedTail<D>>;
    k.spans[d] = SpansAvx2<D>();
    k.halve[d] = &HorizontalRowAvx2<NoBulk, HalveTail<D>>;
    k.halveDivided[d] = &HorizontalRowAvx2<NoBulk, HalveDividedTail<D>>;
}

constexpr HorizontalKernels Avx2HorizontalKernels() {
    HorizontalKernels k = {};
    OfferDepth<Depth8>(k);
    OfferDepth<Depth16>(k);
    OfferDepth<Depth24>(k);
    OfferDepth<Depth48>(k);
    constexpr int32_t d16 = DepthIndex(16), d24 = DepthIndex(24), d48 = DepthIndex(48);
    k.halve[d24] = &HorizontalRowAvx2<HorizontalHalve24Avx2<false>, HalveTail<Depth24>>;
    k.halveDivided[d24] = &HorizontalRowAvx2<HorizontalHalve24Avx2<true>, HalveDividedTail<Depth24>>;
    k.halveDivided[d16] = &HorizontalRowAvx2<HorizontalHalveDivided16Avx2, HalveDividedTail<Depth16>>;
    k.halveDivided[d48] = &HorizontalRowAvx2<HorizontalHalveDivided48Avx2, HalveDividedTail<Depth48>>;
    OfferTaps<SummedDepth<Depth8>>(k.sumTaps[0]);
    OfferTaps<SummedDepth<Depth24>>(k.sumTaps[1]);
    k.sumSpans[0] = SpansAvx2<SummedDepth<Depth8>>();
    k.sumSpans[1] = SpansAvx2<SummedDepth<Depth24>>();
    k.divide[kQuotientShift] = &DivideSamplesAvx2<ShiftQuotient>;
    k.divide[kQuotientSample] = &DivideSampleSumsAvx2;
    k.divide[kQuotientFixed] = &DivideSamplesAvx2<FixedQuotient>;
    k.narrow = &NarrowAvx2;
    k.narrowBlocks[0] = &NarrowRowAvx2<Depth8, HorizontalBlocksNarrowAvx2<Depth8>>;
    k.narrowBlocks[1] = &NarrowRowAvx2<Depth24, HorizontalBlocksNarrowAvx2<Depth24>>;
    return k;
}

} // namespace

constinit const HorizontalKernels kHorizontalAvx2 = Avx2HorizontalKernels();
