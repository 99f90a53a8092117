/* The horizontal pass: one source row resampled along x into integer sums, then
   divided by the horizontal divisor. Each kernel is one template over the four depths:
   the plain ones, read straight from the weight table, and faster ones that give the
   same integers from tables unpacked when the resampler opens. */
#include "scaling/resample.h"

#include <immintrin.h>
#include <stddef.h>
#include <string.h>

#include "scaling/cpu.h"
#include "scaling/depth.h"
#include "scaling/divide.h"

namespace {

/* Area averaging. Weights are n-ths of a source sample, so a whole source sample
   weighs dstWidth and each destination integer's weights add up to srcWidth. */
template <class D>
[[gnu::always_inline]] inline void ReduceRow(const ResampleContext* context, uint32_t* destination,
                                             const uint8_t* source) {
    using S = typename D::Sample;
    constexpr int32_t ch = D::kSamplesPerPixel;
    const ReduceSpan* spans = ReduceSpans(context->xWeights);
    const uint32_t wholeWeight = static_cast<uint32_t>(context->dstWidth);
    const int32_t last = context->dstWidth - 1;
    for (int32_t i = 0; i <= last; ++i) {
        const ReduceSpan& span = spans[i];
        const int32_t first = ch * span.firstSource;
        for (int32_t k = 0; k < ch; ++k) {
            uint32_t sum = static_cast<uint32_t>(span.firstWeight) * LoadSample<S>(source, first + k);
            for (int32_t j = 1; j <= span.wholeCount; ++j)
                sum += wholeWeight * LoadSample<S>(source, first + ch * j + k);
            // The last span always has lastWeight 0 and its sample would lie at pixel
            // srcWidth, possibly past the row: it adds nothing, so it is not read.
            if (i != last) {
                sum += static_cast<uint32_t>(span.lastWeight) *
                       LoadSample<S>(source, first + ch * (span.wholeCount + 1) + k);
            }
            destination[ch * i + k] = sum;
        }
    }
}

/* Linear interpolation in 16.16 fixed point, walking the stream of groups: group p's
   pairs weigh source pixels p - 1 and p. Group 0's pairs all have earlierWeight 0, and
   the pixel before the row is never read. */
template <class D>
[[gnu::always_inline]] inline void EnlargeRow(const ResampleContext* context, uint32_t* destination,
                                              const uint8_t* source) {
    using S = typename D::Sample;
    constexpr int32_t ch = D::kSamplesPerPixel;
    const int32_t* stream = EnlargeStream(context->xWeights);
    uint32_t* out = destination;
    for (int32_t p = 0; p < context->srcWidth; ++p) {
        const int32_t pairCount = *stream++;
        for (int32_t pair = 0; pair < pairCount; ++pair, stream += 2, out += ch) {
            const uint32_t earlier = static_cast<uint32_t>(stream[0]);
            const uint32_t later = static_cast<uint32_t>(stream[1]);
            for (int32_t k = 0; k < ch; ++k) {
                uint32_t sum = later * LoadSample<S>(source, ch * p + k);
                if (p > 0) sum += earlier * LoadSample<S>(source, ch * (p - 1) + k);
                out[k] = sum;
            }
        }
    }
}

/* Equal widths: the samples, zero-extended. */
template <class D>
[[gnu::always_inline]] inline void WidenRow(const ResampleContext* context, uint32_t* destination,
                                            const uint8_t* source) {
    using S = typename D::Sample;
    for (int32_t i = 0; i < context->samplesPerRow; ++i) destination[i] = LoadSample<S>(source, i);
}

/* The plain kernels, the reference of the faster ones below. */
template <class D>
[[gnu::always_inline]] inline void PlainResample(const ResampleContext* context, uint32_t* destination,
                                                 const uint8_t* source) {
    if (context->dstWidth < context->srcWidth) {
        ReduceRow<D>(context, destination, source);
    } else if (context->dstWidth > context->srcWidth) {
        EnlargeRow<D>(context, destination, source);
    } else {
        WidenRow<D>(context, destination, source);
    }
}

/* Fixed taps: destination pixel i weighs the kTaps source pixels from the first of its
   run in xTaps, with the run's weights (zero for pixels outside its span). The sum of
   the same products as the plain kernel's, in another order, which the unsigned
   32-bit sums do not notice. */
template <class D, int32_t kTaps>
[[gnu::always_inline]] inline void TapRow(const ResampleContext* context, uint32_t* destination, const uint8_t* source,
                                          int32_t firstPixel = 0) {
    using S = typename D::Sample;
    constexpr int32_t ch = D::kSamplesPerPixel;
    const int32_t* run = context->xTaps + static_cast<ptrdiff_t>(firstPixel) * (kTaps + 1);
    const int32_t count = context->dstWidth;
    for (int32_t i = firstPixel; i < count; ++i, run += kTaps + 1) {
        const int32_t first = ch * run[0];
        for (int32_t k = 0; k < ch; ++k) {
            uint32_t sum = 0;
            for (int32_t t = 0; t < kTaps; ++t) {
                sum += static_cast<uint32_t>(run[1 + t]) * LoadSample<S>(source, first + ch * t + k);
            }
            destination[ch * i + k] = sum;
        }
    }
}

template <class D>
[[gnu::always_inline]] inline void TapRows(const ResampleContext* context, uint32_t* destination,
                                           const uint8_t* source) {
    static_assert(kMaxTaps == 8, "one case per tap count");
    switch (context->xTapCount) {
    case 1: TapRow<D, 1>(context, destination, source); break;
    case 2: TapRow<D, 2>(context, destination, source); break;
    case 3: TapRow<D, 3>(context, destination, source); break;
    case 4: TapRow<D, 4>(context, destination, source); break;
    case 5: TapRow<D, 5>(context, destination, source); break;
    case 6: TapRow<D, 6>(context, destination, source); break;
    case 7: TapRow<D, 7>(context, destination, source); break;
    default: TapRow<D, 8>(context, destination, source); break;
    }
}

/* One destination pixel of a long span: its whole source pixels are summed first and
   multiplied once by their common weight. Modulo 2^32 the product distributes over
   the sum, so a wrapped sum gives the same integer as the plain kernel's. */
template <class D, bool kLastWeighs>
[[gnu::always_inline]] inline void SpanSum(const ReduceSpan& span, uint32_t wholeWeight, uint32_t* out,
                                           const uint8_t* source) {
    using S = typename D::Sample;
    constexpr int32_t ch = D::kSamplesPerPixel;
    const int32_t first = ch * span.firstSource;
    uint32_t whole[ch] = {};
    const int32_t end = first + ch * (span.wholeCount + 1);
    for (int32_t at = first + ch; at < end; at += ch) {
        for (int32_t k = 0; k < ch; ++k) whole[k] += LoadSample<S>(source, at + k);
    }
    for (int32_t k = 0; k < ch; ++k) {
        uint32_t sum =
            static_cast<uint32_t>(span.firstWeight) * LoadSample<S>(source, first + k) + wholeWeight * whole[k];
        if constexpr (kLastWeighs) sum += static_cast<uint32_t>(span.lastWeight) * LoadSample<S>(source, end + k);
        out[k] = sum;
    }
}

/* A reduction with spans longer than kMaxTaps. The last span, whose last weight is 0
   and whose sample may lie past the row, goes by itself, so the loop has no test. */
template <class D>
[[gnu::always_inline]] inline void SpanRow(const ResampleContext* context, uint32_t* destination,
                                           const uint8_t* source) {
    constexpr int32_t ch = D::kSamplesPerPixel;
    const ReduceSpan* spans = ReduceSpans(context->xWeights);
    const uint32_t wholeWeight = static_cast<uint32_t>(context->dstWidth);
    const int32_t last = context->dstWidth - 1;
    for (int32_t i = 0; i < last; ++i) SpanSum<D, true>(spans[i], wholeWeight, destination + ch * i, source);
    SpanSum<D, false>(spans[last], wholeWeight, destination + ch * last, source);
}

/* A reduction to exactly half: destination pixel i covers source pixels 2i and 2i + 1
   whole, each weighing n (the span's first weight n, one whole pixel, last weight 0),
   so its sum is n times the pair's sum, modulo 2^32 as in the plain kernel. With
   weight 1, the pair sums themselves. */
template <class D>
[[gnu::always_inline]] inline void HalveRow(const ResampleContext* context, uint32_t* destination,
                                            const uint8_t* source, uint32_t weight) {
    using S = typename D::Sample;
    constexpr int32_t ch = D::kSamplesPerPixel;
    const int32_t count = ch * context->dstWidth;
    for (int32_t i = 0; i < count; i += ch) {
        for (int32_t k = 0; k < ch; ++k) {
            destination[i + k] = weight * (LoadSample<S>(source, 2 * i + k) + LoadSample<S>(source, 2 * i + ch + k));
        }
    }
}

template <class D>
[[gnu::always_inline]] inline int32_t HorizontalResample(const ResampleContext* context, uint32_t* destination,
                                                         const uint8_t* source) {
    switch (context->xKernel) {
    case kHorizontalTaps: TapRows<D>(context, destination, source); break;
    case kHorizontalSpans: SpanRow<D>(context, destination, source); break;
    case kHorizontalHalve: HalveRow<D>(context, destination, source, static_cast<uint32_t>(context->dstWidth)); break;
    default: PlainResample<D>(context, destination, source); break;
    }
    return kResampleOk;
}

} // namespace

