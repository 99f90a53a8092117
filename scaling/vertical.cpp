/* The vertical pass: ResamplePutRow folds each horizontally resampled source row
   into the running state, and ResampleGetRow hands out finished destination rows as
   samples of the context's depth. */
#include "scaling/resample.h"

#include <immintrin.h>
#include <stddef.h>
#include <string.h>

#include "scaling/cpu.h"
#include "scaling/depth.h"
#include "scaling/divide.h"

namespace {

/* rows[0] <- rows[1] * weight, replacing the row being built. */
void StartSum(uint32_t* sum, const uint32_t* row, uint32_t weight, int32_t count) {
    RunForCpu([=]() __attribute__((always_inline)) {
        for (int32_t i = 0; i < count; ++i) sum[i] = row[i] * weight;
    });
}

/* rows[0] <- rows[0] + rows[1] * weight. */
void AddToSum(uint32_t* sum, const uint32_t* row, uint32_t weight, int32_t count) {
    RunForCpu([=]() __attribute__((always_inline)) {
        for (int32_t i = 0; i < count; ++i) sum[i] += row[i] * weight;
    });
}

/* The weighted rows of a reduction, kept as horizontal sums: each source row goes
   through the horizontal pass into rows[1] and is weighed into rows[0]; rows[1] still
   holds a row that also opens the next destination row. */
struct ResampledRows {
    ResampleContext* context;
    const uint8_t* source;
    int32_t count;

