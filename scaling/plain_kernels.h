// SPDX-License-Identifier: MIT
/* The plain kernels: every pass of the resampler written once, as a template over
   the depth traits, in portable integer code. They are the reference: every faster
   kernel gives exactly their integers and is tested against them. The plain level
   (plain_kernels.cpp) runs them as they are; the AVX2 level compiles them for AVX2
   where it has nothing faster, and runs them on what its vector kernels leave of a
   row (avx2_rows.h). Everything here is always_inline, so each level's kernel is
   compiled whole for that level's instructions. */
#ifndef SCANFX_SCALING_PLAIN_KERNELS_H
#define SCANFX_SCALING_PLAIN_KERNELS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "scaling/depth.h"
#include "scaling/divide.h"
#include "scaling/kernels.h"

/* ---- The horizontal pass ---- */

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

/* Equal widths, from destination pixel firstPixel on: the samples, zero-extended. */
template <class D>
[[gnu::always_inline]] inline void WidenRow(const ResampleContext* context, uint32_t* destination,
                                            const uint8_t* source, int32_t firstPixel) {
    using S = typename D::Sample;
    const int32_t count = context->samplesPerRow;
    for (int32_t i = D::kSamplesPerPixel * firstPixel; i < count; ++i) destination[i] = LoadSample<S>(source, i);
}

/* Any widths, straight from the weight table: the general kernel. Being general, it
   is the one kernel that looks at the widths, once per row. */
template <class D>
[[gnu::always_inline]] inline void GeneralRow(const ResampleContext* context, uint32_t* destination,
                                              const uint8_t* source) {
    if (context->dstWidth < context->srcWidth) {
        ReduceRow<D>(context, destination, source);
    } else if (context->dstWidth > context->srcWidth) {
        EnlargeRow<D>(context, destination, source);
    } else {
        WidenRow<D>(context, destination, source, 0);
    }
}

/* Fixed taps, from destination pixel firstPixel on: pixel i weighs the kTaps source
   pixels from the first of its run in xTaps, with the run's weights (zero for pixels
   outside its span). The sum of the same products as the general kernel's, in another
   order, which the unsigned 32-bit sums do not notice. */
