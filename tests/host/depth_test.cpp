// SPDX-License-Identifier: MIT
// Pages written at fewer bits (--output-depth; the samples worked out by hand are rows
// of scale_test's table): the depths that are refused, the refusal of a page JPEG
// cannot hold before its pixels are read, and a master converted, scaled and reduced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour_files.h"
#include "host/formats/image_file.h"
#include "host/library/depth.h"
#include "image_files.h"
#include "tool_runner.h"

namespace {

// These tests check reduction to fewer bits at two levels: the function that words a refusal is
// compared row by row, then the tool itself is run on small files. The tool tests take their
// expected text for a colour page from that same function, so the wording is pinned in the table
// alone. PNGs with damaged pixels show how far a command got before it refused. The last test
// compares the tool's reduced page with one reduced in the test from the unreduced conversion.
TEST(OutputDepthProblem, RefusesColourToGreyGreyToColourAndMoreBits) {
    // Each key is the page's depth, then the depth asked for. A change between grey and colour is
    // reported ahead of a gain in bits: {8, 24} is both, and gets the colour message, while {24,
    // 48} stays colour and gets the one about more bits.
    const std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::string>> cases = {
        {{48, 8},
         "a 48-bit RGB page is never written as grey (--output-depth 8 is for grey pages, 24 for colour ones)"},
        {{24, 1},
         "a 24-bit RGB page is never written as grey (--output-depth 1 is for grey pages, 24 for colour ones)"},
        {{8, 24}, "a 8-bit grey page is never written as colour (--output-depth 24 is for RGB pages)"},
        {{8, 16}, "a 8-bit grey page is never given more bits (--output-depth 16)"},
        {{1, 8}, "a 1-bit page is never given more bits (--output-depth 8)"},
        {{24, 48}, "a 24-bit RGB page is never given more bits (--output-depth 48)"},
        {{48, 24}, ""},
        {{16, 1}, ""},
        {{24, 24}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OutputDepthProblem(c.first.first, c.first.second), c.second)
            << c.first.first << " " << c.first.second;
    }
}

class OutputDepthTool : public ColourToolTest {
  protected:
    /* A PNG of that depth whose pixels' data is damaged halfway. */
    std::string DamagedPng(uint32_t depth) {
        const std::string name = "chart" + std::to_string(depth) + ".png";
        // EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns a string.
        EXPECT_EQ(Run({"chart", name, "--width", "64", "--height", "48", "--depth", std::to_string(depth)}).status, 0);
        std::string bytes = ReadFile(name);
        // XOR with a nonzero mask changes each of the 40 bytes (0x00 becomes 0x55) and keeps the
        // length, and the header at the front stays readable. The file must have at least 80
        // bytes, or the loop would run past its end.
        for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 40; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x55);
        return bytes;
    }
};

TEST_F(OutputDepthTool, RefusesADepthThePageCannotTakeWritingNothing) {
    WriteFile("rgb.ppm", "P6\n1 1\n255\n" + Bytes({1, 2, 3}));
    WriteFile("grey.pgm", "P5\n1 1\n255\n" + Bytes({1}));
    const ToolResult colour = Run({"scale", "rgb.ppm", "out.png", "--output-depth", "8"});
    EXPECT_EQ(colour.status, 1);
    // Status 1, as the options are well formed and it is the page that does not suit them.
    EXPECT_EQ(colour.err, "scanfx: rgb.ppm: " + OutputDepthProblem(24, 8) + "\n");
    const ToolResult grey = Run(
        {"convert", "grey.pgm", "out.png", "--profile", kSrgbName, "--colour-dir", "colour", "--output-depth", "24"});
    EXPECT_EQ(grey.status, 1);
    // Only the 17 characters that name the file are compared, so the reason given after them is
    // left open.
    EXPECT_EQ(grey.err.substr(0, 17), "scanfx: grey.pgm:") << grey.err;
    // Here the two options contradict each other whatever the page holds, so it is a usage error
    // with status 2.
    const ToolResult both = Run({"scale", "grey.pgm", "out.png", "--output-depth", "1", "--bilevel", "grey"});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err, "scanfx scale: --bilevel grey writes grey, and --output-depth 1 black and white: give "
                        "threshold or dither (see 'scanfx scale --help')\n");
    // The three runs share one output name, so a single check covers them.
    EXPECT_FALSE(Exists("out.png"));
}