int32_t HorizontalResampleReference(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    switch (context->depth) {
    case 8: PlainResample<Depth8>(context, destination, source); break;
    case 16: PlainResample<Depth16>(context, destination, source); break;
    case 24: PlainResample<Depth24>(context, destination, source); break;
    case 48: PlainResample<Depth48>(context, destination, source); break;
    default: return kResampleBadArgument;
    }
    return kResampleOk;
}

int32_t HorizontalResample8(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    return HorizontalResample<Depth8>(context, destination, source);
}
int32_t HorizontalResample16(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    return HorizontalResample<Depth16>(context, destination, source);
}
int32_t HorizontalResample24(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    return HorizontalResample<Depth24>(context, destination, source);
}
int32_t HorizontalResample48(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    return HorizontalResample<Depth48>(context, destination, source);
}

namespace {

/* Divides samples first to samplesPerRow - 1 of a row of the horizontal pass by
   xDivisor. Every form gives the floor of the quotient: results round down, by
   design. */
[[gnu::always_inline]] inline void DivideRow(const ResampleContext* context, uint32_t* destination, int32_t first = 0) {
    const int32_t count = context->samplesPerRow;
    if (context->xDivisor > 1) {
        WithQuotient(
            context->xDivisor, [ destination, first, count ](auto quotient) __attribute__((always_inline)) {
                for (int32_t i = first; i < count; ++i) destination[i] = quotient(destination[i]);
            });
    }
}

/* One row through the depth's kernel, then divided by xDivisor. */
[[gnu::always_inline]] inline int32_t ResampleAndDivide(const ResampleContext* context, uint32_t* destination,
                                                        const uint8_t* source) {
    switch (context->depth) {
    case 8: HorizontalResample<Depth8>(context, destination, source); break;
    case 16: HorizontalResample<Depth16>(context, destination, source); break;
    case 24: HorizontalResample<Depth24>(context, destination, source); break;
    case 48: HorizontalResample<Depth48>(context, destination, source); break;
    default: return kResampleBadArgument;
    }
    DivideRow(context, destination);
    return kResampleOk;
}

/* An enlargement's leading blocks of eight destination samples, each from two 16-byte
   windows of the row: a byte shuffle places each lane's earlier and later samples,
   zero-extended, in 32-bit lanes. A lane's two weights add up to 65536, so its sum
   e * (65536 - w) + l * w is, modulo 2^32 as the taps kernel's, e * 65536 + (l - e) * w:
   one multiply. With kShift the enlarged axis's divisor 65536 is applied at once; with
   kNarrow too, each quotient, at most 255 at 8 and 24 bits, is stored in 16 bits. */
template <bool kShift, bool kNarrow = false>
[[gnu::target("avx2"), gnu::always_inline]] inline void
EnlargeBlocksAvx2(const ResampleContext* context, void* destination, const uint8_t* source) {
    const int32_t* block = context->xBlocks;
    const int32_t count = context->xBlockCount;
    const int32_t later = context->xBlockShift;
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
}

/* The blocks, then the pixels after them through the taps kernel; the whole row
   divided by xDivisor, 65536 or 1 on an enlarged axis. */
[[gnu::target("avx2")]] int32_t EnlargeRowAvx2(const ResampleContext* context, uint32_t* destination,
                                               const uint8_t* source) {
    const bool shift = context->xDivisor == kEnlargeUnit;
    if (shift) {
        EnlargeBlocksAvx2<true>(context, destination, source);
    } else {
        EnlargeBlocksAvx2<false>(context, destination, source);
    }
    // The blocks end on a pixel boundary.
    const int32_t channels = context->samplesPerRow / context->dstWidth;
    const int32_t firstSample = 8 * context->xBlockCount;
    const int32_t firstPixel = firstSample / channels;
    switch (context->depth) {
    case 8: TapRow<Depth8, 2>(context, destination, source, firstPixel); break;
    case 16: TapRow<Depth16, 2>(context, destination, source, firstPixel); break;
    case 24: TapRow<Depth24, 2>(context, destination, source, firstPixel); break;
    case 48: TapRow<Depth48, 2>(context, destination, source, firstPixel); break;
    default: return kResampleBadArgument;
    }
    DivideRow(context, destination, shift ? firstSample : 0);
    return kResampleOk;
}

/* A reduction to exactly half at 24 bits, four destination pixels (twelve samples)
   from 24 source bytes at a time: each group of four destination samples takes its
   first pixels' bytes from one 16-byte window and their partners' from the window
   three bytes on, a byte shuffle zero-extends them into 32-bit lanes, and the pair's
   sum is multiplied by the weight, as in HalveRow, and shifted right by shift. The
   last pixels, whose windows would pass the row, go through HalveRow's loop. */
[[gnu::target("avx2")]] void HalveRow24Avx2(const ResampleContext* context, uint32_t* destination,
                                            const uint8_t* source, uint32_t weight, int32_t shift = 0) {
    // Destination samples 4r to 4r + 3 of a group lie at these bytes of the group's
    // source from the window at 6 * (4r / 3); -1 (top bit set) writes a zero byte.
    const __m128i controls[3] = {
        _mm_setr_epi8(0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 6, -1, -1, -1),
        _mm_setr_epi8(1, -1, -1, -1, 2, -1, -1, -1, 6, -1, -1, -1, 7, -1, -1, -1),
        _mm_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 7, -1, -1, -1, 8, -1, -1, -1),
    };
    constexpr int32_t kWindowAt[3] = {0, 6, 12};
    const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(weight));
    const __m128i shiftCount = _mm_cvtsi32_si128(shift);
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
    for (int32_t i = 12 * group; i < 3 * context->dstWidth; i += 3) {
        for (int32_t k = 0; k < 3; ++k) {
            destination[i + k] = (weight * (uint32_t{source[2 * i + k]} + source[2 * i + 3 + k])) >> shift;
        }
    }
}

} // namespace

