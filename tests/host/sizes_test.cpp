// SPDX-License-Identifier: MIT
// scale's sizes end to end: --fit, --dpi and --source-dpi, and the resolution written
// with every kind of request; what is refused and why.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <string>
#include <vector>

#include "image_files.h"
#include "tool_runner.h"

namespace {

// 9 x 6 grey at 300 x 200 dpi: odd and even sides, a different resolution per axis.
const Picture kPage{9, 6, 8, std::vector<uint32_t>(9 * 6, 90)};

// Every TIFF page these tests build from kPage holds the same 9 x 6 grey pixels, so a difference
// between two runs can come only from the options or from the resolution and unit given here. With
// RESUNIT_NONE the two numbers state a ratio and no density.
void WritePage(const std::string& path, float x, float y, uint16_t unit) {
    TiffPage page = PageOf(kPage);
    page.xResolution = x;
    page.yResolution = y;
    page.resolutionUnit = unit;
    WriteTiffFile(path, {page});
}

// The options go after "scale page.tif out.tif" on the command line; width and height are those
// expected of out.tif. The expected resolutions are in dots per inch, because the test writes its
// input with RESUNIT_INCH.
struct SizeCase {
    const char* name;
    std::vector<std::string> options;
    uint32_t width, height;
    float xResolution, yResolution; // as written, in the input's unit
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the struct. A failure then prints the case's name instead of a dump of its bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

// ToolTest already brings in testing::Test, so the parameter is added with WithParamInterface;
// TestWithParam would add a second testing::Test base.
class ScaleSizes : public ToolTest, public testing::WithParamInterface<SizeCase> {};

// Each case is a whole run of the tool: a 300 x 200 dpi page goes in, and both the pixels' size
// and the resolution tags are read back from the file written. Standard error must be empty as
// well, so a warning on a successful run fails the case.
TEST_P(ScaleSizes, AndTheResolutionWritten) {
    const SizeCase& c = GetParam();
    WritePage(PathOf("page.tif"), 300, 200, RESUNIT_INCH);
    std::vector<std::string> args{"scale", "page.tif", "out.tif"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolResult result = Run(args);
    // This stops the test at once, since after a failed run there may be no out.tif for the reads
    // below.
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const Picture out = PictureInFile(PathOf("out.tif"));
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    const TiffFacts facts = ReadTiffFacts(PathOf("out.tif"));
    // The tolerance covers expected values that are cut short: a third of 200 dpi is 66.66666...,
    // written in the table as 66.6667.
    EXPECT_NEAR(facts.xResolution, c.xResolution, 0.001);
    EXPECT_NEAR(facts.yResolution, c.yResolution, 0.001);
    EXPECT_EQ(facts.resolutionUnit, RESUNIT_INCH);
}

// All cases start from 9 x 6 at 300 x 200 dpi. With both sides given each axis has its own factor:
// 300 x 3 / 9 = 100 and 200 x 3 / 6 = 100. FitEnlarges compares 18 / 9 = 2 with 18 / 6 = 3 and
// takes the smaller, giving 18 x 12 at twice the resolution; its capital X must be read like a
// small one. A --source-dpi overrides the file's tags: 9 x 300 / 900 = 3 and 6 x 300 / 900 = 2,
// and at 50 percent 600 becomes 300 on both axes.
INSTANTIATE_TEST_SUITE_P(Cases, ScaleSizes,
                         testing::Values(
                             // 4.5 rounds up; the resolution is halved, not 300 x 5 / 9.
                             SizeCase{"PercentHalvesBoth", {"--percent", "50"}, 5, 3, 150, 100},
                             // One side: its factor, 1 / 3 or 2 / 3, on both axes.
                             SizeCase{"WidthAlone", {"--width", "3"}, 3, 2, 100, 66.6667f},
                             SizeCase{"HeightAlone", {"--height", "4"}, 6, 4, 200, 133.3333f},
                             SizeCase{"BothSidesEachTheirOwn", {"--width", "3", "--height", "3"}, 3, 3, 100, 100},
                             // 4 / 9 against 4 / 6: the width limits; 6 x 4 / 9 = 2.67.
                             SizeCase{"FitShrinks", {"--fit", "4x4"}, 4, 3, 133.3333f, 88.8889f},
                             SizeCase{"FitLeavesASmallerImage", {"--fit", "20x20"}, 9, 6, 300, 200},
                             SizeCase{"FitEnlarges", {"--fit", "18X18", "--enlarge"}, 18, 12, 600, 400},
                             // 9 x 100 / 300 and 6 x 100 / 200.
                             SizeCase{"DpiFromEachAxis", {"--dpi", "100"}, 3, 3, 100, 100},
                             // 9 x 150 / 300 = 4.5 rounds up; written as asked whatever the rounding.
                             SizeCase{"DpiPerAxis", {"--dpi", "150x100"}, 5, 3, 150, 100},
                             SizeCase{"DpiEnlarges", {"--dpi", "450.5"}, 14, 14, 450.5f, 450.5f}, // 13.515, 13.515
                             SizeCase{
                                 "SourceDpiReplacesTheFiles", {"--source-dpi", "900", "--dpi", "300"}, 3, 2, 300, 300},
                             SizeCase{"SourceDpiIsScaled", {"--source-dpi", "600", "--percent", "50"}, 5, 3, 300, 300}),
                         [](const auto& p) { return std::string(p.param.name); });

// Tests that need their own inputs or several runs use this fixture; it adds nothing to ToolTest
// but a suite name.
class ScaleResolutions : public ToolTest {};

// Dots per cm are converted for the arithmetic and written as dots per cm.
TEST_F(ScaleResolutions, CentimetresStayCentimetres) {
    WritePage(PathOf("cm.tif"), 100, 100, RESUNIT_CENTIMETER); // 254 dpi
    // 127 dpi is half of 254, so 9 x 6 becomes 4.5, rounded up to 5, by 3. The value written is
    // 127 / 2.54 = 50 per cm; 127 with the centimetre unit would mean 322.58 dpi.
    const ToolResult result = Run({"scale", "cm.tif", "out.tif", "--dpi", "127"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Picture out = PictureInFile(PathOf("out.tif"));
    EXPECT_EQ(out.width, 5u);
    EXPECT_EQ(out.height, 3u);
    const TiffFacts facts = ReadTiffFacts(PathOf("out.tif"));
    EXPECT_EQ(facts.resolutionUnit, RESUNIT_CENTIMETER);
    EXPECT_NEAR(facts.xResolution, 50, 0.001);
    EXPECT_NEAR(facts.yResolution, 50, 0.001);
}

// A PNM header has no place for a resolution, so --source-dpi supplies the one to scale from: 9 x
// 100 / 300 = 3 and 6 x 100 / 200 = 3. There is no unit in the input to keep, and the output
// states inches.
TEST_F(ScaleResolutions, APnmTakesItsResolutionFromTheCommandLine) {
    WriteFile("page.pgm", PnmOf(kPage));
    const ToolResult result = Run({"scale", "page.pgm", "out.tif", "--source-dpi", "300x200", "--dpi", "100"});
    ASSERT_EQ(result.status, 0) << result.err;
    const TiffFacts facts = ReadTiffFacts(PathOf("out.tif"));
    EXPECT_EQ(facts.resolutionUnit, RESUNIT_INCH);
    EXPECT_NEAR(facts.xResolution, 100, 0.001);
    EXPECT_NEAR(facts.yResolution, 100, 0.001);
    // Averaging equal samples gives the same value, so every pixel must still be 90 and the whole
    // picture can be compared.
    EXPECT_EQ(PictureInFile(PathOf("out.tif")), (Picture{3, 3, 8, std::vector<uint32_t>(9, 90)}));
}

// Already inside the box, the image is written as it was read, bit for bit.
TEST_F(ScaleResolutions, FitCopiesAnImageInsideTheBox) {
    // Each input would show a different loss if it were decoded and written anew. The 10 x 2
    // bilevel rows end in padding bits, and their width sits exactly on the box's edge. The grey
    // one has a maximum of 200, which must not be stretched to 255. The 48-bit pixel holds 1 and
    // 256, which turn into each other if the bytes of a sample are swapped.
    const std::vector<std::string> inputs{
        PnmOf(Picture{10, 2, 1, {1, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}}),
        "P5\n3 2\n200\n" + Bytes({0, 7, 200, 13, 99, 150}), PnmOf(Picture{1, 1, 48, {1, 65535, 256}})};
    for (const std::string& input : inputs) {
        WriteFile("in.pnm", input);
        const ToolResult result = Run({"scale", "in.pnm", "out.pnm", "--fit", "10x10"});
        ASSERT_EQ(result.status, 0) << result.err;
        // The files are compared whole, header included; as hex, a mismatch in binary data can be
        // read in the test's output.
        EXPECT_EQ(Hex(ReadFile("out.pnm")), Hex(input));
    }
}

// Unlike in SizeCase, options here includes the input and output names. The status tells two kinds
// of refusal apart: 2 for a command line that is wrong in itself, 1 for a request that fails only
// because of what the input file states.
struct RefusalCase {
    const char* name;
    std::vector<std::string> options;
    int status;
    std::string message; // the line on standard error
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ScaleRefuses : public ToolTest, public testing::WithParamInterface<RefusalCase> {};

// Both inputs are written for every case, though a case uses one of them, so that one expected
// listing serves all. That listing also proves that a refused run leaves no output file, and the
// exact match on standard error allows a single line only.
TEST_P(ScaleRefuses, WithAMessage) {
    const RefusalCase& c = GetParam();
    WriteFile("page.pgm", PnmOf(kPage));
    WritePage(PathOf("aspect.tif"), 2, 1, RESUNIT_NONE);
    std::vector<std::string> args{"scale"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolResult result = Run(args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.message + "\n");
    EXPECT_EQ(List(), (std::vector<std::string>{"aspect.tif", "page.pgm"}));
}

// Messages with status 2 start with "scanfx scale:" and end with this hint; those with status 1
// name the input file instead and go without it.
const std::string kUsage = " (see 'scanfx scale --help')";

// DpiWithFit gives --fit before --dpi and still expects --dpi to be named first, so the wording
// does not follow the order typed. SourceDpiAlone is refused because it says what the input is,
// not what size is wanted. A single number is a valid --dpi but not a valid --fit. In DpiZero the
// text 0x300 is read as 0 by 300, and one axis at 0 is enough to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleRefuses,
    testing::Values(
        RefusalCase{"DpiWithoutAResolution",
                    {"page.pgm", "out.pgm", "--dpi", "150"},
                    1,
                    "scanfx: page.pgm: has no resolution to scale to --dpi from; give it with --source-dpi N (or XxY)"},
        RefusalCase{
            "DpiFromAnAspectRatio",
            {"aspect.tif", "out.tif", "--dpi", "150"},
            1,
            "scanfx: aspect.tif: states only the aspect ratio of its pixels, not a resolution to scale to --dpi from; "
            "give it with --source-dpi N (or XxY)"},
        RefusalCase{"DpiWithWidth",
                    {"page.pgm", "out.pgm", "--dpi", "150", "--width", "3"},
                    2,
                    "scanfx scale: --dpi cannot be combined with --width, --height, --percent or --fit" + kUsage},
        RefusalCase{"DpiWithFit",
                    {"page.pgm", "out.pgm", "--fit", "3x3", "--dpi", "150"},
                    2,
                    "scanfx scale: --dpi cannot be combined with --width, --height, --percent or --fit" + kUsage},
        RefusalCase{"FitWithPercent",
                    {"page.pgm", "out.pgm", "--fit", "3x3", "--percent", "50"},
                    2,
                    "scanfx scale: --fit cannot be combined with --width, --height or --percent" + kUsage},
        RefusalCase{"EnlargeWithoutFit",
                    {"page.pgm", "out.pgm", "--width", "3", "--enlarge"},
                    2,
                    "scanfx scale: --enlarge is for --fit" + kUsage},
        RefusalCase{"SourceDpiAlone",
                    {"page.pgm", "out.pgm", "--source-dpi", "300"},
                    2,
                    "scanfx scale: give the new size with --width, --height or --percent, a box with --fit or a "
                    "resolution with --dpi, a clean-up option, or --output-depth" +
                        kUsage},
        RefusalCase{"FitOneSide",
                    {"page.pgm", "out.pgm", "--fit", "400"},
                    2,
                    "scanfx scale: --fit needs a width and a height in pixels as WxH (e.g. 800x600), not '400'" +
                        kUsage},
        RefusalCase{"DpiZero",
                    {"page.pgm", "out.pgm", "--dpi", "0x300"},
                    2,
                    "scanfx scale: --dpi needs dots per inch above 0 and up to 1000000 (at most three decimals), as "
                    "N or XxY, not '0x300'" +
                        kUsage},
        RefusalCase{"BilevelUnknown",
                    {"page.pgm", "out.pgm", "--percent", "50", "--bilevel", "halftone"},
                    2,
                    "scanfx scale: --bilevel must be threshold, grey or dither, not 'halftone'" + kUsage}),
    [](const auto& p) { return std::string(p.param.name); });

// --dpi learns each image's size only from its file: the real need is still held to the
// limit, once the resolution is read, and the output is not written.
TEST_F(ScaleResolutions, DpiNeedsAreCheckedAgainstTheLimit) {
    // At 100 dpi, --dpi 400 means a factor of 4: 64 x 64 becomes 256 x 256, whose 65536 bytes of
    // 8-bit grey alone equal the 64 KiB limit.
    TiffPage page = PageOf(Picture{64, 64, 8, std::vector<uint32_t>(64 * 64, 7)});
    page.xResolution = 100;
    page.yResolution = 100;
    WriteTiffFile(PathOf("page.tif"), {page});
    // The same limit must let this run through, where the size stays 64 x 64; otherwise the
    // refusal below could come from a limit too small for any run.
    const ToolResult fits = Run({"scale", "page.tif", "same.tif", "--dpi", "100", "--max-memory", "64K"});
    EXPECT_EQ(fits.status, 0) << fits.err;
    const ToolResult result = Run({"scale", "page.tif", "out.tif", "--dpi", "400", "--max-memory", "64K"});
    EXPECT_EQ(result.status, 1);
    // Only the parts around the figure are matched, so the exact number of bytes needed may change
    // without breaking the test.
    EXPECT_NE(result.err.find("page.tif: scaling 64 x 64 to 256 x 256 needs"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("more than the limit of 64 KiB (--max-memory)"), std::string::npos) << result.err;
    EXPECT_EQ(List(), (std::vector<std::string>{"page.tif", "same.tif"}));
}

// The factor belongs to each file, not to the batch: a.tif goes from 300 to 150 dpi and halves to
// 4.5, rounded up to 5, while b.tif is already at 150 and keeps its 9 pixels. One size used for
// both would fail one of the two checks.
TEST_F(ScaleResolutions, DpiInABatch) {
    WritePage(PathOf("a.tif"), 300, 300, RESUNIT_INCH);
    WritePage(PathOf("b.tif"), 150, 150, RESUNIT_INCH);
    const ToolResult result =
        Run({"scale", "a.tif", "b.tif", "--output-dir", "out", "--dpi", "150", "-j", "2", "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(PictureInFile(PathOf("out/a.tif")).width, 5u);
    EXPECT_EQ(PictureInFile(PathOf("out/b.tif")).width, 9u);
    EXPECT_NEAR(ReadTiffFacts(PathOf("out/a.tif")).xResolution, 150, 0.001);
}

} // namespace
