/* Opening and closing a resampler: the context, its two integer rows, the weight
   table of each axis and the divisors, folded into one where their product allows. */
#include "scaling/resample.h"

#include <stddef.h>
#include <string.h>

#include "platform/heap.h"
#include "scaling/depth.h"

namespace {

/* Bytes of n + 1 table entries, or 0 when that many cannot be addressed. */
size_t TableBytes(int32_t n) {
    const uint64_t bytes = (static_cast<uint64_t>(n) + 1) * sizeof(AxisWeightTable);
    return bytes > SIZE_MAX ? 0 : static_cast<size_t>(bytes);
}

/* Bytes of one integer row, room for (dstWidth + 1) * 3 sums, or 0 when too large. */
size_t RowBytes(int32_t dstWidth) {
    const uint64_t bytes = (static_cast<uint64_t>(dstWidth) + 1) * 3 * sizeof(uint32_t);
    return bytes > SIZE_MAX ? 0 : static_cast<size_t>(bytes);
}

/* Builds one axis's table and returns the divisor its weights add up to. */
uint32_t BuildAxis(AxisWeightTable* table, int32_t n, int32_t m) {
    if (n < m) {
        BuildReduceWeights(table, n, m);
        return static_cast<uint32_t>(m);
    }
    if (n > m) {
        BuildEnlargeWeights(table, n, m, kEnlargeUnit);
        return kEnlargeUnit;
    }
    return 1;
}

/* Picks the horizontal pass's kernel and unpacks the taps it needs: a reduction to
   exactly half sums pixel pairs, spans of up to kMaxTaps pixels (short reductions,
   every enlargement) run from unpacked taps with no test in their loops, and longer
   spans sum their whole pixels. kResampleNoMemory when the taps cannot be allocated. */
int32_t ChooseHorizontalKernel(ResampleContext* context) {
    const int32_t n = context->dstWidth;
    const int32_t m = context->srcWidth;
    if (n == m) return kResampleOk;
    if (static_cast<int64_t>(m) == 2 * static_cast<int64_t>(n)) {
        context->xKernel = kHorizontalHalve;
        return kResampleOk;
    }
    const int32_t tapCount = CountTaps(context->xWeights, n, m);
    if (tapCount > kMaxTaps) {
        context->xKernel = kHorizontalSpans;
        return kResampleOk;
    }
    const uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(tapCount + 1) * sizeof(int32_t);
    // Past the address space the plain kernels still serve.
    if (bytes > SIZE_MAX) return kResampleOk;
    context->xTaps = static_cast<int32_t*>(AllocateBlock(static_cast<size_t>(bytes)));
    if (context->xTaps == nullptr) return kResampleNoMemory;
    BuildTaps(context->xTaps, tapCount, context->xWeights, n, m);
    context->xTapCount = tapCount;
    context->xKernel = kHorizontalTaps;
    if (n > m && tapCount == 2) {
        const int32_t channels = context->samplesPerRow / n;
        const int32_t sampleBytes = (context->depth == 16 || context->depth == 48) ? 2 : 1;
        const uint64_t blockCount = static_cast<uint64_t>(context->samplesPerRow) / 8;
        const uint64_t blockBytes = blockCount * kBlockInts * sizeof(int32_t);
        if (blockCount == 0 || blockBytes > SIZE_MAX) return kResampleOk;
        context->xBlocks = static_cast<int32_t*>(AllocateBlock(static_cast<size_t>(blockBytes)));
        if (context->xBlocks == nullptr) return kResampleNoMemory;
        context->xBlockCount = BuildEnlargeBlocks(context->xBlocks, context->xTaps, n, m, channels, sampleBytes);
        context->xBlockShift = channels * sampleBytes;
    }
    return kResampleOk;
}

/* The column sums and the carried row of a reduction that sums its columns first.
   Such a row is srcWidth samples and fits in memory already, since its source does. */
int32_t AllocateColumns(ResampleContext* context) {
    const size_t samples =
        static_cast<size_t>(context->samplesPerRow / context->dstWidth) * static_cast<size_t>(context->srcWidth);
    const size_t sampleBytes = (context->depth == 16 || context->depth == 48) ? 2 : 1;
    context->columnSums = static_cast<uint32_t*>(AllocateBlock(samples * sizeof(uint32_t)));
    if (context->columnSums != nullptr)
        context->carrySource = static_cast<uint8_t*>(AllocateBlock(samples * sampleBytes));
    if (context->carrySource == nullptr) return kResampleNoMemory;
    if (sampleBytes == 1) {
        context->wholeRows = static_cast<uint16_t*>(AllocateBlock(samples * sizeof(uint16_t)));
        if (context->wholeRows == nullptr) return kResampleNoMemory;
    }
    context->columnsFirst = 1;
    return kResampleOk;
}

} // namespace

