// SPDX-License-Identifier: MIT
// A TIFF document read page by page through one reader: every page as written, in
// order and out of it, the reading linear in the pages (the read calls counted, not
// timed), and pages that share one strip bounded by the bytes the file holds.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "host/core/problem.h"
#include "host/formats/image_file.h"
#include "image_files.h"
#include "tool_runner.h"

namespace {

/* Page number n (from 1) of a document: 100 x 100 grey, every sample n % 256, so that
   each page tells which it is. */
Picture NumberedPage(uint32_t n) { return Picture{100, 100, 8, std::vector<uint32_t>(100 * 100, n % 256)}; }

void WriteNumberedPages(const std::string& path, uint32_t count) {
    std::vector<TiffPage> pages;
    for (uint32_t n = 1; n <= count; ++n) pages.push_back(PageOf(NumberedPage(n)));
    WriteTiffFile(path, pages);
}

/* The read calls (read, pread) this process has made, from /proc/self/io. */
uint64_t ReadCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") return value;
    }
    ADD_FAILURE() << "no syscr in /proc/self/io";
    return 0;
}

/* The read calls that reading every page of path in turn takes. */
uint64_t ReadCallsForEveryPage(const std::string& path, uint32_t count) {
    const uint64_t before = ReadCalls();
    ImageReader reader(path);
    for (uint32_t n = 1; n <= count; ++n) {
        ReadOptions options;
        options.page = n;
        const LoadedImage page = reader.Read(options);
        EXPECT_EQ(page.pages, count);
        if (page.image.Row(99)[99] != n % 256) {
            ADD_FAILURE() << "page " << n << " reads as another";
            break;
        }
    }
    return ReadCalls() - before;
}

class TiffDocument : public ToolTest {};

TEST_F(TiffDocument, ReadingEveryPageTakesReadsInProportionToThePages) {
    // Finding each page from the first, as a reader that reopens the file for every
    // page does, takes reads in proportion to the square of the pages: four times the
    // pages, sixteen times the reads.
    WriteNumberedPages(PathOf("short.tif"), 250);
    WriteNumberedPages(PathOf("long.tif"), 1000);
    const uint64_t shortReads = ReadCallsForEveryPage(PathOf("short.tif"), 250);
    const uint64_t longReads = ReadCallsForEveryPage(PathOf("long.tif"), 1000);
    EXPECT_GT(shortReads, 0u);
    EXPECT_LT(longReads, 6 * shortReads) << shortReads << " reads for 250 pages, " << longReads << " for 1000";
}

TEST_F(TiffDocument, PagesComeAsWrittenInAnyOrder) {
    WriteNumberedPages(PathOf("doc.tif"), 6);
    ImageReader reader(PathOf("doc.tif"));
    for (const uint32_t n : {2u, 3u, 6u, 1u, 4u, 4u}) {
        ReadOptions options;
        options.page = n;
        EXPECT_EQ(PictureOf(reader.Read(options).image), NumberedPage(n)) << "page " << n;
    }
    ReadOptions past;
    past.page = 7;
    try {
        reader.Read(past);
        ADD_FAILURE() << "page 7 was read";
    } catch (const ToolError& error) {
        EXPECT_EQ(std::string(error.what()), PathOf("doc.tif") + ": has no page 7 (it has 6 pages)");
    }
}

TEST_F(TiffDocument, AFileOfOnePageGivesOne) {
    WriteFile("one.pgm", PnmOf(NumberedPage(1)));
    ImageReader reader(PathOf("one.pgm"));
    reader.Read(ReadOptions());
    EXPECT_THROW(reader.Read(ReadOptions()), ToolError);
}

void Put16(std::string& bytes, uint32_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8 & 0xFF));
}

void Put32(std::string& bytes, uint32_t value) {
    Put16(bytes, value & 0xFFFF);
    Put16(bytes, value >> 16);
}

/* A little-endian TIFF of `pages` pages of side x side 8-bit grey, every page one
   Deflate strip of zeros, all the same stored bytes: a file of a few KiB whose pages
   decode to side * side bytes each. */
std::string PagesSharingOneStrip(uint32_t pages, uint32_t side) {
    const std::vector<uint8_t> zeros(static_cast<size_t>(side) * side);
    std::vector<uint8_t> strip(compressBound(zeros.size()));
    uLongf stripBytes = strip.size();
    EXPECT_EQ(compress2(strip.data(), &stripBytes, zeros.data(), zeros.size(), 9), Z_OK);
    std::string file = "II*";
    file.push_back('\0');
    const uint32_t stripAt = 8;
    const uint32_t firstDirectory = static_cast<uint32_t>(stripAt + stripBytes + (stripBytes & 1));
    Put32(file, firstDirectory);
    file.append(reinterpret_cast<const char*>(strip.data()), stripBytes);
    if (stripBytes & 1) file.push_back('\0');
    const uint32_t tags[][2] = {
        {256, side},
        {257, side},
        {258, 8},
        {259, 8} /* Adobe Deflate */,
        {262, 1} /* min-is-black */,
        {273, stripAt},
        {277, 1},
        {278, side},
        {279, static_cast<uint32_t>(stripBytes)},
    };
    const uint32_t count = sizeof(tags) / sizeof(tags[0]);
    const uint32_t directoryBytes = 2 + count * 12 + 4;
    for (uint32_t page = 0; page < pages; ++page) {
        Put16(file, count);
        for (const auto& tag : tags) {
            const bool shortValue = tag[0] == 258 || tag[0] == 259 || tag[0] == 262 || tag[0] == 277;
            Put16(file, tag[0]);
            Put16(file, shortValue ? 3 : 4);
            Put32(file, 1);
            Put32(file, tag[1]);
        }
        Put32(file, page + 1 < pages ? firstDirectory + (page + 1) * directoryBytes : 0);
    }
    return file;
}

class SharedStrips : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        bytes_ = PagesSharingOneStrip(50, 4000);
        WriteFile("shared.tif", bytes_);
    }
    std::string bytes_;
};

TEST_F(SharedStrips, EachPageReadCountsTheStripAgainUntilTheFileCannotHoldThem) {
    // The strip (16 KiB) and fifty directories: less than the two pages' strips.
    ASSERT_LT(bytes_.size(), 24000u);
    const ToolResult result = Run({"scale", "shared.tif", "out.tif", "--percent", "100"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "scanfx: shared.tif: damaged TIFF: with page 2, the pages read declare 32000000 bytes of "
                          "pixels, more than its " +
                              std::to_string(bytes_.size()) +
                              " stored bytes can decode to (its pages share their strips)\n");
    EXPECT_EQ(List(), std::vector<std::string>{"shared.tif"});
}

TEST_F(SharedStrips, APageAloneIsReadAsItStands) {
    ReadOptions options;
    options.page = 7;
    const LoadedImage page = ReadImageFile(PathOf("shared.tif"), options);
    EXPECT_EQ(page.pages, 50u);
    EXPECT_EQ(page.image.width, 4000u);
    EXPECT_EQ(page.image.Row(3999)[3999], 0);
}

} // namespace