namespace {

/* A depth's pixels as 32-bit sums of its samples, for the kernels over summed columns. */
template <class D> struct SummedDepth {
    using Sample = uint32_t;
    static constexpr int32_t kSamplesPerPixel = D::kSamplesPerPixel;
};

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
   last tap is the row's last source pixel (whose fourth sample would); TapRow does
   those. */
template <class D, int32_t kTaps>
[[gnu::target("avx2"), gnu::always_inline]] inline void PixelTapRowAvx2(const ResampleContext* context,
                                                                       uint32_t* destination,
                                                                       const uint8_t* source) {
    using S = typename D::Sample;
    static_assert(D::kSamplesPerPixel == 3, "pixels of three samples");
    constexpr int32_t runLength = kTaps + 1;
    const int32_t* taps = context->xTaps;
    int32_t end = context->dstWidth - 1;
    while (end > 0 && taps[static_cast<ptrdiff_t>(end - 1) * runLength] + kTaps > context->srcWidth - 1) --end;
    int32_t i = 0;
    for (; i + 1 < end; i += 2) {
        const int32_t* run = taps + static_cast<ptrdiff_t>(i) * runLength;
        const int32_t* next = run + runLength;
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
    TapRow<D, kTaps>(context, destination, source, i);
}

template <class D>
[[gnu::target("avx2")]] void PixelTapsAvx2(const ResampleContext* context, uint32_t* destination,
                                           const uint8_t* source) {
    static_assert(kMaxTaps == 8, "one case per tap count");
    switch (context->xTapCount) {
    case 1: PixelTapRowAvx2<D, 1>(context, destination, source); break;
    case 2: PixelTapRowAvx2<D, 2>(context, destination, source); break;
    case 3: PixelTapRowAvx2<D, 3>(context, destination, source); break;
    case 4: PixelTapRowAvx2<D, 4>(context, destination, source); break;
    case 5: PixelTapRowAvx2<D, 5>(context, destination, source); break;
    case 6: PixelTapRowAvx2<D, 6>(context, destination, source); break;
    case 7: PixelTapRowAvx2<D, 7>(context, destination, source); break;
    default: PixelTapRowAvx2<D, 8>(context, destination, source); break;
    }
}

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
   The samples whose four reads would pass the row go through TapRow. */
template <class D, int32_t kTaps>
[[gnu::target("avx2"), gnu::always_inline]] inline void SampleTapRowAvx2(const ResampleContext* context,
                                                                        uint32_t* destination,
                                                                        const uint8_t* source) {
    using S = typename D::Sample;
    static_assert(D::kSamplesPerPixel == 1 && kTaps <= 4, "one sample per pixel, four taps at most");
    constexpr int32_t runLength = kTaps + 1;
    const int32_t* taps = context->xTaps;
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
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t* run = taps + static_cast<ptrdiff_t>(i + k) * runLength;
            quarter[k] = _mm256_set_m128i(FourProducts<S>(run + 4 * runLength, source, used),
                                          FourProducts<S>(run, source, used));
        }
        const __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(quarter[0], quarter[1]),
                                               _mm256_hadd_epi32(quarter[2], quarter[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), sums);
    }
    TapRow<D, kTaps>(context, destination, source, i);
}

