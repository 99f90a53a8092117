// SPDX-License-Identifier: MIT
// Documents of several pages through the tool: which pages are taken, where they go,
// and the names that say an output's format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_files.h"
#include "tool_runner.h"

namespace {

// The three pages differ in size, and the third in depth, so a page taken in place of another
// shows in the bytes. A Picture is width, height, bits per pixel and samples: kPage3 is 2 by 2 at
// 24 bits, hence 2 * 2 * 3 = 12 samples.
const Picture kPage1{4, 2, 8, {10, 20, 30, 40, 50, 60, 70, 81}};
const Picture kPage2{2, 1, 8, {35, 55}};
const Picture kPage3{2, 2, 24, {10, 20, 30, 20, 30, 40, 30, 40, 50, 41, 51, 61}};

// Gives its tests a document of three pages and a file of one page. Both exist before the tool
// runs, so a listing taken in a test body already holds them.
class Pages : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        WriteTiffFile(PathOf("three.tif"), {PageOf(kPage1), PageOf(kPage2), PageOf(kPage3)});
        WriteFile("one.pgm", PnmOf(kPage1));
    }
};

// One command line the tool must refuse. The name becomes the suffix of the test's name, so it has
// to be unique in the table and made of letters and digits.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message; /* the whole of standard error */
};

class PageRefusals : public Pages, public testing::WithParamInterface<RefusalCase> {};

// Compares the folder's listing from before the run with the one after it, so a half-written
// output or a leftover scratch file fails the test whatever its name. Standard error is compared
// whole, so a change of wording in the tool has to be repeated in the table.
TEST_P(PageRefusals, SayWhyAndWriteNothing) {
    const RefusalCase& c = GetParam();
    const std::vector<std::string> before = List();
    const ToolResult result = Run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(List(), before);
}

// Shared by the two cases about an unknown format. They wrap it in std::string because + cannot
// join a literal and a char array.
const char kWritten[] = ".pbm .pgm .ppm .pnm (PNM), .tif .tiff (TIFF), .png (PNG), .jpg .jpeg (JPEG), .pdf (PDF)";

// Status 2 goes with a command line that is wrong in itself, status 1 with a fault found in the
// input. PastTheLastPage is of the second kind: of "2-4", pages 2 and 3 exist and page 4 does not,
// and the run is refused as a whole, without writing the two pages it could.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageRefusals,
    testing::Values(
        RefusalCase{"UnknownExtension",
                    {"scale", "one.pgm", "out.gif", "--percent", "50"},
                    2,
                    "scanfx scale: cannot tell the format of 'out.gif' from its name: scanfx writes " +
                        std::string(kWritten) + "; or give --format (see 'scanfx scale --help')\n"},
        RefusalCase{"NoExtension",
                    {"scale", "one.pgm", "out", "--percent", "50"},
                    2,
                    "scanfx scale: cannot tell the format of 'out' from its name: scanfx writes " +
                        std::string(kWritten) + "; or give --format (see 'scanfx scale --help')\n"},
        RefusalCase{"PastTheLastPage",
                    {"scale", "three.tif", "out.tif", "--percent", "100", "--pages", "2-4"},
                    1,
                    "scanfx: three.tif: has no page 4 (it has 3 pages)\n"},
        RefusalCase{"PageAndPages",
                    {"scale", "three.tif", "out.tif", "--percent", "100", "--page", "1", "--pages", "2"},
                    2,
                    "scanfx scale: --page and --pages both choose pages: give one (see 'scanfx scale --help')\n"},
        RefusalCase{"PagesOutOfOrder",
                    {"scale", "three.tif", "out.tif", "--percent", "100", "--pages", "3,1"},
                    2,
                    "scanfx scale: --pages needs page numbers from 1 and ranges in increasing order, such as 3 or "
                    "2-5,8 or 4- (to the last page), not '3,1' (see 'scanfx scale --help')\n"},
        RefusalCase{"JoinIntoOnePageFormat",
                    {"scale", "one.pgm", "one.pgm", "--join", "book.png", "--percent", "50"},
                    2,
                    "scanfx scale: --join writes a document of pages: name a TIFF or PDF (PNG holds one page) (see "
                    "'scanfx scale --help')\n"},
        RefusalCase{"SplitToStandardOutput",
                    {"scale", "three.tif", "-", "--percent", "100", "--split"},
                    2,
                    "scanfx scale: --split writes files named after OUTPUT, and standard output has no name (see "
                    "'scanfx scale --help')\n"},
        RefusalCase{"JoinAndOutputDir",
                    {"scale", "one.pgm", "--join", "book.pdf", "--output-dir", "out", "--percent", "50"},
                    2,
                    "scanfx scale: --join writes one file and --output-dir a folder of them: give one (see 'scanfx "
                    "scale --help')\n"}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

TEST_F(Pages, PageRangesChooseThePagesWritten) {
    for (const auto& [list, expected] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"2", {"-002"}}, {"1,3", {"-001", "-003"}}, {"2-", {"-002", "-003"}}, {"1-2", {"-001", "-002"}}}) {
        // The stem is built from the list's length and its first character, since a comma is
        // awkward in a file name: "2" gives "p12" and "2-" gives "p22".
        const std::string stem = "p" + std::to_string(list.size()) + list.substr(0, 1);
        const ToolResult result =
            Run({"scale", "three.tif", stem + ".pnm", "--percent", "100", "--split", "--pages", list});
        ASSERT_EQ(result.status, 0) << list << ": " << result.err;
        // The suffix is the page's number in the input, not its place among the pages written:
        // "1,3" gives -001 and -003.
        for (const std::string& suffix : expected) EXPECT_TRUE(Exists(stem + suffix + ".pnm")) << list << suffix;
    }
    // "p12" is the stem of the list "2", so this file must hold the second page. At 100 percent
    // its samples come through unchanged, which lets the bytes be compared.
    EXPECT_EQ(Hex(ReadFile("p12-002.pnm")), Hex(PnmOf(kPage2)));
}

