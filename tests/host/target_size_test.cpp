// SPDX-License-Identifier: MIT
// The new size of a scale: percentages, one given side, boxes and resolutions round to
// the nearest pixel, halves up, and never reach 0; and the resolution written with it.
#include <gtest/gtest.h>

#include <string>

#include "host/cli/target_size.h"

namespace {

// The expected sides are 64 bits wide although the input's are 32, because some requests give
// sides beyond 32 bits.
struct TargetCase {
    const char* name;
    uint32_t width, height;
    SizeRequest request;
    uint64_t expectedWidth, expectedHeight;
    Ratio xFactor, yFactor; // what the resolution is multiplied by
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

// These tests call the arithmetic directly and need neither files nor a run of the tool, so plain
// TestWithParam is enough.
class ComputeTarget : public testing::TestWithParam<TargetCase> {};

// Every dpi request here scales from 300 x 200 dpi.
const Density kSource{300000, 200000};

// The sides and the factors are checked apart because rounding touches only the sides.
TEST_P(ComputeTarget, RoundsToNearest) {
    const TargetCase& c = GetParam();
    const TargetSize size = ComputeTargetSize(c.width, c.height, c.request, kSource);
    EXPECT_EQ(size.width, c.expectedWidth);
    EXPECT_EQ(size.height, c.expectedHeight);
    // Cross-multiplying compares the fractions exactly and leaves the code free to reduce them or
    // not: 150000 / 300000 matches 1 / 2 because 150000 x 2 = 1 x 300000.
    EXPECT_EQ(size.xFactor.numerator * c.xFactor.denominator, c.xFactor.numerator * size.xFactor.denominator);
    EXPECT_EQ(size.yFactor.numerator * c.yFactor.denominator, c.yFactor.numerator * size.yFactor.denominator);
}

// Each of these helpers sets only the fields of one kind of request and leaves the others at their
// defaults, so a case cannot mix two kinds by accident.
SizeRequest Width(uint32_t w) {
    SizeRequest request;
    request.width = w;
    return request;
}
SizeRequest Height(uint32_t h) {
    SizeRequest request;
    request.height = h;
    return request;
}
// With both sides given the aspect ratio is not kept: 5 x 3 to 7 x 9 has the factors 7 / 5 and 9 /
// 3.
SizeRequest Both(uint32_t w, uint32_t h) {
    SizeRequest request;
    request.width = w;
    request.height = h;
    return request;
}
// The unit is a thousandth of a percent, so 37500 is 37.5 % and 100000 keeps the size.
SizeRequest Percent(uint64_t thousandths) {
    SizeRequest request;
    request.percentThousandths = thousandths;
    return request;
}
// Without enlarge, a box can only shrink an image.
SizeRequest Fit(uint32_t w, uint32_t h, bool enlarge = false) {
    SizeRequest request;
    request.fit = Box{w, h};
    request.enlarge = enlarge;
    return request;
}
// Densities count thousandths of a dot per inch, which keeps decimals in whole numbers: 72500 is
// 72.5 dpi.
SizeRequest Dpi(uint64_t x, uint64_t y) {
    SizeRequest request;
    request.dpi = Density{x, y};
    return request;
}

// The factor expected where an image already fits its box and is left as it is.
const Ratio kSame{1, 1};

// A side that would round to 0 is raised to 1, but its factor stays as asked: NeverZero has 1 x 1
// / 1000 = 0.001, giving a height of 1 with the factor 1 / 1000. A4At37Percent rounds 917.6 to 918
// and 1297.96 to 1298. DpiDecimals has 3000 x 72.5 / 300 = 725 and 2000 x 72.5 / 200 = 725. In
// DpiLargerThan32Bits the product 2147483647 x 1000000000, about 2.1 x 10^18, still fits in 64
// bits, and divided by 300000 it gives 7158278823333.33, rounded down.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComputeTarget,
    testing::Values(
        TargetCase{"BothAsGiven", 5, 3, Both(7, 9), 7, 9, {7, 5}, {9, 3}},
        TargetCase{"WidthHalfRoundsUp", 4, 2, Width(3), 3, 2, {3, 4}, {3, 4}},        // 1.5
        TargetCase{"WidthBelowHalfRoundsDown", 3, 2, Width(2), 2, 1, {2, 3}, {2, 3}}, // 1.33
        TargetCase{"HeightKeepsAspect", 2480, 3508, Height(1754), 1240, 1754, {1, 2}, {1, 2}},
        TargetCase{"NeverZero", 1000, 1, Width(1), 1, 1, {1, 1000}, {1, 1000}},
        TargetCase{"A4At37Percent", 2480, 3508, Percent(37000), 918, 1298, {37, 100}, {37, 100}},
        TargetCase{"A4At150Percent", 2480, 3508, Percent(150000), 3720, 5262, {3, 2}, {3, 2}},
        TargetCase{"DecimalPercent", 100, 3, Percent(37500), 38, 1, {3, 8}, {3, 8}}, // 37.5, 1.125
        TargetCase{"TinyPercent", 10, 10, Percent(1), 1, 1, {1, 100000}, {1, 100000}},
        // An odd side at 50 %: the factor, not 3 / 5, scales the resolution.
        TargetCase{"OddSideAtHalf", 5, 4, Percent(50000), 3, 2, {1, 2}, {1, 2}},
        // 98 x 400 / 787 = 49.8: the width limits, and its factor is both axes'.
        TargetCase{"FitWide", 787, 98, Fit(400, 400), 400, 50, {400, 787}, {400, 787}},
        TargetCase{"FitTall", 98, 787, Fit(400, 400), 50, 400, {400, 787}, {400, 787}},
        // 200 / 100 against 100 / 50: equal, both sides exact.
        TargetCase{"FitExactly", 100, 50, Fit(200, 100, true), 200, 100, {2, 1}, {2, 1}},
        TargetCase{"FitShrinksOnly", 30, 20, Fit(400, 400), 30, 20, kSame, kSame},
        TargetCase{"FitOnTheEdge", 400, 20, Fit(400, 400), 400, 20, kSame, kSame},
        // 20 x 400 / 30 = 266.67.
        TargetCase{"FitEnlarges", 30, 20, Fit(400, 400, true), 400, 267, {40, 3}, {40, 3}},
        // One side too large is enough to shrink: 100 x 10 / 500 = 2.
        TargetCase{"FitOneSideOver", 100, 500, Fit(400, 10), 2, 10, {1, 50}, {1, 50}},
        TargetCase{"FitNeverZero", 1000, 1, Fit(10, 10), 10, 1, {1, 100}, {1, 100}},
        // From 300 x 200 dpi; 2481 / 2 = 1240.5 rounds up.
        TargetCase{"DpiHalves", 2481, 3508, Dpi(150000, 100000), 1241, 1754, {1, 2}, {1, 2}},
        TargetCase{"DpiPerAxis", 300, 200, Dpi(100000, 100000), 100, 100, {1, 3}, {1, 2}},
        TargetCase{"DpiDecimals", 3000, 2000, Dpi(72500, 72500), 725, 725, {725, 3000}, {725, 2000}},
        TargetCase{"DpiNeverZero", 2, 2, Dpi(1, 1), 1, 1, {1, 300000}, {1, 200000}},
        // Left for the size check to refuse: no wrap in 32 bits.
        TargetCase{"LargerThan32Bits", 1, 100000, Width(100000), 100000, 10000000000ull, {100000, 1}, {100000, 1}},
        TargetCase{
            "DpiLargerThan32Bits", 2147483647, 1, Dpi(1000000000, 200000), 7158278823333ull, 1, {10000, 3}, {1, 1}}),
    [](const auto& p) { return std::string(p.param.name); });

// Setting present is what makes the numbers count; a plain Resolution() serves below as the input
// that states none.
Resolution Dots(double x, double y, ResolutionUnit unit) {
    Resolution resolution;
    resolution.present = true;
    resolution.x = x;
    resolution.y = y;
    resolution.unit = unit;
    return resolution;
}

// Where found is false, expected is not looked at and is left empty.
struct DensityCase {
    const char* name;
    Resolution resolution;
    bool found;
    Density expected;
};

void PrintTo(const DensityCase& c, std::ostream* os) { *os << c.name; }

class DensityFromResolution : public testing::TestWithParam<DensityCase> {};

// The density starts at 7 x 7, a value no case expects, to show that a failed conversion leaves
// the caller's value alone. This matters most where one axis is valid: BelowAThousandth has a good
// 300 for y, yet y must stay 7 too.
TEST_P(DensityFromResolution, InThousandthsOfDpi) {
    const DensityCase& c = GetParam();
    Density density{7, 7};
    ASSERT_EQ(DensityOfResolution(c.resolution, density), c.found);
    EXPECT_EQ(density.xThousandths, c.found ? c.expected.xThousandths : 7);
    EXPECT_EQ(density.yThousandths, c.found ? c.expected.yThousandths : 7);
}

// Values are rounded to thousandths: 299.9994 dpi becomes 299999. 0.0004 dpi is 0.4 thousandths,
// which would round to 0 and leave nothing to divide by, and 1000000.5 lies just above the highest
// density accepted. With no unit, 1 by 2 is a ratio only and gives no density.
INSTANTIATE_TEST_SUITE_P(
    Cases, DensityFromResolution,
    testing::Values(DensityCase{"Inches", Dots(300, 150.5, ResolutionUnit::kInch), true, {300000, 150500}},
                    // 118.11 x 2.54 = 299.9994 and 100 x 2.54 = 254.
                    DensityCase{"Centimetres", Dots(118.11, 100, ResolutionUnit::kCentimetre), true, {299999, 254000}},
                    DensityCase{"AspectOnly", Dots(1, 2, ResolutionUnit::kNone), false, {}},
                    DensityCase{"Absent", Resolution(), false, {}},
                    DensityCase{"BelowAThousandth", Dots(0.0004, 300, ResolutionUnit::kInch), false, {}},
                    DensityCase{"AboveAMillion", Dots(300, 1000000.5, ResolutionUnit::kInch), false, {}}),
    [](const auto& p) { return std::string(p.param.name); });

// The size is given by hand rather than computed, so these cases test ScaledResolution alone, and
// the sides in them need not fit any real image.
struct WrittenCase {
    const char* name;
    Resolution source;
    SizeRequest request;
    TargetSize size;
    Resolution expected;
};

void PrintTo(const WrittenCase& c, std::ostream* os) { *os << c.name; }

class WrittenResolution : public testing::TestWithParam<WrittenCase> {};

// EXPECT_DOUBLE_EQ allows a difference of a few units in the last place, enough for the conversion
// between inches and centimetres but not for a value derived from a rounded factor.
TEST_P(WrittenResolution, FollowsTheRequest) {
    const WrittenCase& c = GetParam();
    const Resolution written = ScaledResolution(c.source, c.request, c.size);
    EXPECT_EQ(written.present, c.expected.present);
    EXPECT_EQ(written.unit, c.expected.unit);
    EXPECT_DOUBLE_EQ(written.x, c.expected.x);
    EXPECT_DOUBLE_EQ(written.y, c.expected.y);
}

// Without a dpi request the source is multiplied by the factors: 300 x 3 / 5 = 180 and 200 x 1 / 4
// = 50. With one, the factors are set aside and the request is written in the source's unit: 254 /
// 2.54 = 100 per cm, where 118.11 x 254000 / 299999 would give about 100.0001. DpiFromNothing has
// no unit to keep, so it expects inches.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrittenResolution,
    testing::Values(WrittenCase{"FactorsPerAxis",
                                Dots(300, 200, ResolutionUnit::kInch),
                                Both(3, 1),
                                {3, 1, {3, 5}, {1, 4}},
                                Dots(180, 50, ResolutionUnit::kInch)},
                    WrittenCase{"CentimetresStay",
                                Dots(100, 100, ResolutionUnit::kCentimetre),
                                Percent(50000),
                                {1, 1, {1, 2}, {1, 2}},
                                Dots(50, 50, ResolutionUnit::kCentimetre)},
                    WrittenCase{"AspectOnlyScales",
                                Dots(2, 1, ResolutionUnit::kNone),
                                Percent(50000),
                                {1, 1, {1, 2}, {1, 2}},
                                Dots(1, 0.5, ResolutionUnit::kNone)},
                    WrittenCase{"NoneStaysNone", Resolution(), Percent(50000), {1, 1, {1, 2}, {1, 2}}, Resolution()},
                    // The target exactly, whatever the rounding of the sides.
                    WrittenCase{"DpiIsTheTarget",
                                Dots(300, 300, ResolutionUnit::kInch),
                                Dpi(150000, 72500),
                                {1241, 5, {1, 2}, {29, 120}},
                                Dots(150, 72.5, ResolutionUnit::kInch)},
                    WrittenCase{"DpiInCentimetres",
                                Dots(118.11, 118.11, ResolutionUnit::kCentimetre),
                                Dpi(254000, 127000),
                                {1, 1, {254000, 299999}, {127000, 299999}},
                                Dots(100, 50, ResolutionUnit::kCentimetre)},
                    WrittenCase{"DpiFromNothing",
                                Resolution(),
                                Dpi(150000, 150000),
                                {1, 1, {1, 2}, {1, 2}},
                                Dots(150, 150, ResolutionUnit::kInch)}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