template <class D>
[[gnu::target("avx2")]] void SampleTapsAvx2(const ResampleContext* context, uint32_t* destination,
                                            const uint8_t* source) {
    switch (context->xTapCount) {
    case 1: SampleTapRowAvx2<D, 1>(context, destination, source); break;
    case 2: SampleTapRowAvx2<D, 2>(context, destination, source); break;
    case 3: SampleTapRowAvx2<D, 3>(context, destination, source); break;
    default: SampleTapRowAvx2<D, 4>(context, destination, source); break;
    }
}

/* A reduction with long spans on three-sample pixels: a span's whole pixels are summed
   four samples at a time (three of a pixel and one more that no lane keeps), then
   weighed with its first and last pixels, as SpanSum does; the fourth lane of each
   pixel's store is overwritten by the next pixel's. Reading four samples from a pixel
   needs a pixel after it, so the last span, and a last weight on the row's last pixel,
   go through SpanSum. */
template <class D>
[[gnu::target("avx2")]] void SpanRow3Avx2(const ResampleContext* context, uint32_t* destination,
                                          const uint8_t* source) {
    using S = typename D::Sample;
    static_assert(D::kSamplesPerPixel == 3, "pixels of three samples");
    const ReduceSpan* spans = ReduceSpans(context->xWeights);
    const __m128i wholeWeight = _mm_set1_epi32(context->dstWidth);
    const int32_t lastSource = context->srcWidth - 1;
    const int32_t last = context->dstWidth - 1;
    for (int32_t i = 0; i < last; ++i) {
        const ReduceSpan& span = spans[i];
        const int32_t end = span.firstSource + span.wholeCount + 1;
        if (end >= lastSource) {
            SpanSum<D, true>(span, static_cast<uint32_t>(context->dstWidth), destination + 3 * i, source);
            continue;
        }
        __m128i whole = _mm_setzero_si128();
        for (int32_t p = span.firstSource + 1; p < end; ++p) whole = _mm_add_epi32(whole, LoadFour<S>(source, 3 * p));
        __m128i sum = _mm_mullo_epi32(_mm_set1_epi32(span.firstWeight), LoadFour<S>(source, 3 * span.firstSource));
        sum = _mm_add_epi32(sum, _mm_mullo_epi32(wholeWeight, whole));
        sum = _mm_add_epi32(sum, _mm_mullo_epi32(_mm_set1_epi32(span.lastWeight), LoadFour<S>(source, 3 * end)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 3 * static_cast<ptrdiff_t>(i)), sum);
    }
    SpanSum<D, false>(spans[last], static_cast<uint32_t>(context->dstWidth), destination + 3 * last, source);
}

/* Whether the taps kernels for three-sample pixels, and for one-sample pixels with at
   most four taps, take this context's rows. */
inline bool PixelTapsApply(const ResampleContext* context) {
    return context->xKernel == kHorizontalTaps && context->xBlockCount == 0 &&
           context->samplesPerRow != context->dstWidth && LimitedCpuLevel() >= kCpuAvx2;
}
inline bool PixelSpansApply(const ResampleContext* context) {
    return context->xKernel == kHorizontalSpans && context->samplesPerRow != context->dstWidth &&
           LimitedCpuLevel() >= kCpuAvx2;
}
inline bool SampleTapsApply(const ResampleContext* context) {
    return context->xKernel == kHorizontalTaps && context->xBlockCount == 0 && context->xTapCount <= 4 &&
           context->samplesPerRow == context->dstWidth && LimitedCpuLevel() >= kCpuAvx2;
}

} // namespace

int32_t HorizontalResampleSums(const ResampleContext* context, uint32_t* destination, const uint32_t* sums) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(sums);
    if (PixelTapsApply(context)) {
        PixelTapsAvx2<SummedDepth<Depth24>>(context, destination, row);
        return kResampleOk;
    }
    if (SampleTapsApply(context)) {
        SampleTapsAvx2<SummedDepth<Depth8>>(context, destination, row);
        return kResampleOk;
    }
    if (PixelSpansApply(context)) {
        SpanRow3Avx2<SummedDepth<Depth24>>(context, destination, row);
        return kResampleOk;
    }
    return RunForCpu([=]() __attribute__((always_inline)) {
        // The kernels over sums only ask how many sums make a pixel.
        if (context->samplesPerRow == context->dstWidth) {
            HorizontalResample<SummedDepth<Depth8>>(context, destination, row);
        } else {
            HorizontalResample<SummedDepth<Depth24>>(context, destination, row);
        }
        return kResampleOk;
    });
}

namespace {

/* A row halved and divided by its own divisor 2n: n (a + b), within 32 bits since 2n
   is within the divisor limit, divided by 2n is the pair's sum halved, truncated. */
[[gnu::always_inline]] inline void HalveAndDivideRow(const ResampleContext* context, uint32_t* destination,
                                                     const uint8_t* source) {
    switch (context->depth) {
    case 8: HalveRow<Depth8>(context, destination, source, 1); break;
    case 16: HalveRow<Depth16>(context, destination, source, 1); break;
    case 24: HalveRow<Depth24>(context, destination, source, 1); break;
    default: HalveRow<Depth48>(context, destination, source, 1); break;
    }
    const int32_t count = context->samplesPerRow;
    for (int32_t i = 0; i < count; ++i) destination[i] >>= 1;
}

} // namespace

namespace {

/* The samples first to samplesPerRow - 1 of a divided row, into 16-bit lanes. */
[[gnu::always_inline]] inline void NarrowRow(const ResampleContext* context, uint16_t* destination,
                                             const uint32_t* row, int32_t first) {
    const int32_t count = context->samplesPerRow;
    for (int32_t i = first; i < count; ++i) destination[i] = static_cast<uint16_t>(row[i]);
}

/* The enlargement's blocks straight into 16-bit lanes, then its last pixels through
   the taps kernel and the scratch row. */
[[gnu::target("avx2")]] void EnlargeRowNarrowAvx2(const ResampleContext* context, uint16_t* destination,
                                                  uint32_t* scratch, const uint8_t* source) {
    EnlargeBlocksAvx2<true, true>(context, destination, source);
    const int32_t channels = context->samplesPerRow / context->dstWidth;
    const int32_t firstSample = 8 * context->xBlockCount;
    const int32_t firstPixel = firstSample / channels;
    if (context->depth == 8) {
        TapRow<Depth8, 2>(context, scratch, source, firstPixel);
    } else {
        TapRow<Depth24, 2>(context, scratch, source, firstPixel);
    }
    for (int32_t i = firstSample; i < context->samplesPerRow; ++i) scratch[i] >>= 16;
    NarrowRow(context, destination, scratch, firstSample);
}

} // namespace

