// SPDX-License-Identifier: MIT
// scanfx scale end to end: small PNM files at every depth, plain and binary, whose
// scaled bytes are worked out by hand from area averaging and linear interpolation,
// both truncating.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/library/scaler.h"
#include "image_files.h"
#include "tool_runner.h"

namespace {

// 4 x 2 grey: 10 20 30 40 / 50 60 70 81.
const std::string kGrey4x2 = "P5\n4 2\n255\n" + Bytes({10, 20, 30, 40, 50, 60, 70, 81});
// Each output pixel is the truncated mean of a 2 x 2 block: 140 / 4 = 35, 221 / 4 = 55.
const std::string kGrey4x2Halved = "P5\n2 1\n255\n" + Bytes({35, 55});
// 10 pixels, 1110000111, with the six padding bits of the second byte set: the padding
// must not count.
const std::string kBits10 = "P4\n10 1\n" + Bytes({0xE1, 0xFF});
// Pairs averaged to 255, 127, 0, 127, 255, thresholded at 128: 10001, then zero padding.
const std::string kBits10Halved = "P4\n5 1\n" + Bytes({0x88});
// 2 x 2 colour: (10 20 30) (20 30 40) / (30 40 50) (41 51 61).
const std::string kRgb2x2 = "P6\n2 2\n255\n" + Bytes({10, 20, 30, 20, 30, 40, 30, 40, 50, 41, 51, 61});
// Channel sums 101, 141, 181 over four pixels, truncated.
const std::string kRgb2x2Merged = "P6\n1 1\n255\n" + Bytes({25, 35, 45});
// Two 16-bit samples 0x0100 and 0x0003, big-endian in the file; their mean 129 is
// 0x0081 and would read 0x8001 if a byte order were missed.
const std::string kGrey16Pair = "P5\n2 1\n65535\n" + Bytes({0x01, 0x00, 0x00, 0x03});
const std::string kGrey16Merged = "P5\n1 1\n65535\n" + Bytes({0x00, 0x81});

std::string Sixteen(const std::vector<uint32_t>& samples) {
    std::vector<uint8_t> bytes;
    for (uint32_t sample : samples) {
        bytes.push_back(static_cast<uint8_t>(sample >> 8));
        bytes.push_back(static_cast<uint8_t>(sample));
    }
    return std::string(bytes.begin(), bytes.end());
}

// (v x 255 + 32767) / 65535: 128 is still 0, 32767 is 127 and 32768 128.
const std::vector<uint32_t> kEdges = {0, 128, 32767, 32768, 65535};
const std::string kEdgesAsEight = Bytes({0, 0, 127, 128, 255});

struct ScaleCase {
    const char* name;
    std::string input;
    std::vector<std::string> options;
    std::string expected;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class ScaleWritesBytes : public ToolTest, public testing::WithParamInterface<ScaleCase> {};

TEST_P(ScaleWritesBytes, WorkedOutByHand) {
    const ScaleCase& c = GetParam();
    WriteFile("in.pnm", c.input);
    std::vector<std::string> args{"scale", "in.pnm", "out.pnm"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolResult result = Run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Hex(ReadFile("out.pnm")), Hex(c.expected));
    EXPECT_EQ(List(), (std::vector<std::string>{"in.pnm", "out.pnm"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleWritesBytes,
    testing::Values(
        ScaleCase{"Grey8ShrinkTruncatesTheMean", kGrey4x2, {"--width", "2", "--height", "1"}, kGrey4x2Halved},
        // Only --height: width 4 * 1 / 2 = 2.
        ScaleCase{"HeightAloneKeepsTheAspect", kGrey4x2, {"--height=1"}, kGrey4x2Halved},
        // Only --width 3: height 2 * 3 / 4 = 1.5 rounds up to 2. Spans of 4 to 3, in
        // quarters: 3 s0 + s1, 2 s1 + 2 s2, s2 + 3 s3.
        ScaleCase{
            "WidthAloneRoundsHalfUp", kGrey4x2, {"--width", "3"}, "P5\n3 2\n255\n" + Bytes({12, 25, 37, 52, 65, 78})},
        // 0 and 99 at positions 0, 1/4, 1/2, 3/4, 1: 24.75, 49.5 and 74.25 truncate.
        ScaleCase{"Grey8EnlargeInterpolates",
                  "P5\n2 1\n255\n" + Bytes({0, 99}),
                  {"--width", "5", "--height", "1"},
                  "P5\n5 1\n255\n" + Bytes({0, 24, 49, 74, 99})},
        ScaleCase{"Grey16ByteOrder", kGrey16Pair, {"--width", "1"}, kGrey16Merged},
        // maxval 1000 is kept; halfway between 1000 and 0 is 500 (0x01F4).
        ScaleCase{"Grey16KeepsItsMaxval",
                  "P5\n2 1\n1000\n" + Bytes({0x03, 0xE8, 0x00, 0x00}),
                  {"--width", "3", "--height", "1"},
                  "P5\n3 1\n1000\n" + Bytes({0x03, 0xE8, 0x01, 0xF4, 0x00, 0x00})},
        ScaleCase{"Rgb24Shrink", kRgb2x2, {"--percent", "50"}, kRgb2x2Merged},
        // Halfway samples: (256 + 3) / 2 = 129, (0 + 16) / 2 = 8, (65535 + 1) / 2 = 32768.
        ScaleCase{"Rgb48EnlargeByteOrder",
                  "P6\n2 1\n65535\n" + Bytes({0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x03, 0x00, 0x10, 0x00, 0x01}),
                  {"--width", "3", "--height", "1"},
                  "P6\n3 1\n65535\n" + Bytes({0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x81, 0x00, 0x08, 0x80, 0x00,
                                              0x00, 0x03, 0x00, 0x10, 0x00, 0x01})},
        ScaleCase{"Bits1ShrinkIgnoresPadding", kBits10, {"--width", "5"}, kBits10Halved},
        // 101 to 9 pixels, positions 0, 1/4, ..., 2: grey 255 191 127 63 0 63 127 191 255,
        // thresholded at 128: 110000011, padded to two bytes.
        ScaleCase{"Bits1EnlargePadsTheLastByte",
                  "P4\n3 1\n" + Bytes({0xA0}),
                  {"--width", "9", "--height", "1"},
                  "P4\n9 1\n" + Bytes({0xC1, 0x80})},
        // Rows 0x0100 and 0x0001 merge to 0x0080 (0x8000 if a byte order were missed).
        ScaleCase{"Grey16Vertical",
                  "P5\n1 2\n65535\n" + Bytes({0x01, 0x00, 0x00, 0x01}),
                  {"--height", "1"},
                  "P5\n1 1\n65535\n" + Bytes({0x00, 0x80})},
        ScaleCase{"SameSizePassesThrough",
                  "P6\n3 1\n200\n" + Bytes({1, 2, 3, 4, 5, 6, 7, 8, 200}),
                  {"--percent", "100"},
                  "P6\n3 1\n200\n" + Bytes({1, 2, 3, 4, 5, 6, 7, 8, 200})},
        // The plain forms give the same images as the binary ones, written binary.
        ScaleCase{
            "PlainP1WithoutSpaces", "P1\n# bits need no spaces\n10 1\n1110000111\n", {"--width", "5"}, kBits10Halved},
        ScaleCase{
            "PlainP2", "P2\n4 2\n255\n10 20 30 40\n50 60 70 81\n", {"--width", "2", "--height", "1"}, kGrey4x2Halved},
        ScaleCase{"PlainP2Sixteen", "P2 2 1 65535 256 3", {"--width", "1"}, kGrey16Merged},
        ScaleCase{
            "PlainP3", "P3\n2 2\n255\n10 20 30  20 30 40\n30 40 50  41 51 61\n", {"--percent", "50"}, kRgb2x2Merged},
        // Comments before any field of the header, CR LF line ends.
        ScaleCase{"HeaderComments",
                  "P5\r\n#a\r\n4#b\r\n #c\r\n2\n# d\n255\n" + Bytes({10, 20, 30, 40, 50, 60, 70, 81}),
                  {"--width", "2", "--height", "1"},
                  kGrey4x2Halved},
        // --output-depth: 16-bit samples rounded to 8 at the edges of the rounding,
        // grey to 1 bit by threshold and by diffusion.
        ScaleCase{"Grey16ToEight",
                  "P5\n5 1\n65535\n" + Sixteen(kEdges),
                  {"--output-depth", "8"},
                  "P5\n5 1\n255\n" + kEdgesAsEight},
        // Each of the three samples alike; scaled first (here to its own size).
        ScaleCase{"Rgb48To24",
                  "P6\n5 1\n65535\n" +
                      Sixteen({0, 0, 65535, 128, 128, 0, 32767, 32768, 32767, 32768, 0, 0, 65535, 65535, 65535}),
                  {"--percent", "100", "--output-depth", "24"},
                  "P6\n5 1\n255\n" + Bytes({0, 0, 255, 0, 0, 0, 127, 128, 127, 128, 0, 0, 255, 255, 255})},
        // Another maxval: (v x 255 + 500) / 1000.
        ScaleCase{"Grey16OfAnotherMaxval",
                  "P5\n4 1\n1000\n" + Sixteen({1, 2, 500, 1000}),
                  {"--output-depth", "8"},
                  "P5\n4 1\n255\n" + Bytes({0, 1, 128, 255})},
        // Black below 128 of the 8 bits: 0, 128 and 32767 black, 32768 and 65535 white.
        ScaleCase{"Grey16ToOneBit",
                  "P5\n5 1\n65535\n" + Sixteen(kEdges),
                  {"--output-depth", "1"},
                  "P4\n5 1\n" + Bytes({0xE0})},
        ScaleCase{"Grey8ToOneBit",
                  "P5\n4 1\n255\n" + Bytes({0, 127, 128, 255}),
                  {"--output-depth", "1"},
                  "P4\n4 1\n" + Bytes({0xC0})},
        // As DitherToBilevel's case worked out by hand: 101 / 100.
        ScaleCase{"Grey8Dithered",
                  "P5\n3 2\n255\n" + Bytes({100, 200, 60, 110, 120, 250}),
                  {"--output-depth", "1", "--bilevel", "dither"},
                  "P4\n3 2\n" + Bytes({0xA0, 0x80})},
        ScaleCase{"TheSameDepthAsItIs",
                  "P5\n2 1\n255\n" + Bytes({3, 250}),
                  {"--output-depth", "8"},
                  "P5\n2 1\n255\n" + Bytes({3, 250})}),
    [](const auto& p) { return std::string(p.param.name); });

class ScaleStreams : public ToolTest {};

TEST_F(ScaleStreams, ReadsStandardInputAndWritesStandardOutput) {
    WriteFile("in.pnm", kGrey4x2);
    const ToolResult result = Run({"scale", "-", "-", "--width", "2", "--height", "1"}, "in.pnm");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Hex(result.out), Hex(kGrey4x2Halved));
    EXPECT_EQ(List(), std::vector<std::string>{"in.pnm"});
}

TEST_F(ScaleStreams, ReplacesItsInputWhenAskedTo) {
    WriteFile("image.pnm", kRgb2x2);
    const ToolResult result = Run({"scale", "image.pnm", "image.pnm", "--percent", "50", "--overwrite"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Hex(ReadFile("image.pnm")), Hex(kRgb2x2Merged));
    EXPECT_EQ(List(), std::vector<std::string>{"image.pnm"});
}

TEST_F(ScaleStreams, WritesThroughASymbolicLink) {
    WriteFile("in.pnm", kGrey4x2);
    WriteFile("real.pnm", "old");
    std::filesystem::create_symlink("real.pnm", PathOf("link.pnm"));
    const ToolResult result = Run({"scale", "in.pnm", "link.pnm", "--width", "2", "--height", "1"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(std::filesystem::is_symlink(PathOf("link.pnm")));
    EXPECT_EQ(Hex(ReadFile("real.pnm")), Hex(kGrey4x2Halved));
    EXPECT_EQ(List(), (std::vector<std::string>{"in.pnm", "link.pnm", "real.pnm"}));
}

// A pipe (like a device) is written as it is, never replaced by a file.
TEST_F(ScaleStreams, WritesIntoAPipe) {
    WriteFile("in.pnm", kGrey4x2);
    ASSERT_EQ(mkfifo(PathOf("pipe").c_str(), 0600), 0);
    // Opened for reading first, so that the tool's open does not wait; the image is
    // far smaller than the pipe's buffer.
    const int reader = open(PathOf("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const ToolResult result = Run({"scale", "in.pnm", "pipe", "--width", "2", "--height", "1"});
    std::string bytes(64, '\0');
    const ssize_t got = read(reader, bytes.data(), bytes.size());
    close(reader);
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_GE(got, 0);
    bytes.resize(static_cast<size_t>(got));
    EXPECT_EQ(Hex(bytes), Hex(kGrey4x2Halved));
    EXPECT_TRUE(std::filesystem::is_fifo(PathOf("pipe")));
    EXPECT_EQ(List(), (std::vector<std::string>{"in.pnm", "pipe"}));
}

// A source given to be consumed has its pixels given back once the library has read
// them, and gives the same rows as a source kept, at every depth and bilevel mode.
TEST(ResizeImage, AConsumedSourceIsGivenBackWithTheSameResult) {
    const struct {
        uint32_t bits;
        BilevelScale bilevel;
    } cases[] = {{1, BilevelScale::kThreshold}, {1, BilevelScale::kGrey},       {1, BilevelScale::kDither},
                 {8, BilevelScale::kThreshold}, {16, BilevelScale::kThreshold}, {24, BilevelScale::kThreshold},
                 {48, BilevelScale::kThreshold}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, mode " + std::to_string(static_cast<int>(c.bilevel)));
        Image source = MakeImage(37, 23, c.bits, c.bits == 16 || c.bits == 48 ? 65535 : c.bits == 1 ? 1 : 255);
        for (size_t i = 0; i < source.pixels.size(); ++i) source.pixels[i] = static_cast<uint8_t>(i * 151 % 251);
        for (const uint32_t width : {18u, 55u}) {
            const Image kept = ResizeImage(source, width, 30, "in", c.bilevel);
            Image consumed = source;
            const Image result = ResizeImage(std::move(consumed), width, 30, "in", c.bilevel);
            EXPECT_TRUE(consumed.pixels.empty());
            EXPECT_EQ(PictureOf(result), PictureOf(kept));
            EXPECT_EQ(result.pixels, kept.pixels);
        }
    }
}

// Scaling a page up by half holds at most the library's new rows and their copy, the
// source given back before the copy is made: 12 MB of source, 27 MB of output.
TEST_F(ScaleStreams, TheSourceIsNotHeldBesideTheNewRowsAndTheirCopy) {
    ASSERT_EQ(Run({"chart", "page.ppm", "--width", "2000", "--height", "2000", "--depth", "24"}).status, 0);
    const long start = PeakKiB(Run({"--version"}));
    const ToolResult result = Run({"scale", "page.ppm", "out.ppm", "--percent", "150"});
    ASSERT_EQ(result.status, 0) << result.err;
    const long source = 2000 * 2000 * 3 / 1024;
    const long output = 3000 * 3000 * 3 / 1024;
    // Within a fifth of the source over twice the output (which the source beside
    // them would pass by four fifths).
    EXPECT_LT(PeakKiB(result), start + 2 * output + source / 5) << start;
}

} // namespace
