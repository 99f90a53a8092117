// The fast horizontal kernels against the plain ones, integer for integer, on random
// rows of many widths. The fast kernels get rows that end exactly where their last
// pixel does, so AddressSanitizer catches any read past it.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "scaling/resample.h"
#include "support/rows.h"

namespace {

struct WidthPair {
    int32_t srcWidth, dstWidth;
};

// Widths for every kernel: halves, short and long reductions, enlargements, and
// single pixels, none of them tied to a vector width.
std::vector<WidthPair> Widths(std::mt19937& random) {
    std::vector<WidthPair> pairs = {{2, 1},       {4, 2},      {3, 1},      {9, 1},       {1, 9},    {1, 2}, {2, 3},
                                    {17, 2},      {33, 31},    {34, 17},    {100, 1},     {101, 50}, {5, 4}, {4, 5},
                                    {2480, 1240}, {2480, 918}, {2480, 256}, {2480, 3720}, {1001, 8}};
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

class FastKernels : public testing::TestWithParam<uint32_t> {};

TEST_P(FastKernels, GiveThePlainKernelsSums) {
    const uint32_t depth = GetParam();
    const uint32_t seed = 88u + depth;
    std::mt19937 random(seed);
    const size_t channels = depth == 24 || depth == 48 ? 3 : 1;
    std::set<int32_t> kernels;
    for (const WidthPair& w : Widths(random)) {
        ResampleContext* context = nullptr;
        ASSERT_EQ(ResampleOpen(&context, w.dstWidth, 1, w.srcWidth, 1, depth), kResampleOk);
        kernels.insert(context->xKernel);
        // Noise with many extremes, in a row of the stride for the plain kernels and
        // in one of exactly the pixels' bytes for the fast ones.
        std::uniform_int_distribution<uint32_t> sample(0, Top(depth));
        std::vector<uint32_t> samples(static_cast<size_t>(w.srcWidth) * channels);
        for (uint32_t& v : samples) v = random() % 3 == 0 ? Top(depth) : sample(random);
        const std::vector<uint8_t> padded = rows::Pack(depth, w.srcWidth, samples, Top(depth));
        const size_t pixelBytes = samples.size() * rows::BytesPerSample(depth);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[pixelBytes]);
        std::copy(padded.begin(), padded.begin() + static_cast<ptrdiff_t>(pixelBytes), exact.get());

        const size_t count = static_cast<size_t>(context->samplesPerRow);
        std::vector<uint32_t> want(count), got(count);
        ASSERT_EQ(HorizontalResampleReference(context, want.data(), padded.data()), kResampleOk);
        ASSERT_EQ(HorizontalResampleRow(context, got.data(), exact.get()), kResampleOk);
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(got[i], want[i]) << "seed " << seed << ", " << w.srcWidth << " to " << w.dstWidth
                                       << " pixels, kernel " << context->xKernel << ": sample " << i;
        }
        ResampleClose(&context);
    }
    EXPECT_EQ(kernels, (std::set<int32_t>{kHorizontalPlain, kHorizontalTaps, kHorizontalSpans, kHorizontalHalve}));
}

INSTANTIATE_TEST_SUITE_P(, FastKernels, testing::Values(8u, 16u, 24u, 48u),
                         [](const auto& p) { return "depth" + std::to_string(p.param); });

// The taps of a run never reach past the row, and their weights are the spans'.
TEST(BuildTaps, KeepsEveryRunInsideTheRow) {
    for (int32_t m = 1; m <= 24; ++m) {
        for (int32_t n = 1; n <= 40; ++n) {
            if (n == m) continue;
            ResampleContext* context = nullptr;
            ASSERT_EQ(ResampleOpen(&context, n, 1, m, 1, 8), kResampleOk);
            const int32_t taps = CountTaps(context->xWeights, n, m);
            ASSERT_LE(taps, m) << m << " to " << n;
            if (context->xKernel == kHorizontalTaps) {
                ASSERT_EQ(context->xTapCount, taps);
                const uint32_t unit = n > m ? kEnlargeUnit : static_cast<uint32_t>(m);
                for (int32_t i = 0; i < n; ++i) {
                    const int32_t* run = context->xTaps + static_cast<ptrdiff_t>(i) * (taps + 1);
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
