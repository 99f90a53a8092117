// SPDX-License-Identifier: MIT
// The plan of a context: the mode of each axis from the sizes and divisors, and every
// kernel chosen once from the tables of its CPU level or the levels below.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "scaling/kernels.h"

namespace {

struct PlanCase {
    const char* name;
    uint32_t depth;
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
    int32_t horizontalMode, verticalMode;
};

class Plan : public testing::TestWithParam<PlanCase> {};

// Every kernel a table holds, as addresses: the tables are records of kernel pointers
// and nothing else.
template <class Table> void AddKernels(const Table& table, std::set<const void*>* kernels) {
    using AnyKernel = void (*)();
    static_assert(sizeof(Table) % sizeof(AnyKernel) == 0, "a table holds only kernels");
    const AnyKernel* entries = reinterpret_cast<const AnyKernel*>(&table);
    for (size_t i = 0; i < sizeof(Table) / sizeof(AnyKernel); ++i) {
        if (entries[i] != nullptr) kernels->insert(reinterpret_cast<const void*>(entries[i]));
    }
}

// The kernels of level and the levels below it.
std::set<const void*> KernelsUpTo(int32_t level) {
    std::set<const void*> kernels;
    AddKernels(kHorizontalPlain, &kernels);
    AddKernels(kHalveBothPlain, &kernels);
    AddKernels(kVerticalPlain, &kernels);
    if (level >= kCpuAvx2) {
        AddKernels(kHorizontalAvx2, &kernels);
        AddKernels(kHalveBothAvx2, &kernels);
        AddKernels(kVerticalAvx2, &kernels);
    }
    return kernels;
}

TEST_P(Plan, HasTheSizesModesAndKernelsOfItsLevelOrBelow) {
    const PlanCase& c = GetParam();
    for (int32_t level : {int32_t{kCpuPlain}, ProcessorCpuLevel()}) {
        SCOPED_TRACE("CPU level " + std::to_string(level));
        ResampleContext* context = nullptr;
        ASSERT_EQ(ResampleOpenAtLevel(&context, c.dstWidth, c.dstHeight, c.srcWidth, c.srcHeight, c.depth, level),
                  kResampleOk);
        const ResamplePlan& plan = context->plan;
        EXPECT_EQ(plan.horizontalMode, c.horizontalMode);
        EXPECT_EQ(plan.verticalMode, c.verticalMode);
        const std::set<const void*> kernels = KernelsUpTo(level);
        auto chosen = [&](auto kernel) { return kernels.count(reinterpret_cast<const void*>(kernel)) == 1; };
        EXPECT_TRUE(chosen(plan.putRow));
        EXPECT_TRUE(chosen(plan.getRow));
        // Halving both axes runs no horizontal pass of its own.
        if (c.verticalMode != kVerticalHalve) {
            EXPECT_TRUE(chosen(plan.horizontal));
            EXPECT_TRUE(chosen(plan.divide));
        }
        EXPECT_EQ(plan.narrow != nullptr, c.verticalMode == kVerticalEnlargeNarrow);
        if (plan.narrow != nullptr) {
            EXPECT_TRUE(chosen(plan.narrow));
        }
        ResampleClose(&context);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Plan,
    testing::Values(PlanCase{"equal", 8, 7, 5, 7, 5, kHorizontalWiden, kVerticalEqual},
                    PlanCase{"halveBoth", 8, 64, 40, 32, 20, kHorizontalHalve, kVerticalHalve},
                    PlanCase{"halveBothEachAxis", 16, 300, 400, 150, 200, kHorizontalHalve, kVerticalHalve},
                    // Halving the width alone does not sum the columns first.
                    PlanCase{"halveWidth", 16, 64, 40, 32, 30, kHorizontalHalve, kVerticalReduce},
                    // An A4 page at 37 %: unfolded at 16 bits, folded at 8.
                    PlanCase{"shrink37d48", 48, 2480, 3508, 918, 1298, kHorizontalTaps, kVerticalReduce},
                    PlanCase{"shrink37d24", 24, 2480, 3508, 918, 1298, kHorizontalTaps, kVerticalReduceColumns},
                    PlanCase{"thumbnail", 8, 2480, 3508, 256, 362, kHorizontalSpans, kVerticalReduceColumns},
                    PlanCase{"enlargeD24", 24, 100, 80, 150, 120, kHorizontalBlocks, kVerticalEnlargeNarrow},
                    PlanCase{"enlargeD16", 16, 100, 80, 150, 120, kHorizontalBlocks, kVerticalEnlarge},
                    // Folded into one division, the height's enlargement is not narrow.
                    PlanCase{"halveWidthEnlargeHeight", 8, 100, 80, 50, 120, kHorizontalHalve, kVerticalEnlarge},
                    // One source pixel is one tap, and no block.
                    PlanCase{"onePixel", 8, 1, 1, 5, 3, kHorizontalTaps, kVerticalEnlargeNarrow}),
    [](const auto& p) { return std::string(p.param.name); });

// The example that plan.cpp walks through: a 48-bit page at 37 % takes the fourth taps
// kernel of its level.
TEST(Plan, TakesTheTapsKernelOfItsLevelForA48BitShrink) {
    for (int32_t level : {int32_t{kCpuPlain}, ProcessorCpuLevel()}) {
        ResampleContext* context = nullptr;
        ASSERT_EQ(ResampleOpenAtLevel(&context, 918, 1298, 2480, 3508, 48, level), kResampleOk);
        EXPECT_EQ(context->plan.xTapCount, 4);
        const HorizontalKernels& table = level == kCpuAvx2 ? kHorizontalAvx2 : kHorizontalPlain;
        EXPECT_EQ(context->plan.horizontal, table.taps[DepthIndex(48)][3]) << "level " << level;
        EXPECT_EQ(context->plan.divide, table.divide[kQuotientSample]) << "level " << level;
        ResampleClose(&context);
    }
}

// A level above the processor's is taken as the processor's.
TEST(Plan, NeverRunsAboveTheProcessLevel) {
    ResampleContext* context = nullptr;
    ASSERT_EQ(ResampleOpenAtLevel(&context, 918, 1298, 2480, 3508, 48, kCpuLevelCount), kResampleOk);
    const HorizontalKernels& table = ProcessorCpuLevel() == kCpuAvx2 ? kHorizontalAvx2 : kHorizontalPlain;
    EXPECT_EQ(context->plan.horizontal, table.taps[DepthIndex(48)][3]);
    ResampleClose(&context);
}

// The plain level leaves nothing to a level above it: every job it can do for these
// sizes has its kernel, and only the blocks of an enlargement are the AVX2 level's.
TEST(Plan, ThePlainLevelHasAKernelForEveryJob) {
    for (int32_t d = 0; d < kDepthCount; ++d) {
        EXPECT_NE(kHorizontalPlain.widen[d], nullptr);
        for (int32_t t = 0; t < kMaxTaps; ++t) EXPECT_NE(kHorizontalPlain.taps[d][t], nullptr);
        EXPECT_EQ(kHorizontalPlain.blocks[d], nullptr);
        EXPECT_EQ(kHorizontalPlain.blocksShifted[d], nullptr);
        EXPECT_NE(kHorizontalPlain.spans[d], nullptr);
        EXPECT_NE(kHorizontalPlain.halve[d], nullptr);
        EXPECT_NE(kHorizontalPlain.halveDivided[d], nullptr);
        EXPECT_NE(kHalveBothPlain.putRow[d][0], nullptr);
        EXPECT_NE(kHalveBothPlain.putRow[d][1], nullptr);
    }
    for (int32_t q = 0; q < kQuotientCount; ++q) EXPECT_NE(kHorizontalPlain.divide[q], nullptr);
    for (int32_t s = 0; s < 2; ++s) {
        for (int32_t q = 0; q < kQuotientCount; ++q) {
            EXPECT_NE(kVerticalPlain.store[s][q], nullptr);
            EXPECT_NE(kVerticalPlain.enlargeStore[s][q], nullptr);
        }
        EXPECT_NE(kVerticalPlain.copy[s], nullptr);
        EXPECT_NE(kVerticalPlain.reduceColumns[s], nullptr);
    }
    EXPECT_NE(kVerticalPlain.equal, nullptr);
    EXPECT_NE(kVerticalPlain.reduce, nullptr);
    EXPECT_NE(kVerticalPlain.enlarge, nullptr);
    EXPECT_NE(kVerticalPlain.enlargeNarrow, nullptr);
    EXPECT_NE(kVerticalPlain.blend, nullptr);
    EXPECT_NE(kHorizontalPlain.narrow, nullptr);
}

} // namespace