int32_t ResampleOpen(ResampleContext** handle, int32_t dstWidth, int32_t dstHeight, int32_t srcWidth, int32_t srcHeight,
                     uint32_t depth) {
    *handle = nullptr;
    // Sizes are counts of at least 1; a negative one is a size of 2^31 or more.
    if (dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return kResampleBadArgument;
    const uint32_t limit = DivisorLimit(depth);
    if (limit == 0) return kResampleBadArgument;
    const size_t rowBytes = RowBytes(dstWidth);
    const size_t xTableBytes = TableBytes(dstWidth);
    const size_t yTableBytes = TableBytes(dstHeight);
    if (rowBytes == 0 || xTableBytes == 0 || yTableBytes == 0) return kResampleBadArgument;

    ResampleContext* context = static_cast<ResampleContext*>(AllocateBlock(sizeof(ResampleContext)));
    if (context == nullptr) return kResampleNoMemory;
    memset(context, 0, sizeof(*context));
    *handle = context;

    context->depth = depth;
    context->srcWidth = srcWidth;
    context->srcHeight = srcHeight;
    context->dstWidth = dstWidth;
    context->dstHeight = dstHeight;
    context->samplesPerRow = (depth == 24 || depth == 48) ? 3 * dstWidth : dstWidth;

    context->rows[0] = static_cast<uint32_t*>(AllocateBlock(rowBytes));
    if (context->rows[0] != nullptr) context->rows[1] = static_cast<uint32_t*>(AllocateBlock(rowBytes));
    if (context->rows[1] != nullptr) context->xWeights = static_cast<AxisWeightTable*>(AllocateBlock(xTableBytes));
    if (context->xWeights != nullptr) context->yWeights = static_cast<AxisWeightTable*>(AllocateBlock(yTableBytes));
    if (context->yWeights == nullptr) {
        ResampleClose(handle);
        return kResampleNoMemory;
    }

    context->xDivisor = BuildAxis(context->xWeights, dstWidth, srcWidth);
    context->yDivisor = BuildAxis(context->yWeights, dstHeight, srcHeight);
    if (ChooseHorizontalKernel(context) != kResampleOk) {
        ResampleClose(handle);
        return kResampleNoMemory;
    }

    // Below the limit no weighted sum passes 2^32. The vertical divisor exceeds it
    // only when more than the limit of rows are reduced into one: refused like the
    // horizontal case, since those sums would wrap.
    if (context->xDivisor > limit || context->yDivisor > limit) {
        ResampleClose(handle);
        return kResampleDivisorTooLarge;
    }
    // Fold: the horizontal pass then keeps its full sums and the only division comes
    // when a row is handed out. A product equal to the limit still folds.
    const uint64_t product = static_cast<uint64_t>(context->xDivisor) * context->yDivisor;
    if (product <= limit) {
        context->yDivisor = static_cast<uint32_t>(product);
        context->xDivisor = 1;
    }
    // Both axes halved: every weight is dstWidth * dstHeight and the divisor four times
    // that, so a destination sample is its four source samples' sum divided by 4.
    // Unfolded, the horizontal pass divides n_x (a + b) by 2 n_x and the vertical one
    // n_y (h + h') by 2 n_y: each a pair's sum halved, truncated.
    if (context->xKernel == kHorizontalHalve &&
        static_cast<int64_t>(srcHeight) == 2 * static_cast<int64_t>(dstHeight)) {
        context->halveBoth = context->xDivisor == 1 ? kHalveFolded : kHalveEachAxis;
    }
    // A reduction to exactly half keeps its rows: its horizontal kernel on the source
    // samples is as cheap as the extra pass over the summed columns.
    if (dstWidth < srcWidth && dstHeight < srcHeight && context->xDivisor == 1 &&
        context->xKernel != kHorizontalHalve && AllocateColumns(context) != kResampleOk) {
        ResampleClose(handle);
        return kResampleNoMemory;
    }
    // Unfolded, a sum of the horizontal pass is at most the largest sample times
    // xDivisor, so once divided it is a sample again.
    if (dstHeight > srcHeight && context->yDivisor == kEnlargeUnit && (depth == 8 || depth == 24)) {
        const size_t lanes = 2 * static_cast<size_t>(context->samplesPerRow);
        context->narrowRows = static_cast<uint16_t*>(AllocateBlock(lanes * sizeof(uint16_t)));
        if (context->narrowRows == nullptr) {
            ResampleClose(handle);
            return kResampleNoMemory;
        }
    }
    return kResampleOk;
}

int32_t ResampleClose(ResampleContext** handle) {
    ResampleContext* context = *handle;
    if (context == nullptr) return kResampleOk;
    ReleaseBlock(context->rows[0]);
    ReleaseBlock(context->rows[1]);
    ReleaseBlock(context->xWeights);
    ReleaseBlock(context->yWeights);
    ReleaseBlock(context->xTaps);
    ReleaseBlock(context->xBlocks);
    ReleaseBlock(context->columnSums);
    ReleaseBlock(context->carrySource);
    ReleaseBlock(context->wholeRows);
    ReleaseBlock(context->narrowRows);
    ReleaseBlock(context);
    *handle = nullptr;
    return kResampleOk;
}
