// SPDX-License-Identifier: MIT
// 1-bit pages scaled three ways (--bilevel): thresholded by the library, as grey, and
// as grey diffused back to 1 bit; the diffusion worked out by hand on a tiny page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/problem.h"
#include "host/library/bilevel.h"
#include "host/library/scaler.h"
#include "image_files.h"
#include "tool_runner.h"

namespace {

Image GreyImage(uint32_t width, uint32_t height, const std::vector<uint8_t>& samples) {
    Image image = MakeImage(width, height, 8, 255);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) image.Row(y)[x] = samples[y * width + x];
    }
    return image;
}

// Values in sixteenths of a level: 16 x sample + what the pixel was given, clamped to
// 0 .. 4080; black below 2048; error = value - 0 or - 4080; shares 7/16 ahead, 3/16
// below behind, 5/16 below, the rest below ahead, each truncated toward zero.
//
// Row 0, left to right:
//   x0: 1600, black, error 1600: 700 to x1; 300 off the page, 500 and 100 below x0, x1.
//   x1: 3200 + 700 = 3900, white, error -180: -78 to x2; -33, -56, -13 below x0, x1, x2.
//   x2: 960 - 78 = 882, black, error 882: 385 off the page; 165, 275 below x1, x2 and 57
//       off the page.
//   Below: x0 500 - 33 = 467, x1 100 - 56 + 165 = 209, x2 -13 + 275 = 262.
// Row 1, right to left (its shares below fall off the page):
//   x2: 4000 + 262 = 4262, clamped to 4080: white, error 0.
//   x1: 1920 + 209 = 2129, white, error -1951: -853 to x0.
//   x0: 1760 + 467 - 853 = 1374, black.
// Left to right in both rows, row 1 would have been white, black, white.
TEST(DitherToBilevel, DiffusesAsWorkedOutByHand) {
    const Image bits = DitherToBilevel(GreyImage(3, 2, {100, 200, 60, 110, 120, 250}));
    EXPECT_EQ(PictureOf(bits), (Picture{3, 2, 1, {1, 0, 1, 1, 0, 0}}));
    EXPECT_EQ(bits.maxval, 1u);
}

