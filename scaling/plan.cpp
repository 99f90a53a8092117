// SPDX-License-Identifier: MIT
/* Choosing a context's kernels, once, when it opens: from the modes of its axes, its
   depth, its divisors and the CPU level, each job of its plan takes the kernel of the
   highest level that has one, as pixman's implementations fall back along their
   chain. This is the one place where the depth, the modes and the level become
   functions; the rows only call them.

   For example, a 48-bit page shrunk to 37 % on an AVX2 processor has horizontal mode
   kHorizontalTaps with 4 taps: its horizontal kernel is kHorizontalAvx2.taps[3][3],
   HorizontalPixelTapsAvx2<Depth48, 4> with TapRow<Depth48, 4> on the rest of each row
   (horizontal_avx2.cpp, avx2_rows.h), whose plain reference is TapRow<Depth48, 4>
   (plain_kernels.h), the plain level's kernel, and the general HorizontalResample48. */
#include "scaling/kernels.h"

namespace {

/* The levels, lowest first. */
const KernelLevel kLevels[kCpuLevelCount] = {
    {&kHorizontalPlain, &kHalveBothPlain, &kVerticalPlain},
    {&kHorizontalAvx2, &kHalveBothAvx2, &kVerticalAvx2},
};

/* The kernel that entry reads from the highest level up to level that has one (not
   null). The plain level has one for every job it can do, so only a job that no level
   can do for these sizes (kHorizontalBlocks below AVX2) comes back null. */
template <class Entry> auto Pick(int32_t level, Entry entry) -> decltype(entry(kLevels[0])) {
    for (int32_t at = level; at > kCpuPlain; --at) {
        if (const auto kernel = entry(kLevels[at])) return kernel;
    }
    return entry(kLevels[kCpuPlain]);
}

/* The horizontal kernel and what it leaves to divide. */
void ChooseHorizontal(ResampleContext* context, int32_t level) {
    ResamplePlan& plan = context->plan;
    const int32_t d = DepthIndex(context->depth);
    const int32_t taps = plan.xTapCount - 1;
    const int32_t quotient = QuotientIndex(context->xDivisor, LargestSample(context->depth));
    auto divideBy = [&](int32_t form) {
        return Pick(level, [&](const KernelLevel& l) { return l.horizontal->divide[form]; });
    };
    plan.divide = divideBy(quotient);
    if (plan.verticalMode == kVerticalReduceColumns) {
        // A reduction on both axes with one division: the pass runs on column sums,
        // which only know their pixels' sample counts.
        const int32_t ch = context->samplesPerRow == context->dstWidth ? 0 : 1;
        plan.horizontal = plan.horizontalMode == kHorizontalSpans
                              ? Pick(level, [&](const KernelLevel& l) { return l.horizontal->sumSpans[ch]; })
                              : Pick(level, [&](const KernelLevel& l) { return l.horizontal->sumTaps[ch][taps]; });
        return;
    }
    switch (plan.horizontalMode) {
    case kHorizontalWiden:
        plan.horizontal = Pick(level, [&](const KernelLevel& l) { return l.horizontal->widen[d]; });
        return;
    case kHorizontalBlocks: {
        // The kernels by blocks divide by 65536 as they go, or have nothing to divide.
        HorizontalKernel blocks = nullptr;
        if (quotient == kQuotientKeep)
            blocks = Pick(level, [&](const KernelLevel& l) { return l.horizontal->blocks[d]; });
        if (quotient == kQuotientShift) {
            blocks = Pick(level, [&](const KernelLevel& l) { return l.horizontal->blocksShifted[d]; });
        }
        if (blocks != nullptr) {
            plan.horizontal = blocks;
            plan.divide = divideBy(kQuotientKeep);
            return;
        }
        // A level without blocks reads the enlargement's two taps.
        plan.horizontal = Pick(level, [&](const KernelLevel& l) { return l.horizontal->taps[d][taps]; });
        return;
    }
    case kHorizontalTaps:
        plan.horizontal = Pick(level, [&](const KernelLevel& l) { return l.horizontal->taps[d][taps]; });
        return;
    case kHorizontalSpans:
        plan.horizontal = Pick(level, [&](const KernelLevel& l) { return l.horizontal->spans[d]; });
        return;
    default:
        // A halving divided by its own divisor 2n halves each pair as it goes.
        if (context->xDivisor == static_cast<uint32_t>(context->srcWidth)) {
            plan.horizontal = Pick(level, [&](const KernelLevel& l) { return l.horizontal->halveDivided[d]; });
            plan.divide = divideBy(kQuotientKeep);
        } else {
            plan.horizontal = Pick(level, [&](const KernelLevel& l) { return l.horizontal->halve[d]; });
        }
        return;
    }
}

/* The horizontal pass into 16-bit lanes of kVerticalEnlargeNarrow: by blocks straight
   into the lanes where a level has them, else through the horizontal kernel. */
void ChooseNarrow(ResampleContext* context, int32_t level) {
    ResamplePlan& plan = context->plan;
    plan.narrow = nullptr;
    if (plan.verticalMode != kVerticalEnlargeNarrow) return;
    if (plan.horizontalMode == kHorizontalBlocks && context->xDivisor == kEnlargeUnit) {
        const int32_t at = context->depth == 24 ? 1 : 0;
        plan.narrow = Pick(level, [&](const KernelLevel& l) { return l.horizontal->narrowBlocks[at]; });
    }
    if (plan.narrow == nullptr) plan.narrow = Pick(level, [&](const KernelLevel& l) { return l.horizontal->narrow; });
}

/* The put-row and get-row kernels of the vertical mode. */
void ChooseVertical(ResampleContext* context, int32_t level) {
    ResamplePlan& plan = context->plan;
    const int32_t d = DepthIndex(context->depth);
    const int32_t s = context->depth == 16 || context->depth == 48 ? 1 : 0;
    const int32_t quotient = QuotientIndex(context->yDivisor, LargestSample(context->depth));
    auto store = [&](const KernelLevel& l) { return l.vertical->store[s][quotient]; };
    switch (plan.verticalMode) {
    case kVerticalHalve: {
        const int32_t eachAxis = context->xDivisor == 1 ? 0 : 1;
        plan.putRow = Pick(level, [&](const KernelLevel& l) { return l.halveBoth->putRow[d][eachAxis]; });
        plan.getRow = Pick(level, [&](const KernelLevel& l) { return l.vertical->copy[s]; });
        return;
    }
    case kVerticalReduce:
        plan.putRow = Pick(level, [&](const KernelLevel& l) { return l.vertical->reduce; });
        plan.getRow = Pick(level, store);
        return;
    case kVerticalReduceColumns:
        plan.putRow = Pick(level, [&](const KernelLevel& l) { return l.vertical->reduceColumns[s]; });
        plan.getRow = Pick(level, store);
        return;
    case kVerticalEnlarge:
        plan.putRow = Pick(level, [&](const KernelLevel& l) { return l.vertical->enlarge; });
        plan.getRow = Pick(level, [&](const KernelLevel& l) { return l.vertical->enlargeStore[s][quotient]; });
        return;
    case kVerticalEnlargeNarrow:
        plan.putRow = Pick(level, [&](const KernelLevel& l) { return l.vertical->enlargeNarrow; });
        plan.getRow = Pick(level, [&](const KernelLevel& l) { return l.vertical->blend; });
        return;
    default:
        plan.putRow = Pick(level, [&](const KernelLevel& l) { return l.vertical->equal; });
        plan.getRow = Pick(level, store);
        return;
    }
}

} // namespace

void ChooseKernels(ResampleContext* context, int32_t level) {
    ChooseHorizontal(context, level);
    ChooseNarrow(context, level);
    ChooseVertical(context, level);
}