int32_t HorizontalResampleRowNarrow(const ResampleContext* context, uint16_t* destination, uint32_t* scratch,
                                    const uint8_t* source) {
    if (context->xBlockCount > 0 && context->xDivisor == kEnlargeUnit && LimitedCpuLevel() >= kCpuAvx2) {
        EnlargeRowNarrowAvx2(context, destination, scratch, source);
        return kResampleOk;
    }
    const int32_t status = HorizontalResampleRow(context, scratch, source);
    RunForCpu([=]() __attribute__((always_inline)) { NarrowRow(context, destination, scratch, 0); });
    return status;
}

namespace {
[[gnu::target("avx2")]] void HalveDividedRowWideAvx2(const ResampleContext* context, uint32_t* destination,
                                                     const uint8_t* source);
} // namespace

int32_t HorizontalResampleRow(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    if (context->xBlockCount > 0 && LimitedCpuLevel() >= kCpuAvx2) return EnlargeRowAvx2(context, destination, source);
    if (PixelSpansApply(context)) {
        (context->depth == 24 ? SpanRow3Avx2<Depth24> : SpanRow3Avx2<Depth48>)(context, destination, source);
        return RunForCpu([=]() __attribute__((always_inline)) {
            DivideRow(context, destination);
            return kResampleOk;
        });
    }
    if (PixelTapsApply(context) || SampleTapsApply(context)) {
        switch (context->depth) {
        case 8: SampleTapsAvx2<Depth8>(context, destination, source); break;
        case 16: SampleTapsAvx2<Depth16>(context, destination, source); break;
        case 24: PixelTapsAvx2<Depth24>(context, destination, source); break;
        default: PixelTapsAvx2<Depth48>(context, destination, source); break;
        }
        return RunForCpu([=]() __attribute__((always_inline)) {
            DivideRow(context, destination);
            return kResampleOk;
        });
    }
    const bool halve = context->xKernel == kHorizontalHalve;
    const bool halveDivided = halve && context->xDivisor == static_cast<uint32_t>(context->srcWidth);
    if (halve && context->depth == 24 && LimitedCpuLevel() >= kCpuAvx2) {
        if (halveDivided) {
            HalveRow24Avx2(context, destination, source, 1, 1);
            return kResampleOk;
        }
        HalveRow24Avx2(context, destination, source, static_cast<uint32_t>(context->dstWidth));
        return RunForCpu([=]() __attribute__((always_inline)) {
            DivideRow(context, destination);
            return kResampleOk;
        });
    }
    if (halveDivided && (context->depth == 16 || context->depth == 48) && LimitedCpuLevel() >= kCpuAvx2) {
        HalveDividedRowWideAvx2(context, destination, source);
        return kResampleOk;
    }
    if (halveDivided) {
        return RunForCpu([=]() __attribute__((always_inline)) {
            HalveAndDivideRow(context, destination, source);
            return kResampleOk;
        });
    }
    return RunForCpu([=]() __attribute__((always_inline)) { return ResampleAndDivide(context, destination, source); });
}

