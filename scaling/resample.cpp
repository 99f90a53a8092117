// SPDX-License-Identifier: MIT
/* The resampler's four operations. Opening works out what its sizes need (the
   divisors, folded into one where their product allows, the mode of each axis and
   every block's byte count), then allocates the context, its two integer rows, the
   weight table of each axis and the buffers of its modes, and has the kernels chosen
   (plan.cpp). A row operation checks that the call is in order and runs the plan's
   kernel. */
#include "scaling/resample.h"

#include <stddef.h>
#include <string.h>

#include "heap/heap.h"
#include "scaling/depth.h"
#include "scaling/kernels.h"
#include "scanfx/scale_memory.h"

namespace {

// What ScanfxScaleMemoryBound counts for the context, the taps of a reduction and the
// blocks of an enlargement.
static_assert(sizeof(ResampleContext) <= kScanfxScaleContextBytes, "the public bound covers the context");
static_assert((kMaxTaps + 1) * sizeof(int32_t) <= 36, "the public bound counts 36 bytes of taps a pixel");
static_assert((4 + 1) * sizeof(int32_t) + kTapGroupInts * sizeof(uint32_t) / 8 <= 36,
              "and of four taps with their groups");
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
   anything is allocated: the divisors and their fold, the mode of each axis, and the
   byte count of every block, each in 64 bits and 0 for a block not needed. */
struct OpenSizes {
    uint32_t xDivisor; /* after the fold */
    uint32_t yDivisor;
    bool divisorTooLarge;
    int32_t horizontalMode; /* kHorizontalTaps also stands for kHorizontalBlocks, which
                               only the blocks built can tell */
    int32_t verticalMode;
    int32_t tapCount;  /* kHorizontalTaps */
    uint64_t rowBytes; /* each of the two */
    uint64_t xTableBytes;
    uint64_t yTableBytes;
    uint64_t tapBytes; /* the taps, and after them their pairs where there are some */
    uint64_t tapPairBytes;
    uint64_t blockBytes;
    uint64_t columnSumBytes;
    uint64_t carrySourceBytes;
    uint64_t wholeRowBytes;
    uint64_t narrowRowBytes;
};

OpenSizes SizeOpen(int32_t dstWidth, int32_t dstHeight, int32_t srcWidth, int32_t srcHeight, uint32_t depth,
                   uint32_t limit) {
    OpenSizes sizes = {};
    const uint64_t channels = (depth == 24 || depth == 48) ? 3 : 1;
    const uint64_t sampleBytes = (depth == 16 || depth == 48) ? 2 : 1;
    const uint64_t samplesPerRow = channels * static_cast<uint64_t>(dstWidth);

    // Below the limit no weighted sum passes 2^32; the vertical divisor exceeds it only
    // when more than the limit of rows are reduced into one, whose sums would wrap.
    // Folded, the horizontal pass keeps its full sums and the only division comes when
    // a row is handed out; a product equal to the limit still folds.
    const uint32_t xDivisor = AxisDivisor(dstWidth, srcWidth);
    const uint32_t yDivisor = AxisDivisor(dstHeight, srcHeight);
    sizes.divisorTooLarge = xDivisor > limit || yDivisor > limit;
    const uint64_t product = static_cast<uint64_t>(xDivisor) * yDivisor;
    const bool folded = product <= limit;
    sizes.xDivisor = folded ? 1 : xDivisor;
    sizes.yDivisor = folded ? static_cast<uint32_t>(product) : yDivisor;

    // A reduction to exactly half sums pixel pairs; spans of up to kMaxTaps pixels
    // (short reductions, every enlargement) run from unpacked taps with no test in
    // their loops; longer spans sum their whole pixels.
    const int32_t n = dstWidth;
    const int32_t m = srcWidth;
    sizes.horizontalMode = kHorizontalWiden;
    if (n != m) {
        if (static_cast<int64_t>(m) == 2 * static_cast<int64_t>(n)) {
            sizes.horizontalMode = kHorizontalHalve;
        } else {
            sizes.tapCount = TapCount(n, m);
            sizes.horizontalMode = sizes.tapCount > kMaxTaps ? kHorizontalSpans : kHorizontalTaps;
        }
    }

    sizes.rowBytes = (static_cast<uint64_t>(dstWidth) + 1) * 3 * sizeof(uint32_t);
    sizes.xTableBytes = (static_cast<uint64_t>(dstWidth) + 1) * sizeof(AxisWeightTable);
    sizes.yTableBytes = (static_cast<uint64_t>(dstHeight) + 1) * sizeof(AxisWeightTable);
    if (sizes.horizontalMode == kHorizontalTaps) {
        sizes.tapBytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(sizes.tapCount + 1) * sizeof(int32_t);
        // An 8-bit reduction of up to four taps also has its taps by groups with the
        // weights in 16-bit pairs, 13 bytes a destination sample: within the public
        // bound's 36 bytes of taps a pixel, as five integers and those are 33.
        if (depth == 8 && n < m && sizes.tapCount <= 4 && n <= kMaxPairedWidth) {
            sizes.tapPairBytes = static_cast<uint64_t>(n / 8) * kTapGroupInts * sizeof(uint32_t);
            sizes.tapBytes += sizes.tapPairBytes;
        }
        // An enlargement of two taps also runs its leading pixels by blocks.
        if (n > m && sizes.tapCount == 2) sizes.blockBytes = samplesPerRow / 8 * kBlockInts * sizeof(int32_t);
    }
    // Both axes halved exactly take two source rows into one destination row. A
    // reduction on both axes with the one division at hand-out sums the source rows
    // first, unless it halves the width: that kernel on the source samples is as cheap
    // as the extra pass over the summed columns. Its row buffers hold srcWidth pixels.
    const bool halveBoth = sizes.horizontalMode == kHorizontalHalve &&
                           static_cast<int64_t>(srcHeight) == 2 * static_cast<int64_t>(dstHeight);
    const bool columnsFirst =
        dstWidth < srcWidth && dstHeight < srcHeight && folded && sizes.horizontalMode != kHorizontalHalve;
    sizes.verticalMode = dstHeight < srcHeight   ? kVerticalReduce
                         : dstHeight > srcHeight ? kVerticalEnlarge
                                                 : kVerticalEqual;
    if (halveBoth) sizes.verticalMode = kVerticalHalve;
    if (columnsFirst) {
        sizes.verticalMode = kVerticalReduceColumns;
        const uint64_t samples = channels * static_cast<uint64_t>(srcWidth);
        sizes.columnSumBytes = samples * sizeof(uint32_t);
        sizes.carrySourceBytes = samples * sampleBytes;
        if (sampleBytes == 1) sizes.wholeRowBytes = samples * sizeof(uint16_t);
    }
    // Unfolded, a sum of the horizontal pass is at most the largest sample times
    // xDivisor, so once divided it is a sample again: a vertical enlargement dividing
    // by 65536 alone keeps its two rows as 16-bit lanes.
    if (dstHeight > srcHeight && sizes.yDivisor == kEnlargeUnit && (depth == 8 || depth == 24)) {
        sizes.verticalMode = kVerticalEnlargeNarrow;
        sizes.narrowRowBytes = 2 * samplesPerRow * sizeof(uint16_t);
    }
    return sizes;
}

/* True when every block of the sizes fits a byte count of 32 bits. The column buffers
   (of a fold, so of at most the divisor limit's source pixels) and the narrow rows
   (smaller than one row of sums) cannot be the first to pass it; they are checked all
   the same. */
bool FitsIn32Bits(const OpenSizes& sizes) {
    const uint64_t counts[] = {sizes.rowBytes,         sizes.xTableBytes,   sizes.yTableBytes,
                               sizes.tapBytes,         sizes.blockBytes,    sizes.columnSumBytes,
                               sizes.carrySourceBytes, sizes.wholeRowBytes, sizes.narrowRowBytes};
    for (uint64_t count : counts) {
        if (count > UINT32_MAX) return false;
    }
    return true;
}

/* A block of a byte count checked to fit in 32 bits, so in a size_t. */
template <class T> T* AllocatePlanned(uint64_t byteCount) {
    return static_cast<T*>(AllocateBlock(static_cast<size_t>(byteCount)));
}

/* Unpacks the taps of a horizontal mode of taps and, for an enlargement of two taps,
   its blocks, which make the mode kHorizontalBlocks when any holds.
   kResampleNoMemory when either cannot be allocated. */
int32_t BuildHorizontalTables(ResampleContext* context, const OpenSizes& sizes) {
    ResamplePlan& plan = context->plan;
    plan.horizontalMode = sizes.horizontalMode;
    if (sizes.horizontalMode != kHorizontalTaps) return kResampleOk;
    const int32_t n = context->dstWidth;
    const int32_t m = context->srcWidth;
    plan.xTaps = AllocatePlanned<int32_t>(sizes.tapBytes);
    if (plan.xTaps == nullptr) return kResampleNoMemory;
    BuildTaps(plan.xTaps, sizes.tapCount, context->xWeights, n, m);
    plan.xTapCount = sizes.tapCount;
    if (sizes.tapPairBytes != 0) {
        plan.xTapPairs = reinterpret_cast<uint32_t*>(plan.xTaps + static_cast<ptrdiff_t>(n) * (sizes.tapCount + 1));
        plan.xTapGroupCount = BuildTapPairs(plan.xTapPairs, plan.xTaps, sizes.tapCount, n, m);
    }
    if (sizes.blockBytes == 0) return kResampleOk;
    const int32_t channels = context->samplesPerRow / n;
    const int32_t sampleBytes = (context->depth == 16 || context->depth == 48) ? 2 : 1;
    plan.xBlocks = AllocatePlanned<int32_t>(sizes.blockBytes);
    if (plan.xBlocks == nullptr) return kResampleNoMemory;
    plan.xBlockCount = BuildEnlargeBlocks(plan.xBlocks, plan.xTaps, n, m, channels, sampleBytes);
    plan.xBlockShift = channels * sampleBytes;
    if (plan.xBlockCount > 0) plan.horizontalMode = kHorizontalBlocks;
    return kResampleOk;
}

/* The column sums, the carried row and, at 8 and 24 bits, the whole rows of a
   reduction that sums its columns first. */
int32_t AllocateColumns(ResampleContext* context, const OpenSizes& sizes) {
    context->columnSums = AllocatePlanned<uint32_t>(sizes.columnSumBytes);
    if (context->columnSums != nullptr) context->carrySource = AllocatePlanned<uint8_t>(sizes.carrySourceBytes);
    if (context->carrySource == nullptr) return kResampleNoMemory;
    if (sizes.wholeRowBytes != 0) {
        context->wholeRows = AllocatePlanned<uint16_t>(sizes.wholeRowBytes);
        if (context->wholeRows == nullptr) return kResampleNoMemory;
    }
    return kResampleOk;
}

} // namespace

