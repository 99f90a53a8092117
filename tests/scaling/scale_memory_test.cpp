// SPDX-License-Identifier: MIT
// The public memory bound of Scale against the peak that the shipped heap would hold
// for Scale's blocks, at every depth and in every mode of the resampler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scaling/scale.h"
#include "scanfx/scale_memory.h"
#include "support/rows.h"
#include "support/test_cpu_level.h"
#include "support/test_heap.h"
#include "support/test_record.h"

namespace {

// One resize per size and depth runs with the test heap counting, and its peak is held against
// ScanfxScaleMemoryBound from both sides: the bound must cover the peak, yet stay within twice the
// peak plus 4096 bytes. AllCases crosses the sizes in kModes with the depths in
// kScanfxScaleDepths, and the fixture receives each pair as its parameter. The heap counters are
// reset after the record is built, so the peak belongs to the resize alone. A last test asks for
// the bound without running a resize.
struct BoundCase {
    const char* mode;
    int32_t width, height;
    uint32_t newWidth, newHeight;
};

// The mode string becomes part of the test's name, as in d8_HalveBoth, so it must be unique here
// and hold only letters, digits or underscores.
const BoundCase kModes[] = {
    {"Equal", 37, 23, 37, 23},
    {"HalveBoth", 64, 40, 32, 20},
    {"HalveX", 64, 40, 32, 40},
    {"HalveY", 64, 40, 64, 20},
    {"ShortReduction", 50, 30, 37, 23},
    {"EightTaps", 57, 30, 8, 29}, // 7n + 1 pixels each weigh 8
    {"LongReduction", 300, 200, 23, 17},
    {"ColumnsFirst", 90, 60, 40, 25},
    {"Enlarge", 20, 15, 97, 61},
    {"EnlargeXReduceY", 20, 60, 70, 25},
    {"ReduceXEnlargeY", 70, 20, 25, 60},
    {"OnePixel", 1, 1, 1, 1},
    {"OnePixelEnlarged", 1, 1, 7, 5},
    {"ToOnePixel", 7, 5, 1, 1},
    {"Column", 1, 50, 1, 120},
    {"ColumnReduced", 1, 9, 1, 4},
    {"Row", 50, 1, 120, 1},
    {"RowReduced", 9, 1, 4, 1},
    // Widths around the kernels' vector widths, enlarged and reduced.
    {"EnlargeTo7", 5, 3, 7, 4},
    {"EnlargeTo8", 5, 3, 8, 4},
    {"EnlargeTo9", 5, 3, 9, 4},
    {"EnlargeTo15", 5, 3, 15, 4},
    {"EnlargeTo16", 5, 3, 16, 4},
    {"EnlargeTo17", 5, 3, 17, 4},
    {"EnlargeTo31", 5, 3, 31, 4},
    {"EnlargeTo32", 5, 3, 32, 4},
    {"EnlargeTo33", 5, 3, 33, 4},
    {"EnlargeTo65", 5, 3, 65, 4},
    {"ReduceTo15", 100, 6, 15, 4},
    {"ReduceTo16", 100, 6, 16, 4},
    {"ReduceTo17", 100, 6, 17, 4},
    {"ReduceTo33", 100, 6, 33, 4},
    // An output of 32 MiB or more: whole 2 MiB pages.
    {"LargeEnlarge", 64, 48, 2400, 1800},
};

struct DepthCase {
    int32_t depth;
    BoundCase size;
};

std::vector<DepthCase> AllCases() {
    std::vector<DepthCase> cases;
    for (int32_t depth : kScanfxScaleDepths) {
        for (const BoundCase& c : kModes) cases.push_back({depth, c});
    }
    return cases;
}

class ScaleMemoryBound : public testing::TestWithParam<DepthCase> {};

TEST_P(ScaleMemoryBound, CoversThePeakAndStaysNearIt) {
    const int32_t depth = GetParam().depth;
    const BoundCase& c = GetParam().size;
    const size_t stride = rows::Stride(c.width, static_cast<uint32_t>(depth));
    TestRecord record(c.width, c.height, depth, std::vector<uint8_t>(stride * static_cast<size_t>(c.height), 0x6C));
    // The record already owns its pixels here, so zero also shows that the test heap does not
    // count them.
    ASSERT_EQ(test_heap::OutstandingBlocks(), 0);
    test_heap::Reset();
    ASSERT_EQ(ScaleImageAtLevel(&record, c.newWidth, c.newHeight, test_cpu_level::Chosen()), kScaleOk);
    EXPECT_EQ(test_heap::OutstandingBytes(), 0);
    const int64_t peak = test_heap::PeakHeldBytes();
    ASSERT_GE(peak, test_heap::PeakBytes());
    const uint64_t bound = ScanfxScaleMemoryBound(static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height),
                                                  c.newWidth, c.newHeight, static_cast<uint32_t>(depth));
    EXPECT_LE(static_cast<uint64_t>(peak), bound);
    // The 4096 carries the small cases: a peak of 300 bytes allows a bound of 4696, while at 1 MiB
    // the factor of two decides.
    EXPECT_LE(bound, 2 * static_cast<uint64_t>(peak) + 4096) << "peak " << peak;
}

INSTANTIATE_TEST_SUITE_P(Modes, ScaleMemoryBound, testing::ValuesIn(AllCases()),
                         [](const auto& p) { return "d" + std::to_string(p.param.depth) + "_" + p.param.size.mode; });

TEST(ScaleMemoryBoundOf, AnOutputPast2To56BytesIsUnbounded) {
    // Nearly 2^64 pixels of 6 bytes overflow 64 bits, and the answer is then the largest uint64_t.
    EXPECT_EQ(ScanfxScaleMemoryBound(1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 48), ~uint64_t{0});
    EXPECT_EQ(ScanfxScaleMemoryBound(1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), ~uint64_t{0});
    // 2^32 pixels of 6 bytes are 6 * 2^32 bytes, under the 16 * 2^32 allowed here, so a large but
    // countable output must not be reported as unbounded.
    EXPECT_LT(ScanfxScaleMemoryBound(1, 1, 65536, 65536, 48), uint64_t{1} << 36);
}

} // namespace