namespace {

/* The lanes that hold what a halved row leaves for the next: two 8-bit samples add up
   to at most 510 (four to 1020), so 16 bits hold them and a vector takes twice as
   many; two 16-bit samples need 32 bits, but their sum halved (kEachAxis) is a
   sample again and fits in 16. */
template <class S, bool kEachAxis> struct HalvedSums;
template <bool kEachAxis> struct HalvedSums<uint8_t, kEachAxis> { using Type = uint16_t; };
template <> struct HalvedSums<uint16_t, false> { using Type = uint32_t; };
template <> struct HalvedSums<uint16_t, true> { using Type = uint16_t; };
template <class S, bool kEachAxis> constexpr bool HalvedSumsFit() {
    using T = typename HalvedSums<S, kEachAxis>::Type;
    const uint64_t top = static_cast<S>(~S(0));
    // The pair's sum, or its half, then added to the next row's in 32 bits.
    return (kEachAxis ? top : 2 * top) <= static_cast<T>(~T(0));
}
static_assert(HalvedSumsFit<uint8_t, false>() && HalvedSumsFit<uint8_t, true>() && HalvedSumsFit<uint16_t, false>() &&
                  HalvedSumsFit<uint16_t, true>(),
              "what a halved row leaves fits its lanes");

/* Destination sample i's two source samples, added. */
template <class D> [[gnu::always_inline]] inline uint32_t PairSum(const uint8_t* source, int32_t pixel, int32_t k) {
    using S = typename D::Sample;
    constexpr int32_t ch = D::kSamplesPerPixel;
    return LoadSample<S>(source, 2 * ch * pixel + k) + LoadSample<S>(source, 2 * ch * pixel + ch + k);
}

/* kEachAxis false: the pair sums, to be added to the next row's and divided by 4.
   kEachAxis true: each pair's sum halved, truncated, as the horizontal pass divides. */
template <class D, bool kEachAxis>
[[gnu::always_inline]] inline void HalveFirstRow(const ResampleContext* context, void* pairs, const uint8_t* source,
                                                 int32_t firstPixel = 0) {
    using T = typename HalvedSums<typename D::Sample, kEachAxis>::Type;
    constexpr int32_t ch = D::kSamplesPerPixel;
    T* out = static_cast<T*>(pairs);
    const int32_t count = context->dstWidth;
    for (int32_t i = firstPixel; i < count; ++i) {
        for (int32_t k = 0; k < ch; ++k) {
            const uint32_t pair = PairSum<D>(source, i, k);
            out[ch * i + k] = static_cast<T>(kEachAxis ? pair >> 1 : pair);
        }
    }
}

/* kEachAxis false: the four samples' sum divided by 4, truncated. kEachAxis true: the
   two halved pairs' sum halved, truncated, as the vertical pass divides. Stored as
   samples of the depth. */
template <class D, bool kEachAxis>
[[gnu::always_inline]] inline void HalveSecondRow(const ResampleContext* context, uint8_t* samples, const void* pairs,
                                                  const uint8_t* source, int32_t firstPixel = 0) {
    using S = typename D::Sample;
    using T = typename HalvedSums<S, kEachAxis>::Type;
    constexpr int32_t ch = D::kSamplesPerPixel;
    const T* first = static_cast<const T*>(pairs);
    S* out = reinterpret_cast<S*>(samples);
    const int32_t count = context->dstWidth;
    for (int32_t i = firstPixel; i < count; ++i) {
        for (int32_t k = 0; k < ch; ++k) {
            const uint32_t pair = PairSum<D>(source, i, k);
            const uint32_t sample =
                kEachAxis ? (first[ch * i + k] + (pair >> 1)) >> 1 : (first[ch * i + k] + pair) >> 2;
            out[ch * i + k] = static_cast<S>(sample);
        }
    }
}

/* Runs kernel<D, kEachAxis> for the context's depth and halving. */
template <template <class, bool> class Kernel, class... Args>
[[gnu::always_inline]] inline int32_t HalveForDepth(const ResampleContext* context, Args... args) {
    const bool each = context->halveBoth == kHalveEachAxis;
    switch (context->depth) {
    case 8: each ? Kernel<Depth8, true>::Run(context, args...) : Kernel<Depth8, false>::Run(context, args...); break;
    case 16: each ? Kernel<Depth16, true>::Run(context, args...) : Kernel<Depth16, false>::Run(context, args...); break;
    case 24: each ? Kernel<Depth24, true>::Run(context, args...) : Kernel<Depth24, false>::Run(context, args...); break;
    case 48: each ? Kernel<Depth48, true>::Run(context, args...) : Kernel<Depth48, false>::Run(context, args...); break;
    default: return kResampleBadArgument;
    }
    return kResampleOk;
}

template <class D, bool kEachAxis> struct HalveFirst {
    [[gnu::always_inline]] static void Run(const ResampleContext* context, void* pairs, const uint8_t* source) {
        HalveFirstRow<D, kEachAxis>(context, pairs, source);
    }
};
template <class D, bool kEachAxis> struct HalveSecond {
    [[gnu::always_inline]] static void Run(const ResampleContext* context, uint8_t* samples, const void* pairs,
                                           const uint8_t* source) {
        HalveSecondRow<D, kEachAxis>(context, samples, pairs, source);
    }
};

} // namespace

namespace {

/* 24-bit rows halved on both axes, four destination pixels (twelve samples) from 24
   source bytes at a time. Each half of them, two destination pixels from 12 bytes,
   comes from one 16-byte window: a byte shuffle puts each sample beside its partner
   three bytes on, and a multiply-add by ones adds the pairs into 16-bit lanes, six of
   them, at most 510 each. The pixels whose window would pass the row go through the
   plain template. */
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i PairSums24(const uint8_t* bytes) {
    const __m128i control = _mm_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1);
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    return _mm_maddubs_epi16(_mm_shuffle_epi8(window, control), _mm_set1_epi8(1));
}

/* The twelve pair sums of four destination pixels, lanes 0 to 7 in low and 8 to 11 in
   the low half of high, halved for kEachAxis. */
template <bool kEachAxis>
[[gnu::target("avx2"), gnu::always_inline]] inline void PairSums24x4(const uint8_t* bytes, __m128i* low,
                                                                     __m128i* high) {
    __m128i first = PairSums24(bytes);
    __m128i second = PairSums24(bytes + 12);
    if constexpr (kEachAxis) {
        first = _mm_srli_epi16(first, 1);
        second = _mm_srli_epi16(second, 1);
    }
    *low = _mm_or_si128(first, _mm_slli_si128(second, 12));
    *high = _mm_srli_si128(second, 4);
}

/* Groups of four destination pixels whose second window, 12 + 16 bytes into the
   group's 24, lies within the row's 6 dstWidth bytes. */
inline int32_t Groups24(const ResampleContext* context) {
    const int64_t rowBytes = 6 * static_cast<int64_t>(context->dstWidth);
    return rowBytes < 28 ? 0 : static_cast<int32_t>((rowBytes - 28) / 24 + 1);
}

template <bool kEachAxis>
[[gnu::target("avx2")]] void HalveFirstRow24Avx2(const ResampleContext* context, void* pairs, const uint8_t* source) {
    uint8_t* out = static_cast<uint8_t*>(pairs);
    const int32_t groups = Groups24(context);
    for (int32_t g = 0; g < groups; ++g) {
        __m128i low, high;
        PairSums24x4<kEachAxis>(source + 24 * static_cast<ptrdiff_t>(g), &low, &high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24 * static_cast<ptrdiff_t>(g)), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 24 * static_cast<ptrdiff_t>(g) + 16), high);
    }
    HalveFirstRow<Depth24, kEachAxis>(context, pairs, source, 4 * groups);
}

template <bool kEachAxis>
[[gnu::target("avx2")]] void HalveSecondRow24Avx2(const ResampleContext* context, uint8_t* samples, const void* pairs,
                                                  const uint8_t* source) {
    const uint8_t* first = static_cast<const uint8_t*>(pairs);
    const int32_t groups = Groups24(context);
    for (int32_t g = 0; g < groups; ++g) {
        __m128i low, high;
        PairSums24x4<kEachAxis>(source + 24 * static_cast<ptrdiff_t>(g), &low, &high);
        const uint8_t* above = first + 24 * static_cast<ptrdiff_t>(g);
        low = _mm_add_epi16(low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above)));
        high = _mm_add_epi16(high, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(above + 16)));
        // At most 1020 before the shift and 255 after it: the pack keeps every value.
        low = _mm_srli_epi16(low, kEachAxis ? 1 : 2);
        high = _mm_srli_epi16(high, kEachAxis ? 1 : 2);
        const __m128i bytes = _mm_packus_epi16(low, high);
        uint8_t* out = samples + 12 * static_cast<ptrdiff_t>(g);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
        memcpy(out + 8, &last, 4);
    }
    HalveSecondRow<Depth24, kEachAxis>(context, samples, pairs, source, 4 * groups);
}