// Black and white alone carry no error: a page opened out to grey and diffused back is
// itself again, padding bits included.
TEST(DitherToBilevel, GivesBackAPageOfOnlyBlackAndWhite) {
    const Picture page{
        11, 3, 1, {1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
    Image bilevel = MakeImage(page.width, page.height, 1, 1);
    for (uint32_t y = 0; y < page.height; ++y) {
        for (uint32_t x = 0; x < page.width; ++x) {
            if (page.samples[y * page.width + x] != 0) bilevel.Row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    const Image grey = BilevelToGrey(bilevel);
    EXPECT_EQ(PictureOf(grey).samples[0], 0u);
    EXPECT_EQ(PictureOf(grey).samples[1], 255u);
    const Image back = DitherToBilevel(grey);
    EXPECT_EQ(PictureOf(back), page);
    EXPECT_EQ(back.pixels, bilevel.pixels);
}

// A 1-pixel rule (column 2) down an 8 x 32 white page, shrunk to 50 %: the rule falls in
// column 1 of the 4 x 16 result, each of its pixels half covered.
Picture RulePage() {
    Picture page{8, 32, 1, std::vector<uint32_t>(8 * 32, 0)};
    for (uint32_t y = 0; y < page.height; ++y) page.samples[y * page.width + 2] = 1;
    return page;
}

class BilevelModes : public ToolTest {
  protected:
    Picture Shrunk(const std::string& mode) {
        WriteFile("rule.pbm", PnmOf(RulePage()));
        const ToolResult result = Run({"scale", "rule.pbm", "out.pnm", "--percent", "50", "--bilevel", mode});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return PictureInFile(PathOf("out.pnm"));
    }
};

TEST_F(BilevelModes, ThresholdLosesTheRule) {
    const Picture shrunk = Shrunk("threshold");
    EXPECT_EQ(shrunk, (Picture{4, 16, 1, std::vector<uint32_t>(4 * 16, 0)}));
}

// (0 + 255 + 0 + 255) / 4 truncates to 127.
TEST_F(BilevelModes, GreyKeepsTheRuleAsMidGrey) {
    Picture expected{4, 16, 8, std::vector<uint32_t>(4 * 16, 255)};
    for (uint32_t y = 0; y < 16; ++y) expected.samples[y * 4 + 1] = 127;
    EXPECT_EQ(Shrunk("GREY"), expected);
}

TEST_F(BilevelModes, DitherKeepsAboutHalfOfTheRule) {
    const Picture shrunk = Shrunk("dither");
    ASSERT_EQ(shrunk.bitsPerPixel, 1u);
    ASSERT_EQ(shrunk.samples.size(), 4u * 16);
    uint32_t onTheRule = 0;
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t black = shrunk.samples[y * 4 + x];
            if (x == 1) {
                onTheRule += black;
            } else {
                EXPECT_EQ(black, 0u) << "off the rule at " << x << ", " << y;
            }
        }
    }
    EXPECT_GE(onTheRule, 6u);
    EXPECT_LE(onTheRule, 10u);
}

// Grey output is 8-bit TIFF whatever the bilevel file stored; the resolution follows.
TEST_F(BilevelModes, GreyOfATiffIsAGreyTiff) {
    TiffPage page = PageOf(RulePage(), 0);
    page.xResolution = 200;
    page.yResolution = 200;
    WriteTiffFile(PathOf("rule.tif"), {page});
    const ToolResult result = Run({"scale", "rule.tif", "out.tif", "--fit", "4x100", "--bilevel", "grey"});
    ASSERT_EQ(result.status, 0) << result.err;
    const TiffFacts facts = ReadTiffFacts(PathOf("out.tif"));
    EXPECT_EQ(facts.bitsPerSample, 8);
    EXPECT_EQ(facts.photometric, 1); // min-is-black grey
    EXPECT_FLOAT_EQ(facts.xResolution, 100);
    EXPECT_FLOAT_EQ(facts.yResolution, 100);
    EXPECT_EQ(PictureInFile(PathOf("out.tif")).samples[1], 127u);
}

// A bilevel row that fits in 32 bits at 1 bit but not at 8 is refused as grey only.
TEST(ScaleMemoryBytes, RefusesAGreyCopyTooLargeToHold) {
    ImageShape wide;
    wide.width = 600000000;
    wide.height = 8;
    wide.bitsPerPixel = 1;
    wide.maxval = 1;
    EXPECT_GT(ScaleMemoryBytes(wide, 300000000, 4, "wide.pbm"), 0u);
    try {
        ScaleMemoryBytes(wide, 300000000, 4, "wide.pbm", BilevelScale::kGrey);
        ADD_FAILURE() << "not refused";
    } catch (const ToolError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "wide.pbm: cannot scale as grey: the grey copy's size 600000000 x 8 is too large to hold (a row of "
                  "600000000 pixels at 8 bits does not fit in 32 bits)");
    }
}

class BilevelOfOtherDepths : public ToolTest {};

TEST_F(BilevelOfOtherDepths, AreRefusedForOneFile) {
    WriteFile("grey.pgm", PnmOf(Picture{2, 2, 8, {1, 2, 3, 4}}));
    for (const char* mode : {"grey", "dither"}) {
        const ToolResult result = Run({"scale", "grey.pgm", "out.pgm", "--percent", "50", "--bilevel", mode});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "scanfx: grey.pgm: --bilevel is for 1-bit images (this one has 8 bits per pixel)\n");
        EXPECT_EQ(List(), std::vector<std::string>{"grey.pgm"});
    }
    // threshold is what every depth gets anyway.
    EXPECT_EQ(Run({"scale", "grey.pgm", "out.pgm", "--percent", "50", "--bilevel", "threshold"}).status, 0);
}

TEST_F(BilevelOfOtherDepths, AreLeftAsTheyAreInABatch) {
    WriteTiffFile(PathOf("rule.tif"), {PageOf(RulePage(), 0)});
    WriteFile("grey.pgm", PnmOf(Picture{2, 2, 8, {10, 20, 30, 40}}));
    const ToolResult result = Run(
        {"scale", "rule.tif", "grey.pgm", "--output-dir", "out", "--percent", "50", "--bilevel", "dither", "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(PictureInFile(PathOf("out/grey.pgm")), (Picture{1, 1, 8, {25}}));
    const Picture rule = PictureInFile(PathOf("out/rule.tif"));
    EXPECT_EQ(rule.bitsPerPixel, 1u);
    EXPECT_NE(rule.samples[1], rule.samples[5]); // dithered: the rule alternates
}

// The grey copy, the library's grey rows and the dither's rows are held from the budget
// before the pixels are read: a limit that a threshold fits in refuses the others.
TEST_F(BilevelModes, GreyIsCountedInTheMemoryNeeded) {
    WriteFile("page.pbm", PnmOf(Picture{512, 512, 1, std::vector<uint32_t>(512 * 512, 0)}));
    const std::vector<std::string> scale{"scale", "page.pbm", "out.pbm", "--percent", "50", "--max-memory", "400K"};
    std::vector<std::string> args = scale;
    EXPECT_EQ(Run(args).status, 0);
    for (const char* mode : {"grey", "dither"}) {
        args = scale;
        args.insert(args.end(), {"--bilevel", mode});
        const ToolResult result = Run(args);
        EXPECT_EQ(result.status, 1) << mode;
        EXPECT_NE(result.err.find("scaling 512 x 512 to 256 x 256 as grey needs"), std::string::npos) << result.err;
    }
}

} // namespace