// The pixels damaged: a refusal that came after they were read would be the damage's.
TEST_F(OutputDepthTool, JpegRefusesSixteenBitsFromTheHeaderNamingTheDepth) {
    WriteFile("master.png", DamagedPng(48));
    WriteFile("grey.png", DamagedPng(16));
    const ToolResult colour =
        Run({"convert", "master.png", "preview.jpg", "--profile", kSrgbName, "--colour-dir", "colour"});
    EXPECT_EQ(colour.status, 1);
    EXPECT_EQ(colour.err, "scanfx: preview.jpg: JPEG holds 8-bit grey and 24-bit RGB; write 48-bit images as PNG, "
                          "TIFF or PDF, or reduce them with --output-depth 24\n");
    // The advice follows the page: 16-bit grey is sent to depth 8, where the 48-bit page was sent
    // to 24. Asking for a smaller size does not put the refusal off.
    const ToolResult grey = Run({"scale", "grey.png", "preview.jpeg", "--percent", "50"});
    EXPECT_EQ(grey.status, 1);
    EXPECT_EQ(grey.err, "scanfx: preview.jpeg: JPEG holds 8-bit grey and 24-bit RGB; write 16-bit images as PNG, "
                        "TIFF or PDF, or reduce them with --output-depth 8\n");
    // With it, the pixels are read.
    const ToolResult reduced = Run({"scale", "master.png", "preview.jpg", "--output-depth", "24"});
    EXPECT_EQ(reduced.status, 1);
    // The same file now fails on its data, and the message names the input instead of the output.
    // This proves that the damage is real and that the first run stopped before reaching it.
    EXPECT_EQ(reduced.err, "scanfx: master.png: damaged PNG (IDAT: incorrect data check)\n");
    EXPECT_FALSE(Exists("preview.jpg"));
    EXPECT_FALSE(Exists("preview.jpeg"));
}

// The master to a preview in one command: converted, scaled and reduced.
TEST_F(OutputDepthTool, ConvertsAndReducesAMasterToAJpegPreview) {
    ASSERT_EQ(Run({"chart", "master.tif", "--width", "64", "--height", "48", "--depth", "48"}).status, 0);
    const ToolResult converted =
        Run({"convert", "master.tif", "wide.tif", "--profile", kWideName, "--colour-dir", "colour"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const ToolResult reduced = Run({"convert", "master.tif", "reduced.png", "--profile", kWideName, "--colour-dir",
                                    "colour", "--output-depth", "24"});
    ASSERT_EQ(reduced.status, 0) << reduced.err;
    const LoadedImage wide = ReadImageFile(PathOf("wide.tif"));
    const LoadedImage png = ReadImageFile(PathOf("reduced.png"));
    // Reducing the 48-bit conversion here must give the tool's own pixels, so the tool has to
    // convert at full depth and reduce afterwards. Both files are lossless, which allows an exact
    // comparison.
    EXPECT_EQ(PictureOf(png.image), PictureOf(ReduceDepth(wide.image, 24, false)));
    const ToolResult preview = Run({"convert", "master.tif", "preview.jpg", "--profile", kWideName, "--colour-dir",
                                    "colour", "--output-depth", "24"});
    ASSERT_EQ(preview.status, 0) << preview.err;
    // JPEG changes the samples, so only the depth is compared.
    EXPECT_EQ(ReadImageFile(PathOf("preview.jpg")).image.bitsPerPixel, 24u);
}

} // namespace