/* 8-bit rows halved on both axes, sixteen destination samples from 32 source bytes at
   a time: a multiply-add by ones adds each byte pair into a 16-bit lane. */
template <bool kEachAxis> [[gnu::target("avx2"), gnu::always_inline]] inline __m256i PairSums8(const uint8_t* bytes) {
    const __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i sums = _mm256_maddubs_epi16(window, _mm256_set1_epi8(1));
    return kEachAxis ? _mm256_srli_epi16(sums, 1) : sums;
}

template <bool kEachAxis>
[[gnu::target("avx2")]] void HalveFirstRow8Avx2(const ResampleContext* context, void* pairs, const uint8_t* source) {
    uint8_t* out = static_cast<uint8_t*>(pairs);
    const int32_t groups = context->dstWidth / 16;
    for (int32_t g = 0; g < groups; ++g) {
        const ptrdiff_t at = 32 * static_cast<ptrdiff_t>(g);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), PairSums8<kEachAxis>(source + at));
    }
    HalveFirstRow<Depth8, kEachAxis>(context, pairs, source, 16 * groups);
}

template <bool kEachAxis>
[[gnu::target("avx2")]] void HalveSecondRow8Avx2(const ResampleContext* context, uint8_t* samples, const void* pairs,
                                                 const uint8_t* source) {
    const uint8_t* first = static_cast<const uint8_t*>(pairs);
    // Thirty-two destination samples from two windows; the pack interleaves the two
    // halves of its 256-bit lanes, and the permutation puts them back in order.
    const int32_t groups = context->dstWidth / 32;
    for (int32_t g = 0; g < groups; ++g) {
        const ptrdiff_t at = 64 * static_cast<ptrdiff_t>(g);
        __m256i low = _mm256_add_epi16(PairSums8<kEachAxis>(source + at),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + at)));
        __m256i high = _mm256_add_epi16(PairSums8<kEachAxis>(source + at + 32),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + at + 32)));
        // At most 1020 before the shift and 255 after it: the pack keeps every value.
        low = _mm256_srli_epi16(low, kEachAxis ? 1 : 2);
        high = _mm256_srli_epi16(high, kEachAxis ? 1 : 2);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + 32 * static_cast<ptrdiff_t>(g)), bytes);
    }
    HalveSecondRow<Depth8, kEachAxis>(context, samples, pairs, source, 32 * groups);
}

/* 16- and 48-bit rows halved on both axes with each axis dividing: a pair of 16-bit
   samples sits in one 32-bit lane (a, b << 16), where their sum, at most 17 bits, is
   made and halved; the second row's halved pairs are then averaged with the first's
   in 16-bit lanes, rounding down. */
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i HalvedPairs(__m256i pairs) {
    const __m256i sums = _mm256_add_epi32(_mm256_and_si256(pairs, _mm256_set1_epi32(0xFFFF)),
                                          _mm256_srli_epi32(pairs, 16));
    return _mm256_srli_epi32(sums, 1);
}

/* (a + b) >> 1 in 16-bit lanes: the rounding-up average less the bit it rounded up. */
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i AverageDown16(__m256i a, __m256i b) {
    const __m256i roundedUp = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi16(1));
    return _mm256_sub_epi16(_mm256_avg_epu16(a, b), roundedUp);
}

/* Sixteen halved pairs of a 16-bit row, in order, from 64 source bytes. The pack
   interleaves the halves of its 256-bit lanes and the permutation restores the order;
   every value is at most 65535, so the pack keeps it. */
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i HalvedPairs16(const uint8_t* bytes) {
    const __m256i low = HalvedPairs(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)));
    const __m256i high = HalvedPairs(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32)));
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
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

/* Twelve halved pairs of four 48-bit destination pixels from 48 source bytes (56
   read), as two 128-bit halves of six samples each followed by two spare lanes. */
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i HalvedPairs48(const uint8_t* bytes) {
    // The pack gives the pixels as 64-bit units 0, 2, 1, 3 (three samples and a spare
    // lane each); the permutation orders them and the shuffle closes each half's gap.
    const __m256i packed = _mm256_packus_epi32(HalvedPairs48x2(bytes), HalvedPairs48x2(bytes + 24));
    const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xD8);
    const __m256i control = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, //
                                             0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(ordered, control);
}

/* Twelve 16-bit samples from two halves of six, as HalvedPairs48 lays them out. */
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i LoadSamples48x4(const uint8_t* bytes) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bytes + 12), reinterpret_cast<const __m128i*>(bytes));
}
[[gnu::target("avx2"), gnu::always_inline]] inline void StoreSamples48x4(uint8_t* bytes, __m256i samples) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm256_castsi256_si128(samples));
    const __m128i high = _mm256_extracti128_si256(samples, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 12), high);
    const int32_t last = _mm_extract_epi32(high, 2);
    memcpy(bytes + 20, &last, 4);
}

/* A 16- or 48-bit row halved and divided by its own divisor, as HalveAndDivideRow: the
   pairs' sums halved in 32-bit lanes, eight 16-bit destination samples from 32 bytes
   or two 48-bit destination pixels from 24 (32 read, their fourth lanes overwritten by
   the next pixel's store); the pixels whose reads or spare lane would pass the row go
   by the plain loop. */
[[gnu::target("avx2")]] void HalveDividedRowWideAvx2(const ResampleContext* context, uint32_t* destination,
                                                     const uint8_t* source) {
    const int32_t n = context->dstWidth;
    const int32_t channels = context->depth == 48 ? 3 : 1;
    int32_t i = 0;
    if (channels == 1) {
        for (; i + 8 <= n; i += 8) {
            const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 4 * i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), HalvedPairs(pairs));
        }
    } else {
        for (; i + 3 <= n; i += 2) {
            const __m256i halves = HalvedPairs48x2(source + 12 * static_cast<ptrdiff_t>(i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 3 * i), _mm256_castsi256_si128(halves));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 3 * i + 3), _mm256_extracti128_si256(halves, 1));
        }
    }
    for (int32_t q = channels * i; q < channels * n; ++q) {
        const int32_t first = 2 * (q - q % channels) + q % channels;
        destination[q] = (LoadSample<uint16_t>(source, first) + LoadSample<uint16_t>(source, first + channels)) >> 1;
    }
}

