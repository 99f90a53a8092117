// SPDX-License-Identifier: MIT
// Batches of scale and convert: every input written into the folder under its own
// name, one broken file reported while the others go on, the exit status telling
// whether all succeeded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "colour_files.h"
#include "image_files.h"
#include "tool_runner.h"

namespace {

// Each picture is paired with its half-size result, worked out by hand. A halved grey pixel is the
// mean of a 2 x 2 block: (10 + 20 + 50 + 60) / 4 = 35, and (30 + 40 + 70 + 81) / 4 = 55.25, stored
// as 55. The odd 81 makes the fraction appear.
const Picture kGrey8{4, 2, 8, {10, 20, 30, 40, 50, 60, 70, 81}};
const Picture kGrey8Halved{2, 1, 8, {35, 55}};
const Picture kBits10{10, 1, 1, {1, 1, 1, 0, 0, 0, 0, 1, 1, 1}};
// Pairs of the ten pixels are 11, 10, 00, 01, 11. Only a pair of two 1s stays 1; a half-covered
// pair becomes 0. The single row stays one row.
const Picture kBits10Halved{5, 1, 1, {1, 0, 0, 0, 1}};
const Picture kRgb24{2, 2, 24, {10, 20, 30, 20, 30, 40, 30, 40, 50, 41, 51, 61}};
// The four pixels merge channel by channel: red is (10 + 20 + 30 + 41) / 4 = 25.25, stored as 25;
// green and blue come to 35.25 and 45.25.
const Picture kRgb24Merged{1, 1, 24, {25, 35, 45}};

/* The lines of text, sorted, each file's count of files done cut off: the files finish
   in any order. */
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        const size_t count = line.rfind(" (");
        // All three conditions are needed to spare other text: "(truncated file)" ends in a
        // bracket but has no " of " inside, and "1 of 4 files failed" has no bracket. Searching
        // from the right cuts only the last bracket of a line.
        if (count != std::string::npos && line.back() == ')' && line.find(" of ", count) != std::string::npos) {
            line.resize(count);
        }
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

class Batch : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        WriteFile("a.pgm", PnmOf(kGrey8));
        WriteTiffFile(PathOf("b.tif"), {PageOf(kRgb24)});
        WriteFile("c.png", "\x89PNG\r\n\x1a\n"); // the signature and nothing after it
        WritePngFile(PathOf("d.png"), PngOf(kBits10));
        // The folder must exist even for runs that are refused, because ListOut's
        // directory_iterator throws on a missing one.
        std::filesystem::create_directory(PathOf("out"));
    }
    std::vector<std::string> ListOut() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(PathOf("out"))) {
            names.push_back(entry.path().filename().string());
        }
        // A directory is iterated in no specified order, so the names are sorted before they are
        // compared with a list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Batch, ReportsTheBrokenFileAndDoesTheRest) {
    const ToolResult result =
        Run({"scale", "a.pgm", "b.tif", "c.png", "d.png", "--output-dir", "out", "--percent", "50", "-j", "2"});
    EXPECT_EQ(result.status, 1);
    // Off a terminal, no progress: the failure and the count.
    EXPECT_EQ(Lines(result.err), (std::vector<std::string>{
                                     "scanfx: 1 of 4 files failed",
                                     "scanfx: c.png: cannot read PNG (truncated file)",
                                 }))
        << result.err;
    // The whole folder is compared, so a partial c.png or a leftover temporary file would fail
    // here too.
    EXPECT_EQ(ListOut(), (std::vector<std::string>{"a.pgm", "b.tif", "d.png"}));
    EXPECT_EQ(PictureInFile(PathOf("out/a.pgm")), kGrey8Halved);
    EXPECT_EQ(PictureInFile(PathOf("out/b.tif")), kRgb24Merged);
    EXPECT_EQ(PictureInFile(PathOf("out/d.png")), kBits10Halved);
}

