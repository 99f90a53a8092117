// SPDX-License-Identifier: MIT
// --split all or none: a page that its file cannot hold is refused from the headers
// before any page is written, and a page that fails while the document is written
// (damaged, too large to write) leaves no page file behind and replaces none.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <tiffio.h>

#include "image_files.h"
#include "tool_runner.h"

namespace {

const Picture kGrey8{4, 2, 8, {10, 20, 30, 40, 50, 60, 70, 81}};
const Picture kGrey16{2, 1, 16, {1000, 60000}};

/* A picture of side x side noise, which compresses to about its size. */
Picture Noise(uint32_t side) {
    Picture picture{side, side, 8, {}};
    uint32_t value = 12345;
    for (uint32_t i = 0; i < side * side; ++i) {
        value = value * 1103515245u + 12345u;
        picture.samples.push_back(value >> 24);
    }
    return picture;
}

class Split : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        // A page the split is to replace, which a failure must keep as it is.
        WriteFile("out-001.png", "old page 1");
        chmod(PathOf("out-001.png").c_str(), 0640);
    }

    /* Deflate pages of kGrey8, the one numbered damaged (from 1) with its strip's
       bytes overwritten so that they no longer decode, and a last page of kGrey16. */
    void WriteDocument(uint32_t damaged) {
        std::vector<TiffPage> pages{PageOf(kGrey8), PageOf(kGrey8), PageOf(kGrey16)};
        for (TiffPage& page : pages) page.compression = COMPRESSION_ADOBE_DEFLATE;
        WriteTiffFile(PathOf("doc.tif"), pages);
        TIFF* tiff = TIFFOpen(PathOf("doc.tif").c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        ASSERT_TRUE(TIFFSetDirectory(tiff, static_cast<tdir_t>(damaged - 1)));
        const uint64_t offset = TIFFGetStrileOffset(tiff, 0);
        const uint64_t bytes = TIFFGetStrileByteCount(tiff, 0);
        TIFFClose(tiff);
        std::string file = ReadFile("doc.tif");
        std::fill(file.begin() + static_cast<std::ptrdiff_t>(offset),
                  file.begin() + static_cast<std::ptrdiff_t>(offset + bytes), '\xff');
        WriteFile("doc.tif", file);
    }

    /* The run failed with message alone, and the folder holds what it held. */
    void ExpectNothingWritten(const ToolResult& result, const std::string& message,
                              const std::vector<std::string>& names) {
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(List(), names);
        EXPECT_EQ(ReadFile("out-001.png"), "old page 1");
        struct stat status;
        ASSERT_EQ(stat(PathOf("out-001.png").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0640u);
    }
};

struct FormatCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class SplitFormats : public Split, public testing::WithParamInterface<FormatCase> {};

TEST_P(SplitFormats, APageItsFileCannotHoldIsRefusedFromTheHeadersFirst) {
    // Page 2 is damaged too, but page 3's depth is known before any page is read.
    WriteDocument(2);
    std::vector<std::string> args{"scale", "doc.tif", "out.png", "--percent", "100", "--split"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const ToolResult result = Run(args);
    ExpectNothingWritten(result, GetParam().message + "\n", {"doc.tif", "out-001.png"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitFormats,
    testing::Values(FormatCase{"Jpeg",
                               {"--format", "jpeg"},
                               "scanfx: out-003.png: JPEG holds 8-bit grey and 24-bit RGB; write 16-bit images as "
                               "PNG, TIFF or PDF, or reduce them with --output-depth 8"},
                    FormatCase{"PdfDct",
                               {"--format", "pdf", "--compress", "jpeg"},
                               "scanfx: out-003.png: page 1 is 16-bit grey: JPEG (DCT) holds 8-bit grey and 24-bit "
                               "RGB; use --compress deflate for this page"},
                    FormatCase{"TiffG4",
                               {"--format", "tiff", "--compress", "g4"},
                               "scanfx: out-001.png: --compress g4 is for bilevel (1-bit) pages, not 8-bit grey"}),
    [](const testing::TestParamInfo<FormatCase>& param) { return std::string(param.param.name); });

TEST_F(Split, APageThatFailsToDecodeLeavesNoPageBehind) {
    WriteDocument(2);
    const ToolResult result = Run({"scale", "doc.tif", "out.png", "--percent", "100", "--split"});
    ExpectNothingWritten(result, "scanfx: doc.tif: damaged TIFF: cannot decode strip 0", {"doc.tif", "out-001.png"});
}

TEST_F(Split, APageThatFailsToBeWrittenLeavesNoPageBehind) {
    // The pages before fit in 64 KiB, the last does not.
    WriteTiffFile(PathOf("doc.tif"), {PageOf(kGrey8), PageOf(kGrey8), PageOf(Noise(400))});
    const ToolResult result = RunWithFileSizeLimit({"scale", "doc.tif", "out.png", "--percent", "100", "--split"}, 64);
    ExpectNothingWritten(result, "scanfx: out-003.png: write error: File too large", {"doc.tif", "out-001.png"});
}

TEST_F(Split, InABatchTheFailingDocumentLeavesNoPageAndTheOthersAreWritten) {
    WriteDocument(2);
    std::filesystem::copy_file(PathOf("doc.tif"), PathOf("broken.tif"));
    WriteTiffFile(PathOf("good.tif"), {PageOf(kGrey8), PageOf(kGrey8)});
    std::filesystem::create_directory(PathOf("out"));
    const ToolResult result = Run({"scale", "broken.tif", "good.tif", "--output-dir", "out", "--format", "png",
                                   "--percent", "100", "--split", "-j", "1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("scanfx: broken.tif: damaged TIFF: cannot decode strip 0"), std::string::npos)
        << result.err;
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(PathOf("out"))) {
        written.push_back(entry.path().filename().string());
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"good-001.png", "good-002.png"}));
    EXPECT_EQ(PictureInFile(PathOf("out/good-002.png")), kGrey8);
}

TEST_F(Split, MorePagesThanTheFilesTheToolMayHoldAreRefusedFirst) {
    WriteTiffFile(PathOf("doc.tif"), std::vector<TiffPage>(40, PageOf(kGrey8)));
    const ToolResult result = RunWithOpenFileLimit({"scale", "doc.tif", "out.png", "--percent", "100", "--split"}, 100);
    ExpectNothingWritten(result,
                         "scanfx: doc.tif: --split holds each page's file open until every page is written, and 40 "
                         "pages are more than the 36 files this process may hold (ulimit -n): split fewer pages at a "
                         "time with --pages\n",
                         {"doc.tif", "out-001.png"});
    // Fewer pages at a time are written.
    ASSERT_EQ(
        RunWithOpenFileLimit({"scale", "doc.tif", "out.png", "--percent", "100", "--split", "--pages", "1-30"}, 100)
            .status,
        0);
    EXPECT_EQ(PictureInFile(PathOf("out-030.png")), kGrey8);
}

TEST_F(Split, EveryPageIsPutInPlaceOnceAllAreWritten) {
    WriteTiffFile(PathOf("doc.tif"), {PageOf(kGrey8), PageOf(kGrey16), PageOf(kGrey8)});
    const ToolResult result = Run({"scale", "doc.tif", "out.png", "--percent", "100", "--split"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(List(), (std::vector<std::string>{"doc.tif", "out-001.png", "out-002.png", "out-003.png"}));
    EXPECT_EQ(PictureInFile(PathOf("out-001.png")), kGrey8);
    EXPECT_EQ(PictureInFile(PathOf("out-002.png")), kGrey16);
    // The replaced page keeps its mode.
    struct stat status;
    ASSERT_EQ(stat(PathOf("out-001.png").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(Split, ALinkUnderAPagesNameIsReplacedNeverFollowed) {
    // A shared folder where someone left out-002.png pointing at another file.
    WriteTiffFile(PathOf("doc.tif"), {PageOf(kGrey8), PageOf(kGrey8)});
    WriteFile("victim", "kept");
    ASSERT_EQ(symlink("victim", PathOf("out-002.png").c_str()), 0);
    const ToolResult result = Run({"scale", "doc.tif", "out.png", "--percent", "100", "--split"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile("victim"), "kept");
    struct stat status;
    ASSERT_EQ(lstat(PathOf("out-002.png").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(PictureInFile(PathOf("out-002.png")), kGrey8);
}

} // namespace