int32_t ResampleOpenAtLevel(ResampleContext** handle, int32_t dstWidth, int32_t dstHeight, int32_t srcWidth,
                            int32_t srcHeight, uint32_t depth, int32_t level) {
    *handle = nullptr;
    // Sizes are counts of at least 1; a negative one is a size of 2^31 or more.
    if (dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return kResampleBadArgument;
    const uint32_t limit = DivisorLimit(depth);
    if (limit == 0) return kResampleBadArgument;
    // Every block's byte count is checked before the first allocation, against 32 bits
    // whatever the size_t of the build: a call the 32-bit build cannot address is
    // refused in the same way on a 64-bit one, before either allocates anything.
    const OpenSizes sizes = SizeOpen(dstWidth, dstHeight, srcWidth, srcHeight, depth, limit);
    if (!FitsIn32Bits(sizes)) return kResampleBadArgument;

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

    context->rows[0] = AllocatePlanned<uint32_t>(sizes.rowBytes);
    if (context->rows[0] != nullptr) context->rows[1] = AllocatePlanned<uint32_t>(sizes.rowBytes);
    if (context->rows[1] != nullptr) context->xWeights = AllocatePlanned<AxisWeightTable>(sizes.xTableBytes);
    if (context->xWeights != nullptr) context->yWeights = AllocatePlanned<AxisWeightTable>(sizes.yTableBytes);
    if (context->yWeights == nullptr) {
        ResampleClose(handle);
        return kResampleNoMemory;
    }
    BuildAxis(context->xWeights, dstWidth, srcWidth);
    BuildAxis(context->yWeights, dstHeight, srcHeight);
    if (BuildHorizontalTables(context, sizes) != kResampleOk) {
        ResampleClose(handle);
        return kResampleNoMemory;
    }
    if (sizes.divisorTooLarge) {
        ResampleClose(handle);
        return kResampleDivisorTooLarge;
    }
    context->xDivisor = sizes.xDivisor;
    context->yDivisor = sizes.yDivisor;
    context->plan.verticalMode = sizes.verticalMode;
    if (sizes.columnSumBytes != 0 && AllocateColumns(context, sizes) != kResampleOk) {
        ResampleClose(handle);
        return kResampleNoMemory;
    }
    if (sizes.narrowRowBytes != 0) {
        context->narrowRows = AllocatePlanned<uint16_t>(sizes.narrowRowBytes);
        if (context->narrowRows == nullptr) {
            ResampleClose(handle);
            return kResampleNoMemory;
        }
    }
    const int32_t processor = ProcessorCpuLevel();
    ChooseKernels(context, level < processor ? level : processor);
    return kResampleOk;
}

int32_t ResampleOpen(ResampleContext** handle, int32_t dstWidth, int32_t dstHeight, int32_t srcWidth, int32_t srcHeight,
                     uint32_t depth) {
    return ResampleOpenAtLevel(handle, dstWidth, dstHeight, srcWidth, srcHeight, depth, kCpuHighest);
}

int32_t ResampleClose(ResampleContext** handle) {
    ResampleContext* context = *handle;
    if (context == nullptr) return kResampleOk;
    ReleaseBlock(context->rows[0]);
    ReleaseBlock(context->rows[1]);
    ReleaseBlock(context->xWeights);
    ReleaseBlock(context->yWeights);
    ReleaseBlock(context->plan.xTaps);
    ReleaseBlock(context->plan.xBlocks);
    ReleaseBlock(context->columnSums);
    ReleaseBlock(context->carrySource);
    ReleaseBlock(context->wholeRows);
    ReleaseBlock(context->narrowRows);
    ReleaseBlock(context);
    *handle = nullptr;
    return kResampleOk;
}

int32_t ResamplePutRow(ResampleContext* context, const uint8_t* source, int32_t* readyCount) {
    // A row beyond the last would read past the vertical table; a row while finished
    // rows wait would overwrite the sums they are still made from, and an enlargement
    // would read its ready count from the wrong place of its table.
    if (context->rowsIn >= context->srcHeight || context->readyCount > 0) return kResampleBadArgument;
    const int32_t status = context->plan.putRow(context, source);
    *readyCount = context->readyCount;
    return status;
}

int32_t ResampleGetRow(ResampleContext* context, uint8_t* destination, int32_t* readyCount) {
    if (context->rowsOut >= context->dstHeight) return kResampleOk;
    // Taking a row that is not finished would read past the table or a half sum.
    if (context->readyCount <= 0) return kResampleBadArgument;
    context->plan.getRow(context, destination);
    context->rowsOut += 1;
    context->readyCount -= 1;
    *readyCount = context->readyCount;
    return kResampleOk;
}
