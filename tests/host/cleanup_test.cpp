// SPDX-License-Identifier: MIT
// scale's clean-up options end to end: a scanned batch straightened, cropped and its
// blank sheets left out; exact turns and the file's orientation applied; the size
// options optional; the refusals.
#include <gtest/gtest.h>

#include <math.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "image_files.h"
#include "support/page_maker.h"
#include "tool_runner.h"

namespace {

// Draws grey pages and tiny pictures, writes them as TIFF or PNM files, runs the tool's scale
// command on them and compares the exit status, the messages and the files written. PictureOfGrey
// turns a drawn page into the 8-bit Picture that the file helpers take. The scan tests look for
// the message of each clean-up step, while the turn tests use a picture of six different samples,
// so that a wrong turn shows in the sample order. A bad option value is expected to end with
// status 2, a run that fails on its input with status 1.
Picture PictureOfGrey(const GreyPage& page) {
    Picture picture{static_cast<uint32_t>(page.width), static_cast<uint32_t>(page.height), 8, {}};
    picture.samples.assign(page.grey.begin(), page.grey.end());
    return picture;
}

// A small picture with no symmetry, for the exact turns.
const Picture kSmall{3, 2, 8, {1, 2, 3, 4, 5, 6}};

class Cleanup : public ToolTest {};

TEST_F(Cleanup, BatchStraightenedCroppedAndBlankSheetsLeftOut) {
    // Page 1: text skewed by 2.5 degrees; page 2: a blank sheet with noise and
    // show-through; page 3: a straight page on a dark lid.
    GreyPage skewed(700, 900, 235);
    skewed.DrawText(70, 80, 630, 820, 2.5, 30);
    GreyPage blank(700, 900, 238);
    blank.DrawText(90, 100, 610, 800, 0, 200);
    blank.AddNoise(10, 3);
    GreyPage lid(700, 900, 20);
    // The sheet covers 50 to 650 across and 40 to 860 down, ends excluded, which gives the 600 x
    // 820 at 50,40 expected in the message for page 3.
    lid.FillRect(50, 40, 650, 860, 236);
    lid.DrawText(100, 100, 600, 800, 0, 25);
    WriteTiffFile(PathOf("scans.tif"),
                  {PageOf(PictureOfGrey(skewed)), PageOf(PictureOfGrey(blank)), PageOf(PictureOfGrey(lid))});
    const ToolResult result = Run({"scale", "scans.tif", "book.tif", "--crop-border", "--deskew", "--skip-blank"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Only the whole degrees are pinned, so an estimate of 2.4 passes for the 2.5 drawn and 3.0
    // does not.
    EXPECT_NE(result.err.find("scans.tif: page 1: deskewed by 2."), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("scans.tif: page 2: blank, skipped"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("scans.tif: page 3: cropped to 600 x 820 at 50,40"), std::string::npos) << result.err;
    const ToolResult info = Run({"info", "book.tif"});
    EXPECT_NE(info.out.find("2 pages"), std::string::npos) << info.out;

    // A page straightened has no skew left.
    const ToolResult again = Run({"scale", "book.tif", "again.tif", "--page", "1", "--deskew"});
    ASSERT_EQ(again.status, 0) << again.err;
    // No message at all also passes, since then nothing was turned. Otherwise the number after the
    // 12 characters of "deskewed by " may be at most 0.1 either way.
    const size_t at = again.err.find("deskewed by ");
    if (at != std::string::npos) {
        EXPECT_LE(fabs(std::stod(again.err.substr(at + 12))), 0.1) << again.err;
    }
}

TEST_F(Cleanup, EveryPageBlankIsAFailureAndWritesNothing) {
    GreyPage blank(300, 400, 240);
    blank.AddNoise(8, 1);
    WriteFile("blank.pgm", PnmOf(PictureOfGrey(blank)));
    const ToolResult result = Run({"scale", "blank.pgm", "out.pdf", "--skip-blank"});
    EXPECT_EQ(result.status, 1);
    // The whole text is compared: the skipped page is reported first, then the failure that leaves
    // the run with nothing to write.
    EXPECT_EQ(result.err, "scanfx: blank.pgm: page 1: blank, skipped\n"
                          "scanfx: blank.pgm: has no page left to write: every page was left out as blank\n");
    EXPECT_FALSE(Exists("out.pdf"));
    // A threshold of its own: 0.001 % still finds the sheet blank, a sheet with one
    // word is kept.
    GreyPage word = blank;
    word.DrawText(130, 190, 170, 202, 0, 30);
    WriteFile("word.pgm", PnmOf(PictureOfGrey(word)));
    EXPECT_EQ(Run({"scale", "word.pgm", "out.pgm", "--skip-blank"}).status, 0);
    EXPECT_EQ(Run({"scale", "blank.pgm", "out2.pgm", "--skip-blank=0.001"}).status, 1);
}

// args go after the input and output names on the command line; expected holds width, height, bits
// per pixel and the samples row by row.
struct TurnCase {
    const char* name;
    std::vector<std::string> args;
    Picture expected;
};

class Turns : public Cleanup, public testing::WithParamInterface<TurnCase> {};

TEST_P(Turns, ExactAndSizeOptional) {
    const TurnCase& c = GetParam();
    TiffPage page = PageOf(kSmall);
    // The orientation is set in every case, so the plain --rotate cases also show that it turns
    // nothing by itself: --rotate 90 must give one quarter turn, not two.
    page.orientation = 6;
    page.xResolution = 300;
    page.yResolution = 150;
    WriteTiffFile(PathOf("small.tif"), {page});
    // No size option is added here or in the cases, so each run also shows that a turn is enough
    // for scale to work on.
    std::vector<std::string> args = {"scale", "small.tif", "out.tif"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult result = Run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(PictureInFile(PathOf("out.tif")), c.expected);
}

// The input rows are 1 2 3 and 4 5 6. A clockwise quarter turn reads each column from the bottom
// up, which gives the rows 4 1, 5 2 and 6 3. In the last case the file's 90 degrees and the 270
// asked for add up to a full turn, so the input comes back unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, Turns,
                         testing::Values(TurnCase{"Rotate90", {"--rotate", "90"}, {2, 3, 8, {4, 1, 5, 2, 6, 3}}},
                                         TurnCase{"Rotate180", {"--rotate", "180"}, {3, 2, 8, {6, 5, 4, 3, 2, 1}}},
                                         TurnCase{"Rotate270", {"--rotate", "270"}, {2, 3, 8, {3, 6, 2, 5, 1, 4}}},
                                         // The file's orientation 6: a quarter turn clockwise.
                                         TurnCase{"AutoOrient", {"--auto-orient"}, {2, 3, 8, {4, 1, 5, 2, 6, 3}}},
                                         TurnCase{"AutoOrientThenRotate",
                                                  {"--auto-orient", "--rotate", "270"},
                                                  {3, 2, 8, {1, 2, 3, 4, 5, 6}}}),
                         [](const testing::TestParamInfo<TurnCase>& param) { return std::string(param.param.name); });

TEST_F(Cleanup, TurnedThenScaled) {
    WriteFile("small.pgm", PnmOf(kSmall));
    // The half turn of kSmall done by hand: its samples in reverse order. Equal output files then
    // mean that turning and scaling in one run gives the same as scaling a picture already turned.
    WriteFile("turned.pgm", PnmOf({3, 2, 8, {6, 5, 4, 3, 2, 1}}));
    ASSERT_EQ(Run({"scale", "small.pgm", "a.pgm", "--rotate", "180", "--width", "7"}).status, 0);
    ASSERT_EQ(Run({"scale", "turned.pgm", "b.pgm", "--width", "7"}).status, 0);
    EXPECT_EQ(ReadFile("a.pgm"), ReadFile("b.pgm"));
}

TEST_F(Cleanup, AutoOrientWritesOrientationOneAndSwapsTheResolution) {
    TiffPage page = PageOf(kSmall);
    page.orientation = 6;
    // The two resolutions must differ, or the swap that goes with a quarter turn could not be
    // seen: 300 by 150 has to come out as 150 by 300.
    page.xResolution = 300;
    page.yResolution = 150;
    WriteTiffFile(PathOf("small.tif"), {page});
    ASSERT_EQ(Run({"scale", "small.tif", "out.tif", "--auto-orient"}).status, 0);
    const ToolResult info = Run({"info", "out.tif"});
    EXPECT_NE(info.out.find("orientation 1"), std::string::npos) << info.out;
    const TiffFacts facts = ReadTiffFacts(PathOf("out.tif"));
    EXPECT_EQ(facts.xResolution, 150);
    EXPECT_EQ(facts.yResolution, 300);
}

TEST_F(Cleanup, DespeckleLineArt) {
    GreyPage art(200, 100, 255);
    art.FillRect(20, 20, 180, 24, 0);  // a rule: kept
    art.FillRect(50, 60, 52, 62, 0);   // a speck of 4: removed
    art.FillRect(100, 70, 103, 73, 0); // 9 pixels: kept at --despeckle 4
    Picture picture = PictureOfGrey(art);
    // The page is drawn in grey but written as 1 bit, where 1 is black in a PBM. The samples are
    // therefore inverted: drawn 0 becomes 1, paper 255 becomes 0.
    picture.bitsPerPixel = 1;
    for (uint32_t& sample : picture.samples) sample = sample == 0 ? 1 : 0;
    WriteFile("art.pbm", PnmOf(picture));
    // The limit is inclusive: the speck of 2 x 2 = 4 pixels goes at --despeckle 4, and the one of
    // 3 x 3 = 9 stays.
    const ToolResult result = Run({"scale", "art.pbm", "clean.pbm", "--despeckle", "4"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "scanfx: art.pbm: page 1: despeckled, 4 pixels removed\n");
    Picture expected = picture;
    for (uint32_t y = 60; y < 62; ++y) {
        // Samples lie row by row, 200 to a row, so the first one cleared is 60 * 200 + 50 = 12050.
        // Everything else must match the input exactly.
        for (uint32_t x = 50; x < 52; ++x) expected.samples[y * 200 + x] = 0;
    }
    EXPECT_EQ(PictureInFile(PathOf("clean.pbm")), expected);
}

TEST_F(Cleanup, Refusals) {
    WriteFile("small.pgm", PnmOf(kSmall));
    const std::string usage = " (see 'scanfx scale --help')\n";
    ToolResult result = Run({"scale", "small.pgm", "out.pgm", "--skip-blank=101"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "scanfx scale: --skip-blank takes a percentage of the page, up to 100" + usage);
    // The clean-up's second page counts in the image's reservation.
    WriteFile("page.pgm", PnmOf(PictureOfGrey(GreyPage(300, 400, 240))));
    // A page of 300 x 400 at 8 bits is 120000 bytes. One fits in 200K but two, 240000 bytes, do
    // not; 400K holds both, so the same command then succeeds.
    result = Run({"scale", "page.pgm", "out.pgm", "--deskew", "--max-memory", "200K"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.find("scanfx: page.pgm: cleaning up 300 x 400 needs "), 0u) << result.err;
    EXPECT_EQ(Run({"scale", "page.pgm", "out.pgm", "--deskew", "--max-memory", "400K"}).status, 0);
    EXPECT_TRUE(Exists("out.pgm"));
    // The run before this wrote out.pgm. It has to go, or the last check could not show that the
    // refused runs write nothing.
    ASSERT_EQ(unlink(PathOf("out.pgm").c_str()), 0);
    result = Run({"scale", "small.pgm", "out.pgm", "--rotate", "45"});
    EXPECT_EQ(result.status, 2);
    result = Run({"scale", "small.pgm", "out.pgm", "--despeckle", "0"});
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(Exists("out.pgm"));
}

} // namespace
