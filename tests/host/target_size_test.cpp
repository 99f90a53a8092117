// The new size of a scale: percentages and one given side round to the nearest pixel,
// halves up, and never reach 0.
#include <gtest/gtest.h>

#include <string>

#include "host/cli/target_size.h"

namespace {

struct TargetCase {
    const char* name;
    uint32_t width, height;
    SizeRequest request;
    uint64_t expectedWidth, expectedHeight;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class ComputeTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(ComputeTarget, RoundsToNearest) {
    const TargetCase& c = GetParam();
    const TargetSize size = ComputeTargetSize(c.width, c.height, c.request);
    EXPECT_EQ(size.width, c.expectedWidth);
    EXPECT_EQ(size.height, c.expectedHeight);
}

SizeRequest Width(uint32_t w) { return SizeRequest{w, 0, 0}; }
SizeRequest Height(uint32_t h) { return SizeRequest{0, h, 0}; }
SizeRequest Both(uint32_t w, uint32_t h) { return SizeRequest{w, h, 0}; }
SizeRequest Percent(uint64_t thousandths) { return SizeRequest{0, 0, thousandths}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, ComputeTarget,
    testing::Values(TargetCase{"BothAsGiven", 5, 3, Both(7, 9), 7, 9},
                    TargetCase{"WidthHalfRoundsUp", 4, 2, Width(3), 3, 2},        // 1.5
                    TargetCase{"WidthBelowHalfRoundsDown", 3, 2, Width(2), 2, 1}, // 1.33
                    TargetCase{"HeightKeepsAspect", 2480, 3508, Height(1754), 1240, 1754},
                    TargetCase{"NeverZero", 1000, 1, Width(1), 1, 1},
                    TargetCase{"A4At37Percent", 2480, 3508, Percent(37000), 918, 1298}, // 917.6, 1297.96
                    TargetCase{"A4At150Percent", 2480, 3508, Percent(150000), 3720, 5262},
                    TargetCase{"DecimalPercent", 100, 3, Percent(37500), 38, 1}, // 37.5, 1.125
                    TargetCase{"TinyPercent", 10, 10, Percent(1), 1, 1},
                    // Left for the size check to refuse: no wrap in 32 bits.
                    TargetCase{"LargerThan32Bits", 1, 100000, Width(100000), 100000, 10000000000ull}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