TEST_F(Batch, FormatRenamesTheOutputsAndQuietPrintsNothing) {
    // The broken c.png is left out, so status 0 is expected. The folder is given with a trailing
    // slash here and without one in the other tests.
    const ToolResult result = Run(
        {"scale", "a.pgm", "b.tif", "d.png", "--output-dir", "out/", "--width", "1", "--format", "tiff", "--quiet"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ListOut(), (std::vector<std::string>{"a.tif", "b.tif", "d.tif"}));
    // Ten pixels shrink to one; six of them are 1 and four are 0, and the result is 1.
    EXPECT_EQ(PictureInFile(PathOf("out/d.tif")), (Picture{1, 1, 1, {1}}));
}

TEST_F(Batch, OneJobAtATimeGivesTheSameFiles) {
    const ToolResult result = Run({"scale", "a.pgm", "b.tif", "d.png", "--output-dir", "out", "--percent", "50",
                                   "--jobs", "1", "--format", "pnm", "--quiet"});
    EXPECT_EQ(result.status, 0) << result.err;
    // With pnm the extension follows the depth of each picture: pgm for grey, ppm for 24 bits, pbm
    // for 1 bit.
    EXPECT_EQ(ListOut(), (std::vector<std::string>{"a.pgm", "b.ppm", "d.pbm"}));
    EXPECT_EQ(ReadFile("out/b.ppm"), PnmOf(kRgb24Merged));
}

TEST_F(Batch, ImagesThatFitTheMemoryLimitOnlyInTurnWaitForEachOther) {
    // Scaling a 64 x 64 grey image to half takes 12 KiB (the image, the library's
    // buffers, the copy of the new rows): one fits in 16 KiB at a time, two do not,
    // and neither is refused.
    const std::string picture = "P5\n64 64\n255\n" + std::string(64 * 64, '\x40');
    WriteFile("x.pgm", picture);
    WriteFile("y.pgm", picture);
    WriteFile("z.pgm", picture);
    // Three jobs at once would want 36 KiB of the 16 KiB allowed, so the limit and not the job
    // count decides how many run together.
    const ToolResult result = Run({"scale", "x.pgm", "y.pgm", "z.pgm", "--output-dir", "out", "--percent", "50", "-j",
                                   "3", "--max-memory", "16K", "--quiet"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ListOut(), (std::vector<std::string>{"x.pgm", "y.pgm", "z.pgm"}));
    EXPECT_EQ(ReadFile("out/z.pgm"), "P5\n32 32\n255\n" + std::string(32 * 32, '\x40'));
}

struct BatchUsageCase {
    // Also the suffix of the test's name, which GoogleTest restricts to letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> args;
    // 2 for a command line that is wrong in itself, 1 when the trouble is found on disk, as with a
    // folder that is a file.
    int status;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const BatchUsageCase& c, std::ostream* os) { *os << c.name; }

class BatchUsage : public Batch, public testing::WithParamInterface<BatchUsageCase> {};

TEST_P(BatchUsage, IsRefusedBeforeAnyWork) {
    const BatchUsageCase& c = GetParam();
    std::vector<std::string> args{"scale"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A valid size is added to every case, so that a missing one cannot be the reason for the
    // refusal.
    args.insert(args.end(), {"--percent", "50"});
    const ToolResult result = Run(args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(ListOut(), std::vector<std::string>());
}

// Names clash without folder and extension: a.pgm and sub/a.png are both 'a'. No sub folder is
// created, so that refusal has to come before the inputs are opened.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchUsage,
    testing::Values(
        BatchUsageCase{"SameName", {"a.pgm", "sub/a.png", "--output-dir", "out"}, 2, "two inputs are named 'a'"},
        BatchUsageCase{"StandardInput", {"a.pgm", "-", "--output-dir", "out"}, 2, "not standard input"},
        BatchUsageCase{"NoInput", {"--output-dir", "out"}, 2, "missing INPUT"},
        BatchUsageCase{"JobsZero", {"a.pgm", "--output-dir", "out", "-j", "0"}, 2, "-j needs"},
        BatchUsageCase{"JobsWithoutFolder", {"a.pgm", "b.pgm", "-j", "2"}, 2, "-j is for batches"},
        BatchUsageCase{"FolderIsAFile",
                       {"a.pgm", "--output-dir", "a.pgm"},
                       1,
                       "a.pgm: cannot write into it: it exists and is not a folder"},
        BatchUsageCase{"BadFormat",
                       {"a.pgm", "--output-dir", "out", "--format", "gif"},
                       2,
                       "--format must be pnm, tiff, png, jpeg or pdf"},
        BatchUsageCase{"LzwPng",
                       {"a.pgm", "--output-dir", "out", "--format", "png", "--compress", "lzw"},
                       2,
                       "PNG is always deflated: --compress none or deflate, not lzw"},
        BatchUsageCase{
            "BadMemory", {"a.pgm", "--output-dir", "out", "--max-memory", "lots"}, 2, "--max-memory needs a size"}),
    [](const auto& p) { return std::string(p.param.name); });

class ConvertBatch : public ColourToolTest {};

TEST_F(ConvertBatch, WritesTheDestinationProfileAndRefusesGrey) {
    WriteTiffFile(PathOf("rgb.tif"), {PageOf(kRgb24)});
    WritePngFile(PathOf("rgb.png"), PngOf(kRgb24));
    WriteFile("grey.pgm", PnmOf(kGrey8));
    std::filesystem::create_directory(PathOf("out"));
    const ToolResult result = Run({"convert", "rgb.tif", "grey.pgm", "rgb2.png", "--output-dir", "out", "--profile",
                                   kWideName, "--colour-dir", "colour", "--quiet"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("scanfx: grey.pgm: cannot convert a grey image"), std::string::npos) << result.err;
    EXPECT_TRUE(Exists("out/rgb.tif"));
    // The profile embedded in the output is the sRGB one, not the one named by --profile.
    EXPECT_EQ(ReadTiffFacts(PathOf("out/rgb.tif")).iccProfile, SrgbProfileBytes());
    // A refused input leaves no output behind, while rgb.tif from the same run is written.
    EXPECT_FALSE(Exists("out/grey.pgm"));
    // The same conversion of one file.
    ASSERT_EQ(Run({"convert", "rgb.png", "one.png", "--profile", kWideName, "--colour-dir", "colour"}).status, 0);
    EXPECT_EQ(ReadPngFile(PathOf("one.png")).iccProfile, SrgbProfileBytes());
    // Decoded samples are compared, so a PNG and a TIFF can be held against each other: a batch
    // and a single run must give the same pixels.
    EXPECT_EQ(PictureInFile(PathOf("one.png")), PictureInFile(PathOf("out/rgb.tif")));
}

} // namespace
