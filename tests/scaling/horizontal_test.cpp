// SPDX-License-Identifier: MIT
// The horizontal pass on single rows: the weighted sums of each kernel and the
// division by the horizontal divisor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scaling/kernels.h"
#include "support/rows.h"
#include "support/test_cpu_level.h"

namespace {

struct RowCase {
    const char* name;
    uint32_t depth;
    int32_t srcWidth, dstWidth;
    std::vector<uint32_t> samples; // the source pixels' samples, without padding
    uint32_t padding;              // value of every padding sample of the row
    std::vector<uint32_t> sums;    // the kernel's integers
    uint32_t xDivisor;             // the divisor before folding
    std::vector<uint32_t> divided; // the row after the division
};

class HorizontalPass : public testing::TestWithParam<RowCase> {};

// At the plain level and at the processor's.
TEST_P(HorizontalPass, SumsAndDividesAsWorkedOut) {
    const RowCase& c = GetParam();
    for (int32_t level : {int32_t{kCpuPlain}, ProcessorCpuLevel()}) {
        SCOPED_TRACE("CPU level " + std::to_string(level));
        // One row high on both sides folds the horizontal divisor away; the kernel's
        // integers then leave the pass undivided.
        ResampleContext* context = nullptr;
        ASSERT_EQ(ResampleOpenAtLevel(&context, c.dstWidth, 1, c.srcWidth, 1, c.depth, level), kResampleOk);
        const std::vector<uint8_t> row = rows::Pack(c.depth, c.srcWidth, c.samples, c.padding);
        std::vector<uint32_t> out(c.sums.size() + 1, 0xDEADBEEF);

        EXPECT_EQ(context->xDivisor, 1u);
        EXPECT_EQ(HorizontalResampleRow(context, out.data(), row.data()), kResampleOk);
        EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.end() - 1), c.sums);
        EXPECT_EQ(out.back(), 0xDEADBEEF) << "wrote past samplesPerRow";

        // The kernels are chosen again for the divisor, as for a taller image.
        context->xDivisor = c.xDivisor;
        ChooseKernels(context, level);
        EXPECT_EQ(HorizontalResampleRow(context, out.data(), row.data()), kResampleOk);
        EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.end() - 1), c.divided);
        ResampleClose(&context);
    }
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, HorizontalPass,
    testing::Values(
        RowCase{"d8_5to3", 8, 5, 3, {10, 20, 30, 40, 50}, 99, {70, 150, 230}, 5, {14, 30, 46}},
        RowCase{"d8_3to5", 8, 3, 5, {0, 100, 200}, 99,
                {0, 65536 * 50, 65536 * 100, 65536 * 150, 65536 * 200}, 65536, {0, 50, 100, 150, 200}},
        RowCase{"d8_3to4_roundsDown", 8, 3, 4, {0, 90, 255}, 99, {0, 3932100, 9502665, 65536 * 255}, 65536,
                {0, 59, 144, 255}},
        RowCase{"d8_7to2", 8, 7, 2, {10, 20, 30, 40, 50, 60, 70}, 99, {160, 400}, 7, {22, 57}},
        RowCase{"d8_4to1_floorOfMean", 8, 4, 1, {1, 2, 3, 5}, 99, {11}, 4, {2}},
        RowCase{"d8_6to3_wholeMultiple", 8, 6, 3, {1, 2, 3, 4, 250, 7}, 99, {9, 21, 771}, 6, {1, 3, 128}},
        RowCase{"d24_2to3", 24, 2, 3, {10, 20, 30, 200, 100, 0}, 99,
                {655360, 1310720, 1966080, 6881280, 3932160, 983040, 13107200, 6553600, 0}, 65536,
                {10, 20, 30, 105, 60, 15, 200, 100, 0}},
        RowCase{"d24_3to2", 24, 3, 2, {10, 20, 30, 40, 50, 60, 70, 80, 90}, 99,
                {60, 90, 120, 180, 210, 240}, 3, {20, 30, 40, 60, 70, 80}},
        // The zero-weighted sample 3 is the row's padding: read, and adds nothing.
        RowCase{"d16_3to2_paddingRead", 16, 3, 2, {65535, 1, 40000}, 0xFFFF, {131071, 80001}, 3, {43690, 26667}},
        RowCase{"d16_4to3", 16, 4, 3, {100, 200, 300, 400}, 0, {500, 1000, 1500}, 4, {125, 250, 375}},
        RowCase{"d48_1to3", 48, 1, 3, {1, 2, 65535}, 7,
                {65536, 131072, 0xFFFF0000, 65536, 131072, 0xFFFF0000, 65536, 131072, 0xFFFF0000}, 65536,
                {1, 2, 65535, 1, 2, 65535, 1, 2, 65535}},
        RowCase{"d16_equal", 16, 3, 3, {65535, 0, 1234}, 9, {65535, 0, 1234}, 1, {65535, 0, 1234}},
        RowCase{"d48_equal", 48, 1, 1, {1, 2, 3}, 9, {1, 2, 3}, 1, {1, 2, 3}},
        RowCase{"d16_extremesEnlarge", 16, 2, 5, {65535, 65535}, 0,
                {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000}, 65536,
                {65535, 65535, 65535, 65535, 65535}}),
    [](const auto& p) { return std::string(p.param.name); });

// The kernels of both levels read no sample past the row's stride: the buffer ends
// exactly there, so AddressSanitizer catches any read beyond it.
TEST(HorizontalPass, ReadsNothingPastTheStride) {
    for (int32_t level : {int32_t{kCpuPlain}, ProcessorCpuLevel()}) {
        for (uint32_t depth : {8u, 16u, 24u, 48u}) {
            for (int32_t srcWidth = 1; srcWidth <= 12; ++srcWidth) {
                for (int32_t dstWidth = 1; dstWidth <= 14; ++dstWidth) {
                    ResampleContext* context = nullptr;
                    ASSERT_EQ(ResampleOpenAtLevel(&context, dstWidth, 1, srcWidth, 1, depth, level), kResampleOk);
                    const size_t stride = rows::Stride(srcWidth, depth);
                    auto* row = new uint8_t[stride];
                    for (size_t i = 0; i < stride; ++i) row[i] = static_cast<uint8_t>(i * 37 + 11);
                    std::vector<uint32_t> out(static_cast<size_t>(context->samplesPerRow));
                    EXPECT_EQ(HorizontalResampleRow(context, out.data(), row), kResampleOk);
                    delete[] row;
                    ResampleClose(&context);
                }
            }
        }
    }
}

TEST(HorizontalPass, WideFlatRowsDoNotWrap) {
    // 65536 pixels of 65535 shrunk: every sum is 65535 * 65536 before division.
    const int32_t width = 65536;
    const std::vector<uint32_t> samples(width, 65535);
    const std::vector<uint8_t> row = rows::Pack(16, width, samples, 0);
    for (int32_t dstWidth : {1, 3, 1000, 65535}) {
        ResampleContext* context = nullptr;
        ASSERT_EQ(ResampleOpenAtLevel(&context, dstWidth, 1, width, 1, 16, test_cpu_level::Chosen()), kResampleOk);
        std::vector<uint32_t> out(static_cast<size_t>(dstWidth));
        HorizontalResampleRow(context, out.data(), row.data());
        for (uint32_t v : out) ASSERT_EQ(v, 0xFFFF0000u) << dstWidth;
        ResampleClose(&context);
    }
}

} // namespace