/* Groups of four 48-bit destination pixels whose reads, 56 bytes from the group's 48,
   lie within the row's 12 dstWidth bytes. */
inline int32_t Groups48(const ResampleContext* context) {
    const int64_t rowBytes = 12 * static_cast<int64_t>(context->dstWidth);
    return rowBytes < 56 ? 0 : static_cast<int32_t>((rowBytes - 56) / 48 + 1);
}

/* How the kernels below take a 16-bit row in groups: the destination pixels and bytes
   of a group (its source bytes are twice as many), how many whole groups the row
   holds, a group's halved pairs, and a group of samples loaded and stored. */
struct HalveGroups16 {
    using Depth = Depth16;
    static constexpr int32_t kPixels = 16;
    static constexpr ptrdiff_t kBytes = 32;
    static int32_t Count(const ResampleContext* context) { return context->dstWidth / 16; }
    [[gnu::target("avx2"), gnu::always_inline]] static __m256i Pairs(const uint8_t* source) {
        return HalvedPairs16(source);
    }
    [[gnu::target("avx2"), gnu::always_inline]] static __m256i Load(const uint8_t* bytes) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    }
    [[gnu::target("avx2"), gnu::always_inline]] static void Store(uint8_t* bytes, __m256i samples) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), samples);
    }
};
struct HalveGroups48 {
    using Depth = Depth48;
    static constexpr int32_t kPixels = 4;
    static constexpr ptrdiff_t kBytes = 24;
    static int32_t Count(const ResampleContext* context) { return Groups48(context); }
    [[gnu::target("avx2"), gnu::always_inline]] static __m256i Pairs(const uint8_t* source) {
        return HalvedPairs48(source);
    }
    [[gnu::target("avx2"), gnu::always_inline]] static __m256i Load(const uint8_t* bytes) {
        return LoadSamples48x4(bytes);
    }
    [[gnu::target("avx2"), gnu::always_inline]] static void Store(uint8_t* bytes, __m256i samples) {
        StoreSamples48x4(bytes, samples);
    }
};

/* The halving kernels with each axis dividing at 16 and 48 bits: whole groups in
   vectors, the pixels after them through the plain template. */
template <class G>
[[gnu::target("avx2")]] void HalveFirstRowWideAvx2(const ResampleContext* context, void* pairs, const uint8_t* source) {
    uint8_t* out = static_cast<uint8_t*>(pairs);
    const int32_t groups = G::Count(context);
    for (int32_t g = 0; g < groups; ++g) {
        const ptrdiff_t at = G::kBytes * g;
        G::Store(out + at, G::Pairs(source + 2 * at));
    }
    HalveFirstRow<typename G::Depth, true>(context, pairs, source, G::kPixels * groups);
}

template <class G>
[[gnu::target("avx2")]] void HalveSecondRowWideAvx2(const ResampleContext* context, uint8_t* samples,
                                                    const void* pairs, const uint8_t* source) {
    const uint8_t* first = static_cast<const uint8_t*>(pairs);
    const int32_t groups = G::Count(context);
    for (int32_t g = 0; g < groups; ++g) {
        const ptrdiff_t at = G::kBytes * g;
        G::Store(samples + at, AverageDown16(G::Load(first + at), G::Pairs(source + 2 * at)));
    }
    HalveSecondRow<typename G::Depth, true>(context, samples, pairs, source, G::kPixels * groups);
}

} // namespace

int32_t HalveBothFirstRow(const ResampleContext* context, void* pairs, const uint8_t* source) {
    const bool eachAxis = context->halveBoth == kHalveEachAxis;
    if (context->depth == 8 && LimitedCpuLevel() >= kCpuAvx2) {
        (eachAxis ? HalveFirstRow8Avx2<true> : HalveFirstRow8Avx2<false>)(context, pairs, source);
        return kResampleOk;
    }
    if (context->depth == 24 && LimitedCpuLevel() >= kCpuAvx2) {
        (eachAxis ? HalveFirstRow24Avx2<true> : HalveFirstRow24Avx2<false>)(context, pairs, source);
        return kResampleOk;
    }
    if (eachAxis && (context->depth == 16 || context->depth == 48) && LimitedCpuLevel() >= kCpuAvx2) {
        (context->depth == 16 ? HalveFirstRowWideAvx2<HalveGroups16> : HalveFirstRowWideAvx2<HalveGroups48>)(
            context, pairs, source);
        return kResampleOk;
    }
    return RunForCpu([=]()
                         __attribute__((always_inline)) { return HalveForDepth<HalveFirst>(context, pairs, source); });
}

int32_t HalveBothSecondRow(const ResampleContext* context, uint8_t* samples, const void* pairs, const uint8_t* source) {
    const bool eachAxis = context->halveBoth == kHalveEachAxis;
    if (context->depth == 8 && LimitedCpuLevel() >= kCpuAvx2) {
        (eachAxis ? HalveSecondRow8Avx2<true> : HalveSecondRow8Avx2<false>)(context, samples, pairs, source);
        return kResampleOk;
    }
    if (context->depth == 24 && LimitedCpuLevel() >= kCpuAvx2) {
        (eachAxis ? HalveSecondRow24Avx2<true> : HalveSecondRow24Avx2<false>)(context, samples, pairs, source);
        return kResampleOk;
    }
    if (eachAxis && (context->depth == 16 || context->depth == 48) && LimitedCpuLevel() >= kCpuAvx2) {
        (context->depth == 16 ? HalveSecondRowWideAvx2<HalveGroups16> : HalveSecondRowWideAvx2<HalveGroups48>)(
            context, samples, pairs, source);
        return kResampleOk;
    }
    return RunForCpu([=]() __attribute__((always_inline)) {
        return HalveForDepth<HalveSecond>(context, samples, pairs, source);
    });
}