    void StartFromCarry(uint32_t weight) { StartSum(context->rows[0], context->rows[1], weight, count); }
    int32_t Prepare() { return HorizontalResampleRow(context, context->rows[1], source); }
    void Start(uint32_t weight) { StartSum(context->rows[0], context->rows[1], weight, count); }
    void Add(uint32_t weight) { AddToSum(context->rows[0], context->rows[1], weight, count); }
    void AddWhole(uint32_t weight) { Add(weight); }
    void KeepForCarry() {}
    int32_t Finish() { return kResampleOk; }
};

template <class S>
[[gnu::always_inline]] inline void WeighColumns(uint32_t* sums, const uint8_t* source, uint32_t weight, int32_t count,
                                                bool add) {
    if (add) {
        for (int32_t i = 0; i < count; ++i) sums[i] += weight * LoadSample<S>(source, i);
    } else {
        for (int32_t i = 0; i < count; ++i) sums[i] = weight * LoadSample<S>(source, i);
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

/* The weighted rows of a reduction with columnsFirst, kept as sums of the source
   samples themselves: the horizontal pass runs once per destination row, on those
   sums. Every sum is linear in the samples, and with xDivisor 1 nothing is divided
   before the row is handed out, so the integers are those of ResampledRows: the same
   products modulo 2^32, added in another order. A row that also opens the next
   destination row is kept as a copy of its samples.
   At 8 and 24 bits the rows that weigh dstHeight each are first summed unweighted in
   16-bit lanes, up to kMaxWholeRowsSummed of them, and weighed together once:
   dstHeight * (a + b + ...) is dstHeight * a + dstHeight * b + ... exactly. */
struct SummedColumns {
    ResampleContext* context;
    const uint8_t* source;
    int32_t count; /* srcWidth times the channels */

    void Weigh(const uint8_t* samples, uint32_t weight, bool add) {
        uint32_t* sums = context->columnSums;
        const int32_t n = count;
        const bool wide = context->depth == 16 || context->depth == 48;
        RunForCpu([=]() __attribute__((always_inline)) {
            if (wide) {
                WeighColumns<uint16_t>(sums, samples, weight, n, add);
            } else {
                WeighColumns<uint8_t>(sums, samples, weight, n, add);
            }
        });
    }
    void StartFromCarry(uint32_t weight) { Weigh(context->carrySource, weight, false); }
    int32_t Prepare() { return kResampleOk; }
    void Start(uint32_t weight) { Weigh(source, weight, false); }
    void Add(uint32_t weight) { Weigh(source, weight, true); }
    void AddWhole(uint32_t weight) {
        // A span's only whole row (or its last with none summed) costs one weighing
        // either way.
        if (context->wholeRows == nullptr || (context->wholeRowsSummed == 0 && context->wholeRowsLeft == 1)) {
            Add(weight);
            return;
        }
        if (context->wholeRowsSummed == kMaxWholeRowsSummed) WeighWholeRows();
        uint16_t* wholeRows = context->wholeRows;
        const uint8_t* samples = source;
        const int32_t n = count;
        const bool add = context->wholeRowsSummed > 0;
        RunForCpu([=]() __attribute__((always_inline)) { SumWholeRow(wholeRows, samples, n, add); });
        context->wholeRowsSummed += 1;
    }
    void WeighWholeRows() {
        uint32_t* sums = context->columnSums;
        const uint16_t* wholeRows = context->wholeRows;
        const uint32_t weight = static_cast<uint32_t>(context->dstHeight);
        const int32_t n = count;
        RunForCpu([=]() __attribute__((always_inline)) {
            for (int32_t i = 0; i < n; ++i) sums[i] += weight * wholeRows[i];
        });
        context->wholeRowsSummed = 0;
    }
    void KeepForCarry() {
        const bool wide = context->depth == 16 || context->depth == 48;
        memcpy(context->carrySource, source, static_cast<size_t>(count) * (wide ? 2 : 1));
    }
    int32_t Finish() {
        if (context->wholeRowsSummed > 0) WeighWholeRows();
        return HorizontalResampleSums(context, context->rows[0], context->columnSums);
    }
};

/* Area averaging over whole and partial rows, in n-ths of a source row: a whole row
   weighs dstHeight. At most one destination row is finished per source row, since
   every span weighs more than one whole source row. */
template <class Rows> int32_t PutRowReduce(ResampleContext* context, Rows rows) {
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

/* Both axes halved exactly with one division: the weights are all n_x * n_y and the
   divisor 4 n_x n_y, so the plain sum n_x n_y (a + b + c + d), which fits in 32 bits
   below the divisor limit, divides to (a + b + c + d) / 4. An even source row leaves
   its pair sums in rows[1]; the odd one after it adds its own and leaves the finished
   samples in rows[0], which the destination row then copies. */
int32_t PutRowHalveBoth(ResampleContext* context, const uint8_t* source) {
    const bool second = context->rowsIn % 2 == 1;
    const int32_t status =
        second ? HalveBothSecondRow(context, reinterpret_cast<uint8_t*>(context->rows[0]), context->rows[1], source)
               : HalveBothFirstRow(context, context->rows[1], source);
    context->rowsIn += 1;
    context->readyCount = second ? 1 : 0;
    return status;
}

/* The narrow row at index toggle. */
inline uint16_t* NarrowRow(const ResampleContext* context, int32_t toggle) {
    return context->narrowRows + static_cast<ptrdiff_t>(toggle) * context->samplesPerRow;
}

/* Linear interpolation between the two latest rows, which alternate in rows[] (or in
   narrowRows). */
int32_t PutRowEnlarge(ResampleContext* context, const uint8_t* source) {
    uint32_t* row = context->rows[context->rowToggle];
    uint16_t* narrow = context->narrowRows != nullptr ? NarrowRow(context, context->rowToggle) : nullptr;
    const int32_t status = narrow != nullptr ? HorizontalResampleRowNarrow(context, narrow, row, source)
                                             : HorizontalResampleRow(context, row, source);
    context->rowToggle = 1 - context->rowToggle;
    context->readyCount = EnlargeStream(context->yWeights)[context->streamCursor];
    context->streamCursor += 1;
    context->rowsIn += 1;
    return status;
}

int32_t PutRowEqual(ResampleContext* context, const uint8_t* source) {
    const int32_t status = HorizontalResampleRow(context, context->rows[0], source);
    context->readyCount = 1;
    context->rowsIn += 1;
    return status;
}

/* A destination row from two narrow rows, each sample below 256, with weights adding
   up to 65536: the sum e * 65536 + (l - e) * later, exact in 32 bits, shifted down by
   16 is e + floor((l - e) * later / 65536). The plain form, and for AVX2 sixteen lanes
   at a time, where the signed high multiply takes later as later - 65536 when it is
   32768 or more and the difference times 65536 is added back as one difference. */
[[gnu::always_inline]] inline void BlendNarrowRows(uint8_t* destination, const uint16_t* earlierRow,
                                                   const uint16_t* laterRow, uint32_t later, int32_t first,
                                                   int32_t count) {
    for (int32_t i = first; i < count; ++i) {
        const uint32_t e = earlierRow[i];
        destination[i] = static_cast<uint8_t>(((e << 16) + later * (uint32_t{laterRow[i]} - e)) >> 16);
    }
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i BlendNarrow16(const uint16_t* earlierRow,
                                                                         const uint16_t* laterRow, __m256i weight,
                                                                         __m256i carry) {
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(earlierRow));
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(laterRow));
    const __m256i difference = _mm256_sub_epi16(l, e);
    const __m256i high = _mm256_mulhi_epi16(difference, weight);
    return _mm256_add_epi16(_mm256_add_epi16(e, high), _mm256_and_si256(difference, carry));
}

[[gnu::target("avx2")]] void BlendNarrowRowsAvx2(uint8_t* destination, const uint16_t* earlierRow,
                                                 const uint16_t* laterRow, uint32_t later, int32_t count) {
    const __m256i weight = _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(later)));
    const __m256i carry = later >= 32768 ? _mm256_set1_epi16(-1) : _mm256_setzero_si256();
    const int32_t groups = count / 32;
    for (int32_t g = 0; g < groups; ++g) {
        const ptrdiff_t at = 32 * static_cast<ptrdiff_t>(g);
        const __m256i low = BlendNarrow16(earlierRow + at, laterRow + at, weight, carry);
        const __m256i high = BlendNarrow16(earlierRow + at + 16, laterRow + at + 16, weight, carry);
        // Every lane is a sample, 0 to 255: the pack keeps it; the permutation undoes
        // the pack's interleaving of 128-bit halves.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + at), bytes);
    }
    BlendNarrowRows(destination, earlierRow, laterRow, later, 32 * groups, count);
}

/* Divides the sums and stores them as samples, each quotient truncated. */
template <class S> [[gnu::always_inline]] inline void StoreRow(const ResampleContext* context, uint8_t* destination) {
    const int32_t count = context->samplesPerRow;
    if constexpr (sizeof(S) == 1) {
        if (context->narrowRows != nullptr) {
            const int32_t* pair = EnlargeStream(context->yWeights) + context->streamCursor;
            const uint16_t* laterRow = NarrowRow(context, 1 - context->rowToggle);
            // A weight of 0 leaves the other row unread, as below: the later row alone,
            // blended with itself.
            const uint16_t* earlierRow = pair[0] == 0 ? laterRow : NarrowRow(context, context->rowToggle);
            const uint32_t later = pair[0] == 0 ? 0 : static_cast<uint32_t>(pair[1]);
            if (LimitedCpuLevel() >= kCpuAvx2) {
                BlendNarrowRowsAvx2(destination, earlierRow, laterRow, later, count);
            } else {
                BlendNarrowRows(destination, earlierRow, laterRow, later, 0, count);
            }
            return;
        }
    }
    if (context->dstHeight > context->srcHeight) {
        const int32_t* pair = EnlargeStream(context->yWeights) + context->streamCursor;
        const uint32_t earlier = static_cast<uint32_t>(pair[0]);
        const uint32_t later = static_cast<uint32_t>(pair[1]);
        const uint32_t* laterRow = context->rows[1 - context->rowToggle];
        const uint32_t* earlierRow = context->rows[context->rowToggle];
        WithQuotient(
            context->yDivisor, [=](auto quotient) __attribute__((always_inline)) {
                // A weight of 0 adds nothing, whatever its buffer holds: after a single
                // source row the other buffer was never written, so it is not read.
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
            });
    } else if (context->halveBoth != 0) {
        memcpy(destination, context->rows[0], static_cast<size_t>(count) * sizeof(S));
    } else {
        const uint32_t* sum = context->rows[0];
        WithQuotient(
            context->yDivisor, [=](auto quotient) __attribute__((always_inline)) {
                for (int32_t i = 0; i < count; ++i) StoreSample<S>(destination, i, quotient(sum[i]));
            });
    }
}

} // namespace

