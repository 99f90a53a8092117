// SPDX-License-Identifier: MIT
// The kernels of each CPU level the processor has, integer for integer, on random rows
// of many widths: the horizontal kernels against the general ones, and the whole
// resampler against the slow reference. The kernels get rows that end exactly where
// their last pixel does, so AddressSanitizer catches any read past it.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "scaling/kernels.h"
#include "support/reference_resampler.h"
#include "support/rows.h"
#include "support/stream_image.h"
#include "support/test_cpu_level.h"
#include "support/test_heap.h"

namespace {

struct WidthPair {
    int32_t srcWidth, dstWidth;
};

// Widths for every kernel: halves, short and long reductions, enlargements, and
// single pixels, none of them tied to a vector width; and reductions to 32767 pixels
// (kMaxPairedWidth) and to one more, the widest whose weights the 8- and 24-bit taps
// kernels take as 16-bit values and the first they leave to their 32-bit kernels.
std::vector<WidthPair> Widths(std::mt19937& random) {
    std::vector<WidthPair> pairs = {{2, 1},    {4, 2},       {3, 1},         {9, 1},        {1, 9},      {1, 2},
                                    {2, 3},    {17, 2},      {33, 31},       {34, 17},      {100, 1},    {101, 50},
                                    {5, 4},    {4, 5},       {2480, 1240},   {2480, 918},   {2480, 256}, {2480, 3720},
                                    {1001, 8}, {4960, 1835}, {65535, 32767}, {65535, 32768}};
    std::uniform_int_distribution<int32_t> width(1, 300);
    std::uniform_int_distribution<int32_t> ratio(1, 12);
    for (int i = 0; i < 300; ++i) {
        const int32_t src = width(random);
        switch (i % 4) {
        case 0: pairs.push_back({2 * src, src}); break;
        case 1: pairs.push_back({src, std::max(1, src / ratio(random))}); break;
        case 2: pairs.push_back({src, src + width(random)}); break;
        default: pairs.push_back({src, width(random)}); break;
        }
    }
    return pairs;
}

uint32_t Top(uint32_t depth) { return rows::BytesPerSample(depth) == 2 ? 65535u : 255u; }

// A row of noise with many extremes, twice: in a buffer of the stride for the plain
// kernels and in one of exactly the pixels' bytes for the fast ones, so that a fast
// kernel reading past the row's last byte is caught by the address sanitizer.
struct NoisyRow {
    std::vector<uint8_t> padded;
    std::unique_ptr<uint8_t[]> exact;
};

NoisyRow MakeNoisyRow(std::mt19937& random, uint32_t depth, uint32_t width) {
    const size_t channels = depth == 24 || depth == 48 ? 3 : 1;
    std::uniform_int_distribution<uint32_t> sample(0, Top(depth));
    std::vector<uint32_t> samples(static_cast<size_t>(width) * channels);
    for (uint32_t& v : samples) v = random() % 3 == 0 ? Top(depth) : sample(random);
    NoisyRow row;
    row.padded = rows::Pack(depth, width, samples, Top(depth));
    const size_t pixelBytes = samples.size() * rows::BytesPerSample(depth);
    row.exact.reset(new uint8_t[pixelBytes]);
    std::copy(row.padded.begin(), row.padded.begin() + static_cast<ptrdiff_t>(pixelBytes), row.exact.get());
    return row;
}

struct KernelCase {
    uint32_t depth;
    int32_t cpuLevel;
};

// Runs each case with the kernels of its level, or skips it where the processor does
// not have the level.
class FastKernels : public testing::TestWithParam<KernelCase> {
  protected:
    void SetUp() override {
        if (ProcessorCpuLevel() < GetParam().cpuLevel)
            GTEST_SKIP() << "the processor does not run this instruction set";
    }
    int32_t Open(ResampleContext** context, int32_t dstWidth, int32_t dstHeight, int32_t srcWidth, int32_t srcHeight) {
        return ResampleOpenAtLevel(context, dstWidth, dstHeight, srcWidth, srcHeight, GetParam().depth,
                                   GetParam().cpuLevel);
    }
};

// The general kernel of a depth, the reference of the others.
HorizontalKernel GeneralKernel(uint32_t depth) {
    switch (depth) {
    case 8: return HorizontalResample8;
    case 16: return HorizontalResample16;
    case 24: return HorizontalResample24;
    default: return HorizontalResample48;
    }
}

// The horizontal pass of context on row against the general kernel's sums divided by
// xDivisor, sample for sample.
void ExpectGeneralSums(ResampleContext* context, const NoisyRow& row, uint32_t seed, const WidthPair& w) {
    const size_t count = static_cast<size_t>(context->samplesPerRow);
    std::vector<uint32_t> want(count), got(count);
    ASSERT_EQ(GeneralKernel(context->depth)(context, want.data(), row.padded.data()), kResampleOk);
    ASSERT_EQ(HorizontalResampleRow(context, got.data(), row.exact.get()), kResampleOk);
    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(got[i], want[i] / context->xDivisor)
            << "seed " << seed << ", " << w.srcWidth << " to " << w.dstWidth << " pixels, mode "
            << context->plan.horizontalMode << ": sample " << i;
    }
}