template <class D, int32_t kTaps>
[[gnu::always_inline]] inline void TapRow(const ResampleContext* context, uint32_t* destination, const uint8_t* source,
                                          int32_t firstPixel) {
    using S = typename D::Sample;
    constexpr int32_t ch = D::kSamplesPerPixel;
    const int32_t* run = context->plan.xTaps + static_cast<ptrdiff_t>(firstPixel) * (kTaps + 1);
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

/* One destination pixel of a long span: its whole source pixels are summed first and
   multiplied once by their common weight. Modulo 2^32 the product distributes over
   the sum, so a wrapped sum gives the same integer as the general kernel's. */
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

/* A reduction with spans longer than kMaxTaps, from destination pixel firstPixel (at
   most the last) on. The last span, whose last weight is 0 and whose sample may lie
   past the row, goes by itself, so the loop has no test. */
template <class D>
[[gnu::always_inline]] inline void SpanRow(const ResampleContext* context, uint32_t* destination, const uint8_t* source,
                                           int32_t firstPixel) {
    constexpr int32_t ch = D::kSamplesPerPixel;
    const ReduceSpan* spans = ReduceSpans(context->xWeights);
    const uint32_t wholeWeight = static_cast<uint32_t>(context->dstWidth);
    const int32_t last = context->dstWidth - 1;
    for (int32_t i = firstPixel; i < last; ++i) SpanSum<D, true>(spans[i], wholeWeight, destination + ch * i, source);
    SpanSum<D, false>(spans[last], wholeWeight, destination + ch * last, source);
}

/* A reduction to exactly half, from destination pixel firstPixel on: pixel i covers
   source pixels 2i and 2i + 1 whole, each weighing n (the span's first weight n, one
   whole pixel, last weight 0), so its sum is n times the pair's sum, modulo 2^32 as
   in the general kernel. */
template <class D>
[[gnu::always_inline]] inline void HalveRow(const ResampleContext* context, uint32_t* destination,
                                            const uint8_t* source, int32_t firstPixel) {
    using S = typename D::Sample;
    constexpr int32_t ch = D::kSamplesPerPixel;
    const uint32_t weight = static_cast<uint32_t>(context->dstWidth);
    const int32_t count = ch * context->dstWidth;
    for (int32_t i = ch * firstPixel; i < count; i += ch) {
        for (int32_t k = 0; k < ch; ++k) {
            destination[i + k] = weight * (LoadSample<S>(source, 2 * i + k) + LoadSample<S>(source, 2 * i + ch + k));
        }
    }
}

/* A row halved and divided by its own divisor 2n, from destination pixel firstPixel
   on: n (a + b), within 32 bits since 2n is within the divisor limit, divided by 2n
   is the pair's sum halved, truncated. */
template <class D>
[[gnu::always_inline]] inline void HalveDividedRow(const ResampleContext* context, uint32_t* destination,
                                                   const uint8_t* source, int32_t firstPixel) {
    using S = typename D::Sample;
    constexpr int32_t ch = D::kSamplesPerPixel;
    const int32_t count = ch * context->dstWidth;
    for (int32_t i = ch * firstPixel; i < count; i += ch) {
        for (int32_t k = 0; k < ch; ++k) {
            destination[i + k] = (LoadSample<S>(source, 2 * i + k) + LoadSample<S>(source, 2 * i + ch + k)) >> 1;
        }
    }
}

/* Divides samples firstSample to samplesPerRow - 1 of a row of the horizontal pass by
   xDivisor, in the form Q. Every form gives the floor of the quotient: results round
   down, by design. */
template <class Q>
[[gnu::always_inline]] inline void DivideRow(const ResampleContext* context, uint32_t* row, int32_t firstSample) {
    const Q quotient = Q::For(context->xDivisor);
    const int32_t count = context->samplesPerRow;
    for (int32_t i = firstSample; i < count; ++i) row[i] = quotient(row[i]);
}

/* Samples firstSample to samplesPerRow - 1 of a divided row, into 16-bit lanes. */
[[gnu::always_inline]] inline void NarrowRow(const ResampleContext* context, uint16_t* destination, const uint32_t* row,
                                             int32_t firstSample) {
    const int32_t count = context->samplesPerRow;
    for (int32_t i = firstSample; i < count; ++i) destination[i] = static_cast<uint16_t>(row[i]);
}

/* The horizontal pass of the plan into scratch, then into 16-bit lanes. */
[[gnu::always_inline]] inline void NarrowThroughScratch(const ResampleContext* context, uint16_t* destination,
                                                        uint32_t* scratch, const uint8_t* source) {
    HorizontalResampleRow(context, scratch, source);
    NarrowRow(context, destination, scratch, 0);
}

/* ---- Both axes halved ---- */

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

/* The first source row of a destination row, from destination pixel firstPixel on.
   kEachAxis false: the pair sums, to be added to the next row's and divided by 4.
   kEachAxis true: each pair's sum halved, truncated, as the horizontal pass divides. */
template <class D, bool kEachAxis>
[[gnu::always_inline]] inline void HalveFirstRow(const ResampleContext* context, void* pairs, const uint8_t* source,
                                                 int32_t firstPixel) {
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

/* The second source row, from destination pixel firstPixel on, stored as samples of
   the depth. kEachAxis false: the four samples' sum divided by 4, truncated.
   kEachAxis true: the two halved pairs' sum halved, truncated, as the vertical pass
   divides. */
template <class D, bool kEachAxis>
[[gnu::always_inline]] inline void HalveSecondRow(const ResampleContext* context, uint8_t* samples, const void* pairs,
                                                  const uint8_t* source, int32_t firstPixel) {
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

/* Both axes halved exactly. With one division the weights are all n_x * n_y and the
   divisor 4 n_x n_y, so the plain sum n_x n_y (a + b + c + d), which fits in 32 bits
   below the divisor limit, divides to (a + b + c + d) / 4; unfolded, the horizontal
   pass divides n_x (a + b) by 2 n_x and the vertical one n_y (h + h') by 2 n_y, each a
   pair's sum halved, truncated. An even source row leaves its pairs in rows[1]
   (HalveFirstRow); the odd one after it adds its own (HalveSecondRow) and leaves the
   finished samples in rows[0], which the destination row then copies. */
struct HalvedRows {
    bool second;      /* the source row is the second of its destination row */
    void* pairs;      /* rows[1] */
    uint8_t* samples; /* rows[0] */
};
[[gnu::always_inline]] inline HalvedRows HalvedRowsOf(const ResampleContext* context) {
    return HalvedRows{context->rowsIn % 2 == 1, context->rows[1], reinterpret_cast<uint8_t*>(context->rows[0])};
}
[[gnu::always_inline]] inline int32_t CountHalvedRow(ResampleContext* context, const HalvedRows& rows) {
    context->rowsIn += 1;
    context->readyCount = rows.second ? 1 : 0;
    return kResampleOk;
}

template <class D, bool kEachAxis>
[[gnu::always_inline]] inline int32_t PutRowHalveBoth(ResampleContext* context, const uint8_t* source) {
    const HalvedRows rows = HalvedRowsOf(context);
    if (rows.second) {
        HalveSecondRow<D, kEachAxis>(context, rows.samples, rows.pairs, source, 0);
    } else {
        HalveFirstRow<D, kEachAxis>(context, rows.pairs, source, 0);
    }
    return CountHalvedRow(context, rows);
}

/* ---- The vertical pass: taking source rows ---- */

/* sum <- row * weight, or sum + row * weight. */
[[gnu::always_inline]] inline void WeighRow(uint32_t* sum, const uint32_t* row, uint32_t weight, int32_t count,
                                            bool add) {
    if (add) {
        for (int32_t i = 0; i < count; ++i) sum[i] += row[i] * weight;
    } else {
        for (int32_t i = 0; i < count; ++i) sum[i] = row[i] * weight;
    }
}

/* The weighted rows of a reduction, kept as horizontal sums: each source row goes
   through the horizontal pass into rows[1] and is weighed into rows[0]; rows[1] still
   holds a row that also opens the next destination row. */
struct ResampledRows {
    ResampleContext* context;
    const uint8_t* source;

    [[gnu::always_inline]] void Weigh(uint32_t weight, bool add) {
        WeighRow(context->rows[0], context->rows[1], weight, context->samplesPerRow, add);
    }
    [[gnu::always_inline]] void StartFromCarry(uint32_t weight) { Weigh(weight, false); }
    [[gnu::always_inline]] int32_t Prepare() { return HorizontalResampleRow(context, context->rows[1], source); }
    [[gnu::always_inline]] void Start(uint32_t weight) { Weigh(weight, false); }
    [[gnu::always_inline]] void Add(uint32_t weight) { Weigh(weight, true); }
    [[gnu::always_inline]] void AddWhole(uint32_t weight) { Weigh(weight, true); }
    [[gnu::always_inline]] void KeepForCarry() {}
    [[gnu::always_inline]] int32_t Finish() { return kResampleOk; }
};

/* sums <- the samples of a row times weight, or sums + them. */
template <class S>
[[gnu::always_inline]] inline void WeighColumns(uint32_t* sums, const uint8_t* samples, uint32_t weight, int32_t count,
                                                bool add) {
    if (add) {
        for (int32_t i = 0; i < count; ++i) sums[i] += weight * LoadSample<S>(samples, i);
    } else {
        for (int32_t i = 0; i < count; ++i) sums[i] = weight * LoadSample<S>(samples, i);
    }
}

/* wholeRows <- the samples of a row, or wholeRows + them. */
[[gnu::always_inline]] inline void SumWholeRow(uint16_t* wholeRows, const uint8_t* source, int32_t count, bool add) {
    if (add) {
        for (int32_t i = 0; i < count; ++i) wholeRows[i] = static_cast<uint16_t>(wholeRows[i] + source[i]);
    } else {
        for (int32_t i = 0; i < count; ++i) wholeRows[i] = source[i];
    }
}

/* The weighted rows of a reduction at kVerticalReduceColumns, kept as sums of the
   source samples (of type S) themselves: the horizontal pass runs once per destination
   row, on those sums. Every sum is linear in the samples, and with xDivisor 1 nothing
   is divided before the row is handed out, so the integers are those of
   ResampledRows: the same products modulo 2^32, added in another order. A row that
   also opens the next destination row is kept as a copy of its samples.
   8-bit samples' rows that weigh dstHeight each are first summed unweighted in 16-bit
   lanes, up to kMaxWholeRowsSummed of them, and weighed together once:
   dstHeight * (a + b + ...) is dstHeight * a + dstHeight * b + ... exactly. */
template <class S> struct SummedColumns {
    static constexpr bool kSumsWholeRows = sizeof(S) == 1;
    ResampleContext* context;
    const uint8_t* source;

    /* srcWidth times the channels. */
    [[gnu::always_inline]] int32_t Count() const {
        return context->samplesPerRow / context->dstWidth * context->srcWidth;
    }
    [[gnu::always_inline]] void Weigh(const uint8_t* samples, uint32_t weight, bool add) {
        WeighColumns<S>(context->columnSums, samples, weight, Count(), add);
    }
    [[gnu::always_inline]] void StartFromCarry(uint32_t weight) { Weigh(context->carrySource, weight, false); }
    [[gnu::always_inline]] int32_t Prepare() { return kResampleOk; }
    [[gnu::always_inline]] void Start(uint32_t weight) { Weigh(source, weight, false); }
    [[gnu::always_inline]] void Add(uint32_t weight) { Weigh(source, weight, true); }
    [[gnu::always_inline]] void AddWhole(uint32_t weight) {
        if constexpr (kSumsWholeRows) {
            // A span's only whole row (or its last with none summed) costs one weighing
            // either way.
            if (context->wholeRowsSummed == 0 && context->wholeRowsLeft == 1) {
                Add(weight);
                return;
            }
            if (context->wholeRowsSummed == kMaxWholeRowsSummed) WeighWholeRows();
            SumWholeRow(context->wholeRows, source, Count(), context->wholeRowsSummed > 0);
            context->wholeRowsSummed += 1;
        } else {
            Add(weight);
        }
    }
    [[gnu::always_inline]] void WeighWholeRows() {
        uint32_t* sums = context->columnSums;
        const uint16_t* wholeRows = context->wholeRows;
        const uint32_t weight = static_cast<uint32_t>(context->dstHeight);
        const int32_t n = Count();
        for (int32_t i = 0; i < n; ++i) sums[i] += weight * wholeRows[i];
        context->wholeRowsSummed = 0;
    }
    [[gnu::always_inline]] void KeepForCarry() {
        memcpy(context->carrySource, source, static_cast<size_t>(Count()) * sizeof(S));
    }
    [[gnu::always_inline]] int32_t Finish() {
        if constexpr (kSumsWholeRows) {
            if (context->wholeRowsSummed > 0) WeighWholeRows();
        }
        return HorizontalResampleRow(context, context->rows[0], reinterpret_cast<const uint8_t*>(context->columnSums));
    }
};

/* Area averaging over whole and partial rows, in n-ths of a source row: a whole row
   weighs dstHeight. At most one destination row is finished per source row, since
   every span weighs more than one whole source row. */
template <class Rows> [[gnu::always_inline]] inline int32_t PutRowReduce(ResampleContext* context, Rows rows) {
    if (context->firstWeightLeft == 0 && context->wholeRowsLeft == 0 && context->lastWeightLeft == 0) {
        const ReduceSpan& span = ReduceSpans(context->yWeights)[context->rowsOut];
        context->firstWeightLeft = span.firstWeight;
        context->wholeRowsLeft = span.wholeCount;
        context->lastWeightLeft = span.lastWeight;
    }
    if (context->carryRow == 1) {
        // The previous source row, still kept, opens this destination row.
        rows.StartFromCarry(static_cast<uint32_t>(context->firstWeightLeft));
        context->firstWeightLeft = 0;
        context->carryRow = 0;
    }
    int32_t status = rows.Prepare();
    if (context->firstWeightLeft != 0) {
        rows.Start(static_cast<uint32_t>(context->firstWeightLeft));
        context->firstWeightLeft = 0;
    } else if (context->wholeRowsLeft != 0) {
        rows.AddWhole(static_cast<uint32_t>(context->dstHeight));
        context->wholeRowsLeft -= 1;
    } else if (context->lastWeightLeft != 0) {
        rows.Add(static_cast<uint32_t>(context->lastWeightLeft));
        context->lastWeightLeft = 0;
        rows.KeepForCarry();
        context->carryRow = 1; // this row also opens the next destination row
    }
    context->rowsIn += 1;
    const bool finished = context->firstWeightLeft == 0 && context->wholeRowsLeft == 0 && context->lastWeightLeft == 0;
    if (finished && status == kResampleOk) status = rows.Finish();
    context->readyCount = finished ? 1 : 0;
    return status;
}

/* The narrow row at index toggle. */
[[gnu::always_inline]] inline uint16_t* NarrowRowAt(const ResampleContext* context, int32_t toggle) {
    return context->narrowRows + static_cast<ptrdiff_t>(toggle) * context->samplesPerRow;
}

/* Linear interpolation between the two latest rows, which alternate in rows[] (or in
   narrowRows): after the row's horizontal pass, its ready count is the pair count of
   its group in the vertical stream. */
[[gnu::always_inline]] inline void CountEnlargedRow(ResampleContext* context) {
    context->rowToggle = 1 - context->rowToggle;
    context->readyCount = EnlargeStream(context->yWeights)[context->streamCursor];
    context->streamCursor += 1;
    context->rowsIn += 1;
}

[[gnu::always_inline]] inline int32_t PutRowEnlarge(ResampleContext* context, const uint8_t* source) {
    const int32_t status = HorizontalResampleRow(context, context->rows[context->rowToggle], source);
    CountEnlargedRow(context);
    return status;
}

[[gnu::always_inline]] inline int32_t PutRowEnlargeNarrow(ResampleContext* context, const uint8_t* source) {
    context->plan.narrow(context, NarrowRowAt(context, context->rowToggle), context->rows[context->rowToggle], source);
    CountEnlargedRow(context);
    return kResampleOk;
}

[[gnu::always_inline]] inline int32_t PutRowEqual(ResampleContext* context, const uint8_t* source) {
    const int32_t status = HorizontalResampleRow(context, context->rows[0], source);
    context->readyCount = 1;
    context->rowsIn += 1;
    return status;
}

/* ---- The vertical pass: handing out destination rows ---- */

/* A reduced or equal height: the sums of rows[0] from sample firstSample on divided by
   yDivisor in the form Q, each quotient truncated, stored as samples of type S. */
template <class S, class Q>
[[gnu::always_inline]] inline void StoreRow(ResampleContext* context, uint8_t* destination, int32_t firstSample) {
    const Q quotient = Q::For(context->yDivisor);
    const uint32_t* sum = context->rows[0];
    const int32_t count = context->samplesPerRow;
    for (int32_t i = firstSample; i < count; ++i) StoreSample<S>(destination, i, quotient(sum[i]));
}

/* An enlarged height: the two latest rows blended with the pair of weights at
   streamCursor, divided by yDivisor in the form Q. */
template <class S, class Q>
[[gnu::always_inline]] inline void StoreEnlargedRow(ResampleContext* context, uint8_t* destination) {
    const Q quotient = Q::For(context->yDivisor);
    const int32_t count = context->samplesPerRow;
    const int32_t* pair = EnlargeStream(context->yWeights) + context->streamCursor;
    const uint32_t earlier = static_cast<uint32_t>(pair[0]);
    const uint32_t later = static_cast<uint32_t>(pair[1]);
    const uint32_t* laterRow = context->rows[1 - context->rowToggle];
    const uint32_t* earlierRow = context->rows[context->rowToggle];
    // A weight of 0 adds nothing, whatever its buffer holds: after a single source row
    // the other buffer was never written, so it is not read.
    if (earlier == 0) {
        for (int32_t i = 0; i < count; ++i) StoreSample<S>(destination, i, quotient(later * laterRow[i]));
    } else {
        // The two weights add up to 65536, so modulo 2^32 the sum is
        // earlier row * 65536 + (later row - earlier row) * later weight.
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t sum = (earlierRow[i] << 16) + later * (laterRow[i] - earlierRow[i]);
            StoreSample<S>(destination, i, quotient(sum));
        }
    }
    context->streamCursor += 2;
}

/* The two narrow rows a blended destination row comes from, and the later one's
   weight. A weight of 0 leaves the other row unread, as in StoreEnlargedRow: the
   later row alone, blended with itself. */
struct BlendInputs {
    const uint16_t* earlierRow;
    const uint16_t* laterRow;
    uint32_t later;
};
[[gnu::always_inline]] inline BlendInputs NarrowBlendInputs(const ResampleContext* context) {
    const int32_t* pair = EnlargeStream(context->yWeights) + context->streamCursor;
    BlendInputs in;
    in.laterRow = NarrowRowAt(context, 1 - context->rowToggle);
    in.earlierRow = pair[0] == 0 ? in.laterRow : NarrowRowAt(context, context->rowToggle);
    in.later = pair[0] == 0 ? 0 : static_cast<uint32_t>(pair[1]);
    return in;
}

/* Samples firstSample to samplesPerRow - 1 of an enlarged height's destination row
   from the two narrow rows, each sample below 256, with weights adding up to 65536:
   the sum e * 65536 + (l - e) * later, exact in 32 bits, shifted down by 16 is
   e + floor((l - e) * later / 65536). Then streamCursor moves past the row's pair. */
[[gnu::always_inline]] inline void StoreBlendedRow(ResampleContext* context, uint8_t* destination,
                                                   const BlendInputs& in, int32_t firstSample) {
    // Locals, so that the bytes stored cannot be taken to change them.
    const uint16_t* earlierRow = in.earlierRow;
    const uint16_t* laterRow = in.laterRow;
    const uint32_t later = in.later;
    const int32_t count = context->samplesPerRow;
    for (int32_t i = firstSample; i < count; ++i) {
        const uint32_t e = earlierRow[i];
        destination[i] = static_cast<uint8_t>(((e << 16) + later * (uint32_t{laterRow[i]} - e)) >> 16);
    }
    context->streamCursor += 2;
}

/* Both axes halved: the finished samples, as they are. */
template <class S> [[gnu::always_inline]] inline void CopyHalvedRow(ResampleContext* context, uint8_t* destination) {
    memcpy(destination, context->rows[0], static_cast<size_t>(context->samplesPerRow) * sizeof(S));
}

#endif
