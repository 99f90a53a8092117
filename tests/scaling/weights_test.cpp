// SPDX-License-Identifier: MIT
// The resampler's context: weight tables, divisors and their fold, refusals, and the
// allocations of ResampleOpen.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "scaling/resample.h"
#include "scaling/weights.h"
#include "support/test_heap.h"

namespace {

// A table with room for n + 1 entries, as ResampleOpen allocates it.
std::vector<AxisWeightTable> TableFor(int32_t n) { return std::vector<AxisWeightTable>(static_cast<size_t>(n) + 1); }

// Builds the reduction table for n destinations from m sources and copies its n spans out, because
// the pointer from ReduceSpans must not be used once the local table is gone. Callers pass n < m.
std::vector<ReduceSpan> Spans(int32_t n, int32_t m) {
    auto table = TableFor(n);
    BuildReduceWeights(table.data(), n, m);
    const ReduceSpan* spans = ReduceSpans(table.data());
    return std::vector<ReduceSpan>(spans, spans + n);
}

// Copies out the enlargement stream before its table is destroyed. The length follows from the
// layout: one pair count for each of the m groups and two weights for each of the n destinations,
// so 5 from 3 gives 3 + 10 = 13 numbers. Callers pass n > m.
std::vector<int32_t> Stream(int32_t n, int32_t m) {
    auto table = TableFor(n);
    BuildEnlargeWeights(table.data(), n, m, kEnlargeUnit);
    const int32_t* stream = EnlargeStream(table.data());
    return std::vector<int32_t>(stream, stream + m + 2 * n);
}

struct ReduceCase {
    int32_t n, m;
    // In units where a source sample weighs n and a destination covers m, each row adds up to m.
    // For 3 from 5, {1, 1, 1, 1} takes 1 left over from sample 1, one whole sample worth 3, and 1
    // of sample 3: 1 + 3 + 1 = 5.
    std::vector<std::vector<int32_t>> spans; // (firstSource, firstWeight, wholeCount, lastWeight)
};

class ReduceWeights : public testing::TestWithParam<ReduceCase> {};

TEST_P(ReduceWeights, MatchesWorkedExample) {
    const ReduceCase& c = GetParam();
    const auto spans = Spans(c.n, c.m);
    // Stops here on a size mismatch, since the loop indexes the expected spans by the position in
    // the built ones.
    ASSERT_EQ(spans.size(), c.spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        const std::vector<int32_t> got{spans[i].firstSource, spans[i].firstWeight, spans[i].wholeCount,
                                       spans[i].lastWeight};
        EXPECT_EQ(got, c.spans[i]) << "span " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ReduceWeights,
                         testing::Values(ReduceCase{3, 5, {{0, 3, 0, 2}, {1, 1, 1, 1}, {3, 2, 1, 0}}},
                                         ReduceCase{4, 5, {{0, 4, 0, 1}, {1, 3, 0, 2}, {2, 2, 0, 3}, {3, 1, 1, 0}}},
                                         ReduceCase{1, 5, {{0, 1, 4, 0}}},
                                         ReduceCase{2, 7, {{0, 2, 2, 1}, {3, 1, 3, 0}}}),
                         [](const auto& p) { return std::to_string(p.param.m) + "to" + std::to_string(p.param.n); });

// Each span as the divisions of its position give it: destination i covers
// [i*m, i*m + m) in n-ths of a source sample. The table is built without dividing in
// its loop; its spans are these at every size, the largest widths included.
TEST(ReduceWeights, AreTheDivisionsOfEachPosition) {
    const std::pair<int32_t, int32_t> sizes[] = {{1835, 4960},    {1298, 3508},       {128, 256}, {7, 8}, {99, 100},
                                                 {3, 2147483647}, {1000, 2147483647}, {2, 3},     {1, 1}};
    for (const auto& [n, m] : sizes) {
        if (n >= m) continue;
        const auto spans = Spans(n, m);
        for (int32_t i = 0; i < n; ++i) {
            const int64_t begin = int64_t{i} * m;
            const int64_t end = begin + m;
            const std::vector<int64_t> want{begin / n, n - begin % n, (end / n) - (begin / n) - 1, end % n};
            const std::vector<int64_t> got{spans[i].firstSource, spans[i].firstWeight, spans[i].wholeCount,
                                           spans[i].lastWeight};
            ASSERT_EQ(got, want) << m << " to " << n << ", span " << i;
        }
    }
}

struct EnlargeCase {
    int32_t n, m;
    // A flat list of groups, each a pair count followed by that many (earlier, later) weight
    // pairs. Group g blends source g - 1 with source g, and a pair adds up to 65536.
    std::vector<int32_t> stream;
};

class EnlargeWeights : public testing::TestWithParam<EnlargeCase> {};

TEST_P(EnlargeWeights, MatchesWorkedExample) {
    const EnlargeCase& c = GetParam();
    EXPECT_EQ(Stream(c.n, c.m), c.stream);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, EnlargeWeights,
    testing::Values(
        EnlargeCase{5, 3, {0, 3, 65536, 0, 32768, 32768, 0, 65536, 2, 32768, 32768, 0, 65536}},
        EnlargeCase{
            7, 3, {0, 4, 65536, 0, 43691, 21845, 21846, 43690, 0, 65536, 3, 43691, 21845, 21846, 43690, 0, 65536}},
        EnlargeCase{6, 4, {0, 2, 65536, 0, 26215, 39321, 2, 52429, 13107, 13108, 52428, 2, 39322, 26214, 0, 65536}},
        EnlargeCase{5, 1, {5, 0, 65536, 0, 65536, 0, 65536, 0, 65536, 0, 65536}},
        EnlargeCase{4, 3, {0, 2, 65536, 0, 21846, 43690, 2, 43691, 21845, 0, 65536}}),
    [](const auto& p) { return std::to_string(p.param.m) + "to" + std::to_string(p.param.n); });

// Checks every span of n from m against the definition: contiguous, weights adding up
// to m, the last one ending with weight 0.
void ExpectSpansValid(int32_t n, int32_t m) {
    const auto spans = Spans(n, m);
    int64_t nextSource = 0;
    int64_t nextFirstWeight = n;
    for (int32_t i = 0; i < n; ++i) {
        const ReduceSpan& s = spans[static_cast<size_t>(i)];
        ASSERT_EQ(int64_t{s.firstWeight} + int64_t{n} * s.wholeCount + s.lastWeight, m)
            << n << " from " << m << " span " << i;
        ASSERT_EQ(s.firstSource, nextSource) << n << " from " << m << " span " << i;
        ASSERT_EQ(s.firstWeight, nextFirstWeight) << n << " from " << m << " span " << i;
        ASSERT_GE(s.firstWeight, 1);
        ASSERT_LE(s.firstWeight, n);
        ASSERT_GE(s.lastWeight, 0);
        ASSERT_LT(s.lastWeight, n);
        // A partly covered last sample opens the next span with the rest of its weight.
        nextSource = int64_t{s.firstSource} + s.wholeCount + 1;
        nextFirstWeight = n;
        if (s.lastWeight != 0) {
            nextFirstWeight = n - s.lastWeight;
        }
    }
    EXPECT_EQ(spans.back().lastWeight, 0);
    EXPECT_EQ(nextSource, m);
}

// Checks the stream of n from m against the direct formula for each destination j at
// position j (m - 1) / (n - 1): which group holds it and its two weights.
void ExpectStreamValid(int32_t n, int32_t m) {
    const auto stream = Stream(n, m);
    size_t at = 0;
    // The destination number runs on across groups and is 64 bits wide, because j * (m - 1) below
    // passes 2^31 for the largest sizes tested.
    int64_t j = 0;
    for (int32_t group = 0; group < m; ++group) {
        const int32_t pairs = stream[at++];
        // With two or more sources, group 0 has no earlier sample to blend with, so it holds no
        // destinations and its count is 0.
        if (m >= 2 && group == 0) {
            ASSERT_EQ(pairs, 0);
        }
        // Destinations of an enlargement are less than one source step apart, so at least one
        // falls between each source and the next, or on the later of the two.
        if (group >= 1) {
            ASSERT_GE(pairs, 1) << n << " from " << m << " group " << group;
        }
        for (int32_t p = 0; p < pairs; ++p, ++j) {
            const int32_t earlier = stream[at++];
            const int32_t later = stream[at++];
            ASSERT_EQ(earlier + later, 65536);
            int64_t expectGroup = 0, expectLater = 65536;
            if (m == 1) {
                expectGroup = 0;
            } else if (j == 0) {
                // Destination 0 sits exactly on source 0. It is held by group 1 with all its
                // weight on the earlier sample, unlike later exact hits, which put it on the later
                // one.
                expectGroup = 1;
                expectLater = 0;
            } else {
                // For n = 7, m = 3, j = 4: pos = 8, q = 1, r = 2, so the destination belongs to
                // group 2 with a later weight of 2 * 65536 / 6 = 21845. At j = 3, r is 0 and q is
                // 1, so it stays in group 1 with the full later weight.
                const int64_t pos = j * (m - 1), q = pos / (n - 1), r = pos % (n - 1);
                expectGroup = r == 0 ? q : q + 1;
                expectLater = r == 0 ? 65536 : r * 65536 / (n - 1);
            }
            ASSERT_EQ(group, expectGroup) << n << " from " << m << " destination " << j;
            ASSERT_EQ(later, expectLater) << n << " from " << m << " destination " << j;
        }
    }
    EXPECT_EQ(j, n);
    // The cursor must end exactly at the stream's length, so the counts neither skip weights nor
    // run past them.
    EXPECT_EQ(at, static_cast<size_t>(m) + 2 * static_cast<size_t>(n));
}

// Equal sizes are passed over, since neither kind of table is built for them here.
TEST(WeightInvariants, HoldForEverySmallSizePair) {
    for (int32_t m = 1; m <= 64; ++m) {
        for (int32_t n = 1; n <= 64; ++n) {
            if (n < m) ExpectSpansValid(n, m);
            if (n > m) ExpectStreamValid(n, m);
        }
    }
}

TEST(WeightInvariants, HoldPastTheLimitsOf32BitArithmetic) {
    // n * m past 2^31 for a reduction; n above 32769 and (n - 1)(m - 1) past 2^31 for
    // an enlargement: the tables stay exact.
    ExpectSpansValid(50000, 50001);
    ExpectSpansValid(46341, 70000);
    // With n = 40000 the remainder reaches 39998, and 39998 * 65536 is already past 2^31 although
    // m is only 3.
    ExpectStreamValid(40000, 3);
    ExpectStreamValid(70000, 40000);
}

struct DivisorCase {
    const char* name;
    uint32_t depth;
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
    int32_t status;
    // Expected divisors after folding. Where both factors fit in one, xDivisor is 1 and yDivisor
    // holds the product; refused cases leave both at 0 and they are not compared.
    uint32_t xDivisor, yDivisor;
};

class Divisors : public testing::TestWithParam<DivisorCase> {};

TEST_P(Divisors, AreFoldedWhereTheProductFits) {
    const DivisorCase& c = GetParam();
    ResampleContext* context = nullptr;
    // ResampleOpen takes the destination size before the source size, the reverse of the order in
    // DivisorCase.
    ASSERT_EQ(ResampleOpen(&context, c.dstWidth, c.dstHeight, c.srcWidth, c.srcHeight, c.depth), c.status);
    if (c.status != kResampleOk) {
        EXPECT_EQ(context, nullptr);
        return;
    }
    EXPECT_EQ(context->xDivisor, c.xDivisor);
    EXPECT_EQ(context->yDivisor, c.yDivisor);
    // Depths 24 and 48 carry three samples a pixel, so their row length counts samples and not
    // pixels.
    EXPECT_EQ(context->samplesPerRow, (c.depth == 24 || c.depth == 48) ? 3 * c.dstWidth : c.dstWidth);
    // A fresh context has taken and given no rows. The nine progress fields are checked as one
    // sum, so a failure does not tell which of them is off.
    EXPECT_EQ(context->rowsIn + context->rowsOut + context->readyCount + context->streamCursor + context->rowToggle +
                  context->carryRow + context->firstWeightLeft + context->wholeRowsLeft + context->lastWeightLeft,
              0);
    EXPECT_EQ(ResampleClose(&context), kResampleOk);
    EXPECT_EQ(context, nullptr);
}

// A reduced axis divides by its source size, an enlarged one by 65536 and a kept one by 1. At
// depth 8, 5 * 5 folds to 25 and 65536 * 256 = 16777216 still folds, while 65536 * 257 stays as
// two divisors. At depth 16 the limit is 65536, so 65536 * 100 is not folded, and a single divisor
// of 65537 is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Divisors,
    testing::Values(DivisorCase{"d8_5x5to3x3", 8, 5, 5, 3, 3, kResampleOk, 1, 25},
                    DivisorCase{"d8_3x2to2x2", 8, 3, 2, 2, 2, kResampleOk, 1, 3},
                    DivisorCase{"d8_3x3to5x5", 8, 3, 3, 5, 5, kResampleOk, 65536, 65536},
                    DivisorCase{"d8_200x100to400x50", 8, 200, 100, 400, 50, kResampleOk, 1, 6553600},
                    DivisorCase{"d16_200x100to400x50", 16, 200, 100, 400, 50, kResampleOk, 65536, 100},
                    DivisorCase{"d8_2x256to3x7", 8, 2, 256, 3, 7, kResampleOk, 1, 16777216},
                    DivisorCase{"d8_2x257to3x7", 8, 2, 257, 3, 7, kResampleOk, 65536, 257},
                    DivisorCase{"d16_65536x20to100x10", 16, 65536, 20, 100, 10, kResampleOk, 65536, 20},
                    DivisorCase{"d16_65537x20to100x10", 16, 65537, 20, 100, 10, kResampleDivisorTooLarge, 0, 0},
                    DivisorCase{"d8_65537x20to100x10", 8, 65537, 20, 100, 10, kResampleOk, 1, 1310740},
                    DivisorCase{"d24_equal", 24, 7, 9, 7, 9, kResampleOk, 1, 1},
                    DivisorCase{"d48_equal", 48, 7, 9, 7, 9, kResampleOk, 1, 1},
                    // Rows reduced from more than the limit would wrap the vertical sums.
                    DivisorCase{"d16_10x65536to10x5", 16, 10, 65536, 10, 5, kResampleOk, 1, 65536},
                    DivisorCase{"d48_10x65537to10x5", 48, 10, 65537, 10, 5, kResampleDivisorTooLarge, 0, 0},
                    DivisorCase{"d8_2x16777217to3x1", 8, 2, 16777217, 3, 1, kResampleDivisorTooLarge, 0, 0},
                    DivisorCase{"d8_0width", 8, 0, 5, 3, 3, kResampleBadArgument, 0, 0},
                    DivisorCase{"d8_0height", 8, 5, 0, 3, 3, kResampleBadArgument, 0, 0},
                    DivisorCase{"d8_0dstwidth", 8, 5, 5, 0, 3, kResampleBadArgument, 0, 0},
                    DivisorCase{"d8_0dstheight", 8, 5, 5, 3, 0, kResampleBadArgument, 0, 0},
                    DivisorCase{"d8_negative", 8, -5, 5, 3, 3, kResampleBadArgument, 0, 0},
                    DivisorCase{"d8_negativeDst", 8, 5, 5, 3, INT32_MIN, kResampleBadArgument, 0, 0},
                    DivisorCase{"depth1", 1, 5, 5, 3, 3, kResampleBadArgument, 0, 0},
                    DivisorCase{"depth4", 4, 5, 5, 3, 3, kResampleBadArgument, 0, 0},
                    DivisorCase{"depth32", 32, 5, 5, 3, 3, kResampleBadArgument, 0, 0},
                    DivisorCase{"depth0", 0, 5, 5, 3, 3, kResampleBadArgument, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ResampleOpen, RefusesBeforeAllocating) {
    test_heap::Reset();
    // Starts from a non-null value so that the null check below proves ResampleOpen cleared the
    // handle even when it refuses the arguments.
    ResampleContext* context = reinterpret_cast<ResampleContext*>(&context); // not null
    EXPECT_EQ(ResampleOpen(&context, 0, 3, 5, 5, 8), kResampleBadArgument);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(test_heap::AllocationCount(), 0);
}

// Byte counts past 32 bits are refused on every build before the first allocation; a
// count just within them goes on to allocate (here the context, failed on purpose, so
// that nothing large is allocated). Rows are never the first to pass: each holds 12
// bytes per pixel to its table's 16.
struct ByteCountCase {
    const char* name;
    int32_t dstWidth, dstHeight, srcWidth, srcHeight;
    uint32_t depth;
    // True when the sizes pass and the call reaches its first allocation; false when they are
    // refused with no allocation tried.
    bool fits;
};

class ResampleOpenByteCounts : public testing::TestWithParam<ByteCountCase> {};

TEST_P(ResampleOpenByteCounts, PastThirtyTwoBitsAreRefusedBeforeAllocating) {
    const ByteCountCase& c = GetParam();
    test_heap::Reset();
    // The first allocation is made to fail, so a size that fits ends in kResampleNoMemory after
    // one attempt, which the count below includes.
    test_heap::FailAllocation(1);
    ResampleContext* context = reinterpret_cast<ResampleContext*>(&context); // not null
    const int32_t status = ResampleOpen(&context, c.dstWidth, c.dstHeight, c.srcWidth, c.srcHeight, c.depth);
    EXPECT_EQ(status, c.fits ? kResampleNoMemory : kResampleBadArgument);
    EXPECT_EQ(test_heap::AllocationCount(), c.fits ? 1 : 0);
    EXPECT_EQ(context, nullptr);
    // Leaves no armed failure or count behind for the next test.
    test_heap::Reset();
}

// The limit is 4294967295 bytes. A table for 268435454 takes 16 * 268435455 = 4294967280, and one
// more entry makes 2^32. Taps for 119304647 pixels take 36 * 119304647 = 4294967292. For blocks,
// 168430088 * 3 samples make 63161283 eights, or 4294967244 bytes; 168430091 pixels round up to
// 63161285 eights, or 4294967380.
INSTANTIATE_TEST_SUITE_P(Table, ResampleOpenByteCounts,
                         testing::Values(
                             // 16 (n + 1) bytes of a table.
                             ByteCountCase{"xTable", 268435455, 1, 268435455, 1, 8, false},
                             ByteCountCase{"xTableFits", 268435454, 1, 268435454, 1, 8, true},
                             ByteCountCase{"yTable", 1, 268435455, 1, 268435455, 16, false},
                             ByteCountCase{"yTableFits", 1, 268435454, 1, 268435454, 16, true},
                             ByteCountCase{"widest", INT32_MAX, 1, 1, 1, 48, false},
                             // A reduction from 7n + 1 weighs 8 source pixels: 36 bytes of taps a pixel.
                             ByteCountCase{"taps", 120000000, 1, 840000001, 1, 8, false},
                             ByteCountCase{"tapsFit", 119304647, 1, 835132530, 1, 8, true},
                             // An enlargement of three samples a pixel: 68 bytes per 8 samples of blocks.
                             ByteCountCase{"blocks24", 168430091, 1, 2, 1, 24, false},
                             ByteCountCase{"blocks48", 168430091, 1, 2, 1, 48, false},
                             ByteCountCase{"blocksFit", 168430088, 1, 2, 1, 24, true},
                             // Refused for its table before its divisor is looked at.
                             ByteCountCase{"tableBeforeDivisor", 268435455, 1, 536870910, 1, 16, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// The tap count from the sizes alone, which ResampleOpen plans by, is the table's.
TEST(TapCount, IsTheTablesCount) {
    // Compares the count worked out from n and m with one taken by walking a built table. The two
    // must agree, or ResampleOpen would plan for a different number of taps than the table holds.
    auto expectSame = [](int32_t n, int32_t m) {
        auto table = TableFor(n);
        if (n < m) BuildReduceWeights(table.data(), n, m);
        if (n > m) BuildEnlargeWeights(table.data(), n, m, kEnlargeUnit);
        ASSERT_EQ(TapCount(n, m), CountTaps(table.data(), n, m)) << n << " from " << m;
    };
    for (int32_t m = 1; m <= 80; ++m) {
        for (int32_t n = 1; n <= 80; ++n) {
            if (n != m) expectSame(n, m);
        }
    }
    // Ratios the small sizes cannot reach: barely above 1 (50000 from 50001), just past a whole
    // number (131073 is 2 * 65536 + 1), and very long spans (7 from 1000003).
    const int32_t large[][2] = {{50000, 50001}, {46341, 70000}, {1000, 999999}, {999, 1000000},
                                {7, 1000003},   {40000, 3},     {3, 40000},     {65536, 131073}};
    for (const auto& pair : large) expectSame(pair[0], pair[1]);
}

// The 8-bit taps' groups: every whole group of a reduction of up to four taps from a
// row of 16 pixels or more holds (its windows span no more than 13 bytes of taps), each
// window lies in the row, and the shuffle takes each tap's source sample and its weight
// from the taps, zero past the tap count.
TEST(TapPairs, HoldEveryGroupAndPickEachTap) {
    auto check = [](int32_t n, int32_t m) {
        const int32_t tapCount = TapCount(n, m);
        auto table = TableFor(n);
        BuildReduceWeights(table.data(), n, m);
        std::vector<int32_t> taps(static_cast<size_t>(n) * (tapCount + 1));
        BuildTaps(taps.data(), tapCount, table.data(), n, m);
        std::vector<uint32_t> pairs(static_cast<size_t>(n / 8) * kTapGroupInts);
        const int32_t groups = BuildTapPairs(pairs.data(), taps.data(), tapCount, n, m);
        ASSERT_EQ(groups, m < 16 ? 0 : n / 8) << n << " from " << m;
        for (int32_t g = 0; g < groups; ++g) {
            const uint32_t* group = pairs.data() + static_cast<size_t>(g) * kTapGroupInts;
            const uint8_t* control = reinterpret_cast<const uint8_t*>(group + 2);
            for (int32_t lane = 0; lane < 8; ++lane) {
                const int32_t half = lane / 4;
                const int32_t j = lane % 4;
                ASSERT_LE(int64_t{group[half]} + 16, int64_t{m});
                const int32_t* run = taps.data() + static_cast<size_t>(8 * g + lane) * (tapCount + 1);
                for (int32_t t = 0; t < 4; ++t) {
                    const uint8_t byte = control[16 * half + (t < 2 ? 2 * j + t : 8 + 2 * j + t - 2)];
                    const uint32_t pair = group[(t < 2 ? 10 : 18) + lane];
                    const uint32_t weight = t % 2 == 0 ? pair & 0xFFFF : pair >> 16;
                    if (t < tapCount) {
                        ASSERT_EQ(int64_t{group[half]} + byte, int64_t{run[0]} + t) << n << " from " << m;
                        ASSERT_EQ(weight, static_cast<uint32_t>(run[1 + t]));
                    } else {
                        ASSERT_EQ(byte, 0x80);
                        ASSERT_EQ(weight, 0u);
                    }
                }
            }
        }
    };
    for (int32_t m = 2; m <= 200; ++m) {
        for (int32_t n = 1; n < m; ++n) {
            if (TapCount(n, m) <= 4 && 2 * n != m) check(n, m);
        }
    }
    check(1835, 4960);
    check(918, 2480);
    check(kMaxPairedWidth, 65535);
}

TEST(ResampleOpen, EachFailedAllocationLeavesNothing) {
    // Each axis mode at every depth: mixed, both reduced, both enlarged, kept.
    const struct {
        int32_t dstWidth, dstHeight, srcWidth, srcHeight;
    } sizes[] = {{3, 7, 5, 2}, {2, 3, 9, 8}, {9, 8, 2, 3}, {5, 5, 5, 5}};
    for (uint32_t depth : {8u, 16u, 24u, 48u}) {
        for (const auto& s : sizes) {
            const int64_t before = test_heap::OutstandingBlocks();
            ResampleContext* context = nullptr;
            // The second callback gets k = 0 for the run in which no allocation fails, and
            // otherwise the number of the one that did.
            const int64_t allocations = test_heap::ForEachFailedAllocation(
                [&] { return ResampleOpen(&context, s.dstWidth, s.dstHeight, s.srcWidth, s.srcHeight, depth); },
                [&](int64_t k, int32_t status) {
                    const std::string where = "depth " + std::to_string(depth) + " " + std::to_string(s.srcWidth) +
                                              "x" + std::to_string(s.srcHeight) + " allocation " + std::to_string(k);
                    if (k == 0) {
                        EXPECT_EQ(status, kResampleOk) << where;
                        EXPECT_NE(context, nullptr) << where;
                        // Closed before the block count is compared, so the successful run must
                        // also come back to the starting count.
                        ResampleClose(&context);
                    } else {
                        EXPECT_EQ(status, kResampleNoMemory) << where;
                        EXPECT_EQ(context, nullptr) << where;
                    }
                    EXPECT_EQ(test_heap::OutstandingBlocks(), before) << where;
                });
            // The context, two rows, two tables, and the horizontal taps of a short
            // reduction.
            if (depth == 24 && s.dstWidth == 3) {
                EXPECT_EQ(allocations, 6);
            }
        }
    }
}

TEST(ResampleOpen, TooLargeAfterTablesFreesEverything) {
    const int64_t before = test_heap::OutstandingBlocks();
    ResampleContext* context = nullptr;
    // A width of 65537 passes the size checks but is one more than the largest divisor for 16-bit
    // samples, so the refusal comes from the divisor and not from the arguments.
    EXPECT_EQ(ResampleOpen(&context, 100, 10, 65537, 20, 48), kResampleDivisorTooLarge);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(test_heap::OutstandingBlocks(), before);
}

TEST(ResampleClose, AcceptsANullHandleTwice) {
    ResampleContext* context = nullptr;
    EXPECT_EQ(ResampleClose(&context), kResampleOk);
    ASSERT_EQ(ResampleOpen(&context, 2, 2, 3, 3, 16), kResampleOk);
    EXPECT_EQ(ResampleClose(&context), kResampleOk);
    EXPECT_EQ(context, nullptr);
    // The close above set the handle to null, so closing again is the same harmless call as the
    // first one in this test.
    EXPECT_EQ(ResampleClose(&context), kResampleOk);
}

} // namespace