// The same three pages arrive on standard input. Without a choice of page the run is refused,
// although the output is a TIFF, which can hold several; with --page 2 it succeeds and gives that
// page.
TEST_F(Pages, StandardInputGivesOnePage) {
    const ToolResult refused = Run({"scale", "-", "out.tif", "--percent", "100"}, "three.tif");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("standard input gives only one"), std::string::npos) << refused.err;
    const ToolResult chosen = Run({"scale", "-", "out.pgm", "--percent", "100", "--page", "2"}, "three.tif");
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(Hex(ReadFile("out.pgm")), Hex(PnmOf(kPage2)));
}

// An input in a format the tool recognises but does not read; what is the phrase its message must
// use.
struct ForeignCase {
    const char* name;
    std::string bytes;
    const char* what;
};

class ForeignInputs : public ToolTest, public testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignInputs, AreNamedForWhatTheyAre) {
    const ForeignCase& c = GetParam();
    // The extension says nothing about the format, so the message can come from the leading bytes
    // alone.
    WriteFile("in.img", c.bytes);
    const ToolResult result = Run({"scale", "in.img", "out.png", "--percent", "50"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "scanfx: in.img: " + std::string(c.what) + "; scanfx reads PNM, TIFF, PNG and JPEG\n");
    EXPECT_FALSE(Exists("out.png"));
}

// WebP and Bmp pass an explicit length, 16 and 14, because a std::string made from a bare literal
// ends at its first zero byte. A change to those bytes needs the length changed with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignInputs,
    testing::Values(
        ForeignCase{"Gif", "GIF89a\x01\x00\x01\x00\x80\x00\x00", "a GIF image"},
        ForeignCase{"WebP", std::string("RIFF\x24\x00\x00\x00WEBPVP8 ", 16), "a WebP image"},
        ForeignCase{"Bmp", std::string("BM\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00", 14), "a BMP image"},
        ForeignCase{"Pdf", "%PDF-1.7\n%\xe2\xe3\n", "a PDF document (scanfx writes PDF but does not read it)"}),
    [](const testing::TestParamInfo<ForeignCase>& param) { return std::string(param.param.name); });

} // namespace