int32_t ResamplePutRow(ResampleContext* context, const uint8_t* source, int32_t* readyCount) {
    // A row beyond the last would read past the vertical table; a row while finished
    // rows wait would overwrite the sums they are still made from, and an enlargement
    // would read its ready count from the wrong place of its table.
    if (context->rowsIn >= context->srcHeight || context->readyCount > 0) return kResampleBadArgument;
    int32_t status;
    if (context->halveBoth != 0) {
        status = PutRowHalveBoth(context, source);
    } else if (context->columnsFirst != 0) {
        const int32_t channels = context->samplesPerRow / context->dstWidth;
        status = PutRowReduce(context, SummedColumns{context, source, channels * context->srcWidth});
    } else if (context->dstHeight < context->srcHeight) {
        status = PutRowReduce(context, ResampledRows{context, source, context->samplesPerRow});
    } else if (context->dstHeight > context->srcHeight) {
        status = PutRowEnlarge(context, source);
    } else {
        status = PutRowEqual(context, source);
    }
    *readyCount = context->readyCount;
    return status;
}

int32_t ResampleGetRow(ResampleContext* context, uint8_t* destination, int32_t* readyCount) {
    if (context->rowsOut >= context->dstHeight) return kResampleOk;
    // Taking a row that is not finished would read past the table or a half sum.
    if (context->readyCount <= 0) return kResampleBadArgument;
    const bool wide = context->depth == 16 || context->depth == 48;
    RunForCpu([=]() __attribute__((always_inline)) {
        if (wide) {
            StoreRow<uint16_t>(context, destination);
        } else {
            StoreRow<uint8_t>(context, destination);
        }
    });
    if (context->dstHeight > context->srcHeight) context->streamCursor += 2;
    context->rowsOut += 1;
    context->readyCount -= 1;
    *readyCount = context->readyCount;
    return kResampleOk;
}
