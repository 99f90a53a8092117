/* The vertical pass: ResamplePutRow folds each horizontally resampled source row
   into the running state, and ResampleGetRow hands out finished destination rows as
   samples of the context's depth. */
#include "scaling/resample.h"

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

/* Area averaging over whole and partial rows, in n-ths of a source row: a whole row
   weighs dstHeight. At most one destination row is finished per source row, since
   every span weighs more than one whole source row. */
int32_t PutRowReduce(ResampleContext* context, const uint8_t* source) {
    const int32_t count = context->samplesPerRow;
    uint32_t* sum = context->rows[0];
    uint32_t* row = context->rows[1];
    if (context->firstWeightLeft == 0 && context->wholeRowsLeft == 0 && context->lastWeightLeft == 0) {
        const ReduceSpan& span = ReduceSpans(context->yWeights)[context->rowsOut];
        context->firstWeightLeft = span.firstWeight;
        context->wholeRowsLeft = span.wholeCount;
        context->lastWeightLeft = span.lastWeight;
    }
    if (context->carryRow == 1) {
        // The previous source row, still in rows[1], opens this destination row.
        StartSum(sum, row, static_cast<uint32_t>(context->firstWeightLeft), count);
        context->firstWeightLeft = 0;
        context->carryRow = 0;
    }
    const int32_t status = HorizontalResampleRow(context, row, source);
    if (context->firstWeightLeft != 0) {
        StartSum(sum, row, static_cast<uint32_t>(context->firstWeightLeft), count);
        context->firstWeightLeft = 0;
    } else if (context->wholeRowsLeft != 0) {
        AddToSum(sum, row, static_cast<uint32_t>(context->dstHeight), count);
        context->wholeRowsLeft -= 1;
    } else if (context->lastWeightLeft != 0) {
        AddToSum(sum, row, static_cast<uint32_t>(context->lastWeightLeft), count);
        context->lastWeightLeft = 0;
        context->carryRow = 1; // this row also opens the next destination row
    }
    context->rowsIn += 1;
    const bool finished = context->firstWeightLeft == 0 && context->wholeRowsLeft == 0 && context->lastWeightLeft == 0;
    context->readyCount = finished ? 1 : 0;
    return status;
}

/* Linear interpolation between the two latest rows, which alternate in rows[]. */
int32_t PutRowEnlarge(ResampleContext* context, const uint8_t* source) {
    const int32_t status = HorizontalResampleRow(context, context->rows[context->rowToggle], source);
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

/* Divides the sums and stores them as samples, each quotient truncated. */
template <class S> [[gnu::always_inline]] inline void StoreRow(const ResampleContext* context, uint8_t* destination) {
    const int32_t count = context->samplesPerRow;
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
                    for (int32_t i = 0; i < count; ++i) {
                        StoreSample<S>(destination, i, quotient(later * laterRow[i] + earlier * earlierRow[i]));
                    }
                }
            });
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
    // A row beyond the last would read past the vertical table.
    if (context->rowsIn >= context->srcHeight) return kResampleBadArgument;
    int32_t status;
    if (context->dstHeight < context->srcHeight) {
        status = PutRowReduce(context, source);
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