TEST_P(FastKernels, GiveTheGeneralKernelsSums) {
    const uint32_t depth = GetParam().depth;
    const uint32_t seed = 88u + depth;
    std::mt19937 random(seed);
    std::set<int32_t> modes;
    for (const WidthPair& w : Widths(random)) {
        ResampleContext* context = nullptr;
        ASSERT_EQ(Open(&context, w.dstWidth, 1, w.srcWidth, 1), kResampleOk);
        modes.insert(context->plan.horizontalMode);
        const NoisyRow row = MakeNoisyRow(random, depth, w.srcWidth);

        ExpectGeneralSums(context, row, seed, w);
        ResampleClose(&context);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(modes, (std::set<int32_t>{kHorizontalWiden, kHorizontalTaps, kHorizontalBlocks, kHorizontalSpans,
                                        kHorizontalHalve}));
}

// Rows whose divisor is not folded into the vertical one (an enlarged height), so the
// horizontal pass divides: halved rows are divided by a shift, enlarged ones by 65536
// in their blocks.
TEST_P(FastKernels, DivideAsTheGeneralKernelsSumsDivide) {
    const uint32_t depth = GetParam().depth;
    const uint32_t seed = 66u + depth;
    std::mt19937 random(seed);
    bool divided = false;
    for (const WidthPair& w : Widths(random)) {
        ResampleContext* context = nullptr;
        ASSERT_EQ(Open(&context, w.dstWidth, 3, w.srcWidth, 2), kResampleOk);
        divided = divided || (context->plan.horizontalMode == kHorizontalHalve && context->xDivisor != 1);
        const NoisyRow row = MakeNoisyRow(random, depth, w.srcWidth);

        ExpectGeneralSums(context, row, seed, w);
        ResampleClose(&context);
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(divided) << "no halved row was divided";
}

TEST_P(FastKernels, StreamTheReferenceImages) {
    const uint32_t depth = GetParam().depth;
    const int32_t channels = depth == 24 || depth == 48 ? 3 : 1;
    const uint32_t top = Top(depth);
    const uint32_t seed = 99u + depth;
    std::mt19937 random(seed);
    // Widths on both sides of every vector width, any mode on each axis.
    std::uniform_int_distribution<int32_t> size(1, 70);
    std::uniform_int_distribution<uint32_t> sample(0, top);
    bool halvedBoth = false;
    for (int trial = 0; trial < 120; ++trial) {
        reference::Samples source;
        source.width = size(random);
        source.height = size(random);
        // Every fourth image is halved on both axes, exactly.
        if (trial % 4 == 0) {
            source.width += source.width % 2;
            source.height += source.height % 2;
        }
        source.channels = channels;
        source.values.resize(static_cast<size_t>(source.width) * source.height * channels);
        for (uint32_t& v : source.values) v = random() % 3 == 0 ? top : sample(random);
        const int32_t dstWidth = trial % 4 == 0 ? (source.width + 1) / 2 : size(random);
        const int32_t dstHeight = trial % 4 == 0 ? (source.height + 1) / 2 : size(random);
        const uint64_t limit = rows::BytesPerSample(depth) == 2 ? 65536 : 16777216;
        ResampleContext* context = nullptr;
        ASSERT_EQ(Open(&context, dstWidth, dstHeight, source.width, source.height), kResampleOk);
        halvedBoth = halvedBoth || context->plan.verticalMode == kVerticalHalve;
        ResampleClose(&context);
        const stream::Result got = stream::Resample(depth, source, dstWidth, dstHeight, GetParam().cpuLevel);
        ASSERT_EQ(got.openStatus, kResampleOk);
        ASSERT_EQ(got.readyTotal, dstHeight);
        const reference::Samples want = reference::Resample(source, dstWidth, dstHeight, limit);
        ASSERT_EQ(got.image.values, want.values) << "seed " << seed << " trial " << trial << ": " << source.width << "x"
                                                 << source.height << " to " << dstWidth << "x" << dstHeight;
    }
    EXPECT_TRUE(halvedBoth) << "no image was halved on both axes in one division";
}

// Images halved on both axes, where the kernels work in whole vectors and a tail:
// widths on both sides of every vector width, and, at 16 and 48 bits, images too
// large to fold the divisors, where each axis truncates its own halving (at 8 and 24
// bits those need 16 million pixels, too many for the reference; the kernels are the
// same template there).
TEST_P(FastKernels, HalveBothAxesAsThePassesDivide) {
    const uint32_t depth = GetParam().depth;
    const int32_t channels = depth == 24 || depth == 48 ? 3 : 1;
    const uint32_t top = Top(depth);
    const uint64_t limit = rows::BytesPerSample(depth) == 2 ? 65536 : 16777216;
    const uint32_t seed = 77u + depth;
    std::mt19937 random(seed);
    std::uniform_int_distribution<uint32_t> sample(0, top);
    // Source widths and heights.
    std::vector<WidthPair> sizes;
    std::uniform_int_distribution<int32_t> half(1, 150);
    for (int i = 0; i < 40; ++i) sizes.push_back({2 * half(random), 2 * (1 + i % 3)});
    // Rows of several kilobytes, past how far ahead the kernels ask for the source, with
    // an odd half, so that every depth's groups leave a tail; and a one-pixel result.
    sizes.insert(sizes.end(), {{2 * 2731, 2}, {2, 2}});
    if (limit == 65536) {
        sizes.insert(sizes.end(), {{258, 256}, {262, 254}, {34, 1930}, {1026, 66}});
        // Each axis halving, at widths about the kernels' groups of 16 and 4 pixels:
        // the smallest even height that takes the image past the folding limit.
        for (int32_t width : {2, 8, 14, 16, 30, 32, 34, 62, 64, 66, 94, 96, 98, 126, 130, 2 * 2731}) {
            const int32_t height = 2 * (static_cast<int32_t>(limit) / (2 * width) + 1);
            sizes.push_back({width, height});
        }
    }
    for (const WidthPair& size : sizes) {
        reference::Samples source;
        source.width = size.srcWidth;
        source.height = size.dstWidth;
        source.channels = channels;
        source.values.resize(static_cast<size_t>(source.width) * source.height * channels);
        for (uint32_t& v : source.values) v = random() % 3 == 0 ? top : sample(random);
        const int32_t dstWidth = source.width / 2;
        const int32_t dstHeight = source.height / 2;
        const bool folded = static_cast<uint64_t>(source.width) * static_cast<uint64_t>(source.height) <= limit;
        ResampleContext* context = nullptr;
        ASSERT_EQ(Open(&context, dstWidth, dstHeight, source.width, source.height), kResampleOk);
        EXPECT_EQ(context->plan.verticalMode, kVerticalHalve) << source.width << "x" << source.height;
        EXPECT_EQ(context->xDivisor == 1, folded) << source.width << "x" << source.height;
        ResampleClose(&context);
        const stream::Result got = stream::Resample(depth, source, dstWidth, dstHeight, GetParam().cpuLevel);
        const reference::Samples want = reference::Resample(source, dstWidth, dstHeight, limit);
        ASSERT_EQ(got.image.values, want.values) << "seed " << seed << ": " << source.width << "x" << source.height;
    }
}

// Reductions on both axes with one division whose spans hold more whole rows than
// 16-bit lanes can sum at once, and fewer, and exactly that many.
TEST_P(FastKernels, SumWholeRowsInAsManyStepsAsTheirLanesNeed) {
    const uint32_t depth = GetParam().depth;
    const int32_t channels = depth == 24 || depth == 48 ? 3 : 1;
    const uint32_t top = Top(depth);
    const uint64_t limit = rows::BytesPerSample(depth) == 2 ? 65536 : 16777216;
    const uint32_t seed = 55u + depth;
    std::mt19937 random(seed);
    std::uniform_int_distribution<uint32_t> sample(0, top);
    const struct {
        int32_t width, height, dstWidth, dstHeight;
    } sizes[] = {{7, 600, 3, 1}, {33, 1100, 5, 2}, {40, 520, 17, 2}, {9, 259, 4, 1}, {9, 260, 4, 1}, {3, 1031, 2, 4}};
    for (const auto& size : sizes) {
        reference::Samples source;
        source.width = size.width;
        source.height = size.height;
        source.channels = channels;
        source.values.resize(static_cast<size_t>(source.width) * source.height * channels);
        // Mostly the top sample, and only that in the first column, so the sums reach
        // the lanes' limit.
        for (uint32_t& v : source.values) v = random() % 8 == 0 ? sample(random) : top;
        for (int32_t y = 0; y < source.height; ++y) {
            uint32_t* row = &source.values[static_cast<size_t>(y) * source.width * channels];
            for (int32_t k = 0; k < channels; ++k) row[k] = top;
        }
        const stream::Result got = stream::Resample(depth, source, size.dstWidth, size.dstHeight, GetParam().cpuLevel);
        const reference::Samples want = reference::Resample(source, size.dstWidth, size.dstHeight, limit);
        ASSERT_EQ(got.image.values, want.values) << "seed " << seed << ": " << size.width << "x" << size.height
                                                 << " to " << size.dstWidth << "x" << size.dstHeight;
    }
}

INSTANTIATE_TEST_SUITE_P(, FastKernels,
                         testing::Values(KernelCase{8, kCpuPlain}, KernelCase{16, kCpuPlain}, KernelCase{24, kCpuPlain},
                                         KernelCase{48, kCpuPlain}, KernelCase{8, kCpuAvx2}, KernelCase{16, kCpuAvx2},
                                         KernelCase{24, kCpuAvx2}, KernelCase{48, kCpuAvx2}),
                         [](const auto& p) {
                             return "depth" + std::to_string(p.param.depth) +
                                    (p.param.cpuLevel == kCpuAvx2 ? "_avx2" : "_plain");
                         });

// The blocks of the fast kernels: a failure of any allocation leaves nothing.
struct OpenCase {
    const char* name;
    int32_t dstWidth, dstHeight, srcWidth, srcHeight;
    uint32_t depth;
    int64_t allocations;
};

class FastKernelBlocks : public testing::TestWithParam<OpenCase> {};

TEST_P(FastKernelBlocks, EachFailedAllocationLeavesNothing) {
    const OpenCase& c = GetParam();
    const int64_t before = test_heap::OutstandingBlocks();
    ResampleContext* context = nullptr;
    const int64_t allocations = test_heap::ForEachFailedAllocation(
        [&] { return ResampleOpen(&context, c.dstWidth, c.dstHeight, c.srcWidth, c.srcHeight, c.depth); },
        [&](int64_t k, int32_t status) {
            if (k == 0) {
                EXPECT_EQ(status, kResampleOk);
                ResampleClose(&context);
            } else {
                EXPECT_EQ(status, kResampleNoMemory) << "allocation " << k;
                EXPECT_EQ(context, nullptr) << "allocation " << k;
            }
            EXPECT_EQ(test_heap::OutstandingBlocks(), before) << "allocation " << k;
        });
    EXPECT_EQ(allocations, c.allocations);
}

// After the context, two rows and two tables: a reduction on both axes with one
// division has taps, column sums, the carried row and, at 8 and 24 bits, the sums of
// whole rows; an enlargement taps and blocks.
INSTANTIATE_TEST_SUITE_P(, FastKernelBlocks,
                         testing::Values(OpenCase{"ColumnsFirst", 3, 2, 7, 5, 24, 9},
                                         OpenCase{"EnlargeBlocks", 40, 3, 20, 3, 8, 7}),
                         [](const auto& p) { return std::string(p.param.name); });

// The taps of a run never reach past the row, and their weights are the spans'.
TEST(BuildTaps, KeepsEveryRunInsideTheRow) {
    for (int32_t m = 1; m <= 24; ++m) {
        for (int32_t n = 1; n <= 40; ++n) {
            if (n == m) continue;
            ResampleContext* context = nullptr;
            ASSERT_EQ(ResampleOpenAtLevel(&context, n, 1, m, 1, 8, test_cpu_level::Chosen()), kResampleOk);
            const int32_t taps = CountTaps(context->xWeights, n, m);
            ASSERT_LE(taps, m) << m << " to " << n;
            const int32_t mode = context->plan.horizontalMode;
            if (mode == kHorizontalTaps || mode == kHorizontalBlocks) {
                ASSERT_EQ(context->plan.xTapCount, taps);
                const uint32_t unit = n > m ? kEnlargeUnit : static_cast<uint32_t>(m);
                for (int32_t i = 0; i < n; ++i) {
                    const int32_t* run = context->plan.xTaps + static_cast<ptrdiff_t>(i) * (taps + 1);
                    EXPECT_GE(run[0], 0);
                    EXPECT_LE(run[0] + taps, m) << m << " to " << n << ", pixel " << i;
                    uint32_t total = 0;
                    for (int32_t t = 1; t <= taps; ++t) total += static_cast<uint32_t>(run[t]);
                    EXPECT_EQ(total, unit) << m << " to " << n << ", pixel " << i;
                }
            }
            ResampleClose(&context);
        }
    }
}

} // namespace
