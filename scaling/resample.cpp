/* Opening and closing a resampler: the plan of its sizes (the divisors, folded into
   one where their product allows, the horizontal kernel and every block's byte
   count), then the context, its two integer rows, the weight table of each axis and
   the buffers of the passes the plan chose. */
#include "scaling/resample.h"

#include <stddef.h>
#include <string.h>

#include "heap/heap.h"
#include "scaling/depth.h"
#include "scanfx/scale_memory.h"

namespace {

// What ScanfxScaleMemoryBound counts for the context, the taps of a reduction and the
// blocks of an enlargement.
static_assert(sizeof(ResampleContext) <= kScanfxScaleContextBytes, "the public bound covers the context");
static_assert((kMaxTaps + 1) * sizeof(int32_t) <= 36, "the public bound counts 36 bytes of taps a pixel");
static_assert(kBlockInts * sizeof(int32_t) <= 9 * 8, "the public bound counts 9 bytes of blocks a sample");

/* The divisor an axis's weights add up to: m when reduced, kEnlargeUnit when enlarged,
   1 when its sizes are equal. */
uint32_t AxisDivisor(int32_t n, int32_t m) {
    if (n < m) return static_cast<uint32_t>(m);
    if (n > m) return kEnlargeUnit;
    return 1;
}

/* Builds one axis's table; an axis of equal sizes leaves it unwritten. */
void BuildAxis(AxisWeightTable* table, int32_t n, int32_t m) {
    if (n < m) BuildReduceWeights(table, n, m);
    if (n > m) BuildEnlargeWeights(table, n, m, kEnlargeUnit);
}

/* What ResampleOpen builds for one set of sizes, decided from the sizes alone before
   anything is allocated: the divisors and their fold, the horizontal kernel, which
   optional buffers the passes use, and the byte count of every block, each in 64 bits
   and 0 for a block not needed. */
struct OpenPlan {
    uint32_t xDivisor; /* after the fold */
    uint32_t yDivisor;
    bool divisorTooLarge;
    int32_t xKernel;
    int32_t tapCount; /* kHorizontalTaps */
    bool columnsFirst;
    uint64_t rowBytes; /* each of the two */
    uint64_t xTableBytes;
    uint64_t yTableBytes;
    uint64_t tapBytes;
    uint64_t blockBytes;
    uint64_t columnSumBytes;
    uint64_t carrySourceBytes;
    uint64_t wholeRowBytes;
    uint64_t narrowRowBytes;
};

OpenPlan PlanOpen(int32_t dstWidth, int32_t dstHeight, int32_t srcWidth, int32_t srcHeight, uint32_t depth,
                  uint32_t limit) {
    OpenPlan plan = {};
    const uint64_t channels = (depth == 24 || depth == 48) ? 3 : 1;
    const uint64_t sampleBytes = (depth == 16 || depth == 48) ? 2 : 1;
    const uint64_t samplesPerRow = channels * static_cast<uint64_t>(dstWidth);

    // Below the limit no weighted sum passes 2^32; the vertical divisor exceeds it only
    // when more than the limit of rows are reduced into one, whose sums would wrap.
    // Folded, the horizontal pass keeps its full sums and the only division comes when
    // a row is handed out; a product equal to the limit still folds.
    const uint32_t xDivisor = AxisDivisor(dstWidth, srcWidth);
    const uint32_t yDivisor = AxisDivisor(dstHeight, srcHeight);
    plan.divisorTooLarge = xDivisor > limit || yDivisor > limit;
    const uint64_t product = static_cast<uint64_t>(xDivisor) * yDivisor;
    const bool folded = product <= limit;
    plan.xDivisor = folded ? 1 : xDivisor;
    plan.yDivisor = folded ? static_cast<uint32_t>(product) : yDivisor;

    // A reduction to exactly half sums pixel pairs; spans of up to kMaxTaps pixels
    // (short reductions, every enlargement) run from unpacked taps with no test in
    // their loops; longer spans sum their whole pixels.
    const int32_t n = dstWidth;
    const int32_t m = srcWidth;
    plan.xKernel = kHorizontalPlain;
    if (n != m) {
        if (static_cast<int64_t>(m) == 2 * static_cast<int64_t>(n)) {
            plan.xKernel = kHorizontalHalve;
        } else {
            plan.tapCount = TapCount(n, m);
            plan.xKernel = plan.tapCount > kMaxTaps ? kHorizontalSpans : kHorizontalTaps;
        }
    }

    plan.rowBytes = (static_cast<uint64_t>(dstWidth) + 1) * 3 * sizeof(uint32_t);
    plan.xTableBytes = (static_cast<uint64_t>(dstWidth) + 1) * sizeof(AxisWeightTable);
    plan.yTableBytes = (static_cast<uint64_t>(dstHeight) + 1) * sizeof(AxisWeightTable);
    if (plan.xKernel == kHorizontalTaps) {
        plan.tapBytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(plan.tapCount + 1) * sizeof(int32_t);
        // An enlargement of two taps also runs its leading pixels by blocks.
        if (n > m && plan.tapCount == 2) plan.blockBytes = samplesPerRow / 8 * kBlockInts * sizeof(int32_t);
    }
    // A reduction on both axes with the one division at hand-out sums the source rows
    // first, unless it halves the width: that kernel on the source samples is as cheap
    // as the extra pass over the summed columns. Its row buffers hold srcWidth pixels.
    plan.columnsFirst = dstWidth < srcWidth && dstHeight < srcHeight && folded && plan.xKernel != kHorizontalHalve;
    if (plan.columnsFirst) {
        const uint64_t samples = channels * static_cast<uint64_t>(srcWidth);
        plan.columnSumBytes = samples * sizeof(uint32_t);
        plan.carrySourceBytes = samples * sampleBytes;
        if (sampleBytes == 1) plan.wholeRowBytes = samples * sizeof(uint16_t);
    }
    // Unfolded, a sum of the horizontal pass is at most the largest sample times
    // xDivisor, so once divided it is a sample again: a vertical enlargement dividing
    // by 65536 alone keeps its two rows as 16-bit lanes.
    if (dstHeight > srcHeight && plan.yDivisor == kEnlargeUnit && (depth == 8 || depth == 24))
        plan.narrowRowBytes = 2 * samplesPerRow * sizeof(uint16_t);
    return plan;
}

/* True when every block of the plan fits a byte count of 32 bits. The column buffers
   (of a fold, so of at most the divisor limit's source pixels) and the narrow rows
   (smaller than one row of sums) cannot be the first to pass it; they are checked all
   the same. */
bool FitsIn32Bits(const OpenPlan& plan) {
    const uint64_t counts[] = {plan.rowBytes,         plan.xTableBytes,   plan.yTableBytes,
                               plan.tapBytes,         plan.blockBytes,    plan.columnSumBytes,
                               plan.carrySourceBytes, plan.wholeRowBytes, plan.narrowRowBytes};
    for (uint64_t count : counts) {
        if (count > UINT32_MAX) return false;
    }
    return true;
}

/* A block of a byte count the plan has checked to fit in 32 bits, so in a size_t. */
template <class T> T* AllocatePlanned(uint64_t byteCount) {
    return static_cast<T*>(AllocateBlock(static_cast<size_t>(byteCount)));
}

/* Unpacks the taps of the plan's horizontal kernel and, for an enlargement of two
   taps, its blocks. kResampleNoMemory when either cannot be allocated. */
int32_t BuildHorizontalKernel(ResampleContext* context, const OpenPlan& plan) {
    context->xKernel = plan.xKernel;
    if (plan.xKernel != kHorizontalTaps) return kResampleOk;
    const int32_t n = context->dstWidth;
    const int32_t m = context->srcWidth;
    context->xTaps = AllocatePlanned<int32_t>(plan.tapBytes);
    if (context->xTaps == nullptr) return kResampleNoMemory;
    BuildTaps(context->xTaps, plan.tapCount, context->xWeights, n, m);
    context->xTapCount = plan.tapCount;
    if (plan.blockBytes == 0) return kResampleOk;
    const int32_t channels = context->samplesPerRow / n;
    const int32_t sampleBytes = (context->depth == 16 || context->depth == 48) ? 2 : 1;
    context->xBlocks = AllocatePlanned<int32_t>(plan.blockBytes);
    if (context->xBlocks == nullptr) return kResampleNoMemory;
    context->xBlockCount = BuildEnlargeBlocks(context->xBlocks, context->xTaps, n, m, channels, sampleBytes);
    context->xBlockShift = channels * sampleBytes;
    return kResampleOk;
}

/* The column sums, the carried row and, at 8 and 24 bits, the whole rows of a
   reduction that sums its columns first. */
int32_t AllocateColumns(ResampleContext* context, const OpenPlan& plan) {
    context->columnSums = AllocatePlanned<uint32_t>(plan.columnSumBytes);
    if (context->columnSums != nullptr) context->carrySource = AllocatePlanned<uint8_t>(plan.carrySourceBytes);
    if (context->carrySource == nullptr) return kResampleNoMemory;
    if (plan.wholeRowBytes != 0) {
        context->wholeRows = AllocatePlanned<uint16_t>(plan.wholeRowBytes);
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
    // Every block's byte count is checked before the first allocation, against 32 bits
    // whatever the size_t of the build: a call the 32-bit build cannot address is
    // refused in the same way on a 64-bit one, before either allocates anything.
    const OpenPlan plan = PlanOpen(dstWidth, dstHeight, srcWidth, srcHeight, depth, limit);
    if (!FitsIn32Bits(plan)) return kResampleBadArgument;

    ResampleContext* context = static_cast<ResampleContext*>(AllocateBlock(sizeof(ResampleContext)));
    if (context == nullptr) return kResampleNoMemory;
    memset(context, 0, sizeof(*context));
    *handle = context;

    context->depth = depth;
    context->srcWidth = srcWidth;
    context->srcHeight = srcHeight;
    context->dstWidth = dstWidth;
    context->dstHeight = dstHeight;
    // Fits: a row, checked above, holds 4 bytes for each of these and more.
    context->samplesPerRow = (depth == 24 || depth == 48) ? 3 * dstWidth : dstWidth;

    context->rows[0] = AllocatePlanned<uint32_t>(plan.rowBytes);
    if (context->rows[0] != nullptr) context->rows[1] = AllocatePlanned<uint32_t>(plan.rowBytes);
    if (context->rows[1] != nullptr) context->xWeights = AllocatePlanned<AxisWeightTable>(plan.xTableBytes);
    if (context->xWeights != nullptr) context->yWeights = AllocatePlanned<AxisWeightTable>(plan.yTableBytes);
    if (context->yWeights == nullptr) {
        ResampleClose(handle);
        return kResampleNoMemory;
    }
    BuildAxis(context->xWeights, dstWidth, srcWidth);
    BuildAxis(context->yWeights, dstHeight, srcHeight);
    if (BuildHorizontalKernel(context, plan) != kResampleOk) {
        ResampleClose(handle);
        return kResampleNoMemory;
    }
    if (plan.divisorTooLarge) {
        ResampleClose(handle);
        return kResampleDivisorTooLarge;
    }
    context->xDivisor = plan.xDivisor;
    context->yDivisor = plan.yDivisor;
    // Both axes halved: every weight is dstWidth * dstHeight and the divisor four times
    // that, so a destination sample is its four source samples' sum divided by 4.
    // Unfolded, the horizontal pass divides n_x (a + b) by 2 n_x and the vertical one
    // n_y (h + h') by 2 n_y: each a pair's sum halved, truncated.
    if (plan.xKernel == kHorizontalHalve && static_cast<int64_t>(srcHeight) == 2 * static_cast<int64_t>(dstHeight)) {
        context->halveBoth = plan.xDivisor == 1 ? kHalveFolded : kHalveEachAxis;
    }
    if (plan.columnsFirst && AllocateColumns(context, plan) != kResampleOk) {
        ResampleClose(handle);
        return kResampleNoMemory;
    }
    if (plan.narrowRowBytes != 0) {
        context->narrowRows = AllocatePlanned<uint16_t>(plan.narrowRowBytes);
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
