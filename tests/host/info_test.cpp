// SPDX-License-Identifier: MIT
// scanfx info: one line per file with its form, size, depth, stride and maxval, and an
// error line for a file it cannot read without stopping at it; --json for scripts,
// every page of every file; headers and metadata read, never the pixels.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tiffio.h>
#include <zlib.h>

#include "host/formats/image_file.h"
#include "host/formats/output_file.h"
#include "image_files.h"
#include "support/icc_profiles.h"
#include "tool_runner.h"

namespace {

class Info : public ToolTest {};

// The file holds three copies of one page, and choosing page 2 still reports the count for the
// whole file, 3. The stride is that of the image in memory: 2 bytes of pixels rounded up to 4.
TEST_F(Info, ShowsTheCompressionAndThePagesOfATiff) {
    TiffPage page = PageOf(Picture{2, 1, 8, {10, 20}});
    page.compression = COMPRESSION_ADOBE_DEFLATE;
    WriteTiffFile(PathOf("pages.tif"), {page, page, page});
    const ToolResult result = Run({"info", "pages.tif", "--page", "2"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "pages.tif: format TIFF, width 2, height 1, bits per pixel 8, stride 4, maxval 255, "
                          "compression Deflate, 3 pages\n");
}

TEST_F(Info, DescribesEveryForm) {
    WriteFile("a.pbm", "P4\n33 2\n" + std::string(10, '\0'));
    WriteFile("b.pgm", "P5\n3 1\n255\n" + Bytes({1, 2, 3}));
    WriteFile("c.pgm", "P2\n3 1\n1000\n0 1 1000\n");
    WriteFile("d.ppm", "P3 5 1 255 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14");
    WriteFile("e.ppm", "P6\n1 1\n65535\n" + std::string(6, '\0'));
    WriteFile("f.pbm", "P1 1 1 1");
    const ToolResult result = Run({"info", "a.pbm", "b.pgm", "c.pgm", "-", "e.ppm", "f.pbm"}, "d.ppm");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(
        result.out,
        "a.pbm: format P4, width 33, height 2, bits per pixel 1, stride 8, maxval 1, compression none, 1 page\n"
        "b.pgm: format P5, width 3, height 1, bits per pixel 8, stride 4, maxval 255, compression none, 1 page\n"
        "c.pgm: format P2, width 3, height 1, bits per pixel 16, stride 8, maxval 1000, compression none, 1 page\n"
        "standard input: format P3, width 5, height 1, bits per pixel 24, stride 16, maxval 255, compression none, 1 "
        "page\n"
        "e.ppm: format P6, width 1, height 1, bits per pixel 48, stride 8, maxval 65535, compression none, 1 page\n"
        "f.pbm: format P1, width 1, height 1, bits per pixel 1, stride 4, maxval 1, compression none, 1 page\n");
}

TEST_F(Info, ReportsABadFileAndGoesOn) {
    WriteFile("bad.pgm", "P5\n3 1\n255\n" + Bytes({1, 2}));
    WriteFile("good.pgm", "P5\n3 1\n255\n" + Bytes({1, 2, 3}));
    const ToolResult result = Run({"info", "bad.pgm", "good.pgm"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "scanfx: bad.pgm: truncated data (2 of 3 bytes of pixels)\n");
    EXPECT_EQ(
        result.out,
        "good.pgm: format P5, width 3, height 1, bits per pixel 8, stride 4, maxval 255, compression none, 1 page\n");
}

TEST_F(Info, JsonDescribesEveryPageOfEveryFileThatCanBeRead) {
    // Two pages, each with its own size, depth, resolution, profile and metadata.
    {
        OutputFile out(PathOf("pages.tif"));
        const std::unique_ptr<PageWriter> writer = OpenPageWriter(out, WriteOptions(), nullptr);
        ImageDetails first;
        first.resolution = Resolution{true, 300, 300, ResolutionUnit::kInch};
        first.iccProfile = icc_profiles::Bytes(icc_profiles::Kind::kSrgb);
        first.metadata.Set("Make", "Flatbed Works");
        first.metadata.orientation = 6;
        std::vector<std::string> notes;
        writer->AddPage(MakeImage(4, 3, 24, 255), first, notes);
        ImageDetails second;
        second.resolution = Resolution{true, 40, 20, ResolutionUnit::kCentimetre};
        second.metadata.Set("Software", "ScanStation 2.1");
        writer->AddPage(MakeImage(2, 5, 1, 1), second, notes);
        writer->Finish();
        out.Commit();
    }
    WriteFile("c.pgm", "P5 3 1 1000\n" + std::string(6, '\0'));
    const ToolResult result = Run({"info", "--json", "pages.tif", "missing.png", "c.pgm"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "scanfx: missing.png: cannot open: No such file or directory\n");
    const nlohmann::json expected = nlohmann::json::parse(R"([
      {"path": "pages.tif", "format": "TIFF", "pages": 2, "page_details": [
        {"number": 1, "width": 4, "height": 3, "depth": 24, "maxval": 255, "resolution": [300, 300],
         "compression": "LZW", "profile": "sRGB built-in", "metadata": ["Make", "Software"], "orientation": 6},
        {"number": 2, "width": 2, "height": 5, "depth": 1, "maxval": 1, "resolution": [101.6, 50.8],
         "compression": "CCITT G4", "profile": null, "metadata": ["Software"], "orientation": null}]},
      {"path": "c.pgm", "format": "P5", "pages": 1, "page_details": [
        {"number": 1, "width": 3, "height": 1, "depth": 16, "maxval": 1000, "resolution": null,
         "compression": "none", "profile": null, "metadata": [], "orientation": null}]}
    ])");
    EXPECT_EQ(nlohmann::json::parse(result.out), expected) << result.out;

    // Every page from a pipe too, which is read once.
    const std::string piped = "cd '" + Work() + "' && cat pages.tif | '" SCANFX_TOOL "' info --json - > piped.json";
    EXPECT_EQ(system(piped.c_str()), 0);
    nlohmann::json fromPipe = expected[0];
    fromPipe["path"] = "-";
    EXPECT_EQ(nlohmann::json::parse(ReadFile("piped.json")), nlohmann::json::array({fromPipe}));

    // --page chooses one page; the file still says how many it has.
    const ToolResult second = Run({"info", "--json", "--page", "2", "pages.tif"});
    EXPECT_EQ(second.status, 0) << second.err;
    const nlohmann::json chosen = nlohmann::json::parse(second.out);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0]["pages"], 2);
    EXPECT_EQ(chosen[0]["page_details"], nlohmann::json::array({expected[0]["page_details"][1]}));
}

TEST_F(Info, JsonIsAnEmptyArrayWhenNoFileCanBeRead) {
    WriteFile("text.pgm", "hello");
    const ToolResult result = Run({"info", "--json", "text.pgm"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "scanfx: text.pgm: not an image scanfx reads (PNM, TIFF, PNG or JPEG)\n");
    EXPECT_EQ(nlohmann::json::parse(result.out), nlohmann::json::array());
}

TEST_F(Info, DescribesAHugeClaimedImageWithoutHoldingIt) {
    // 60000 x 60000 grey (3.6 GB) declared, twelve bytes of LZW stored.
    TIFF* tiff = TIFFOpen(PathOf("huge.tif").c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 60000);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 60000);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 60000);
    TIFFSetField(tiff, TIFFTAG_MAKE, "Flatbed Works");
    char stored[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_GT(TIFFWriteRawStrip(tiff, 0, stored, sizeof(stored)), 0);
    ASSERT_TRUE(TIFFWriteDirectory(tiff));
    TIFFClose(tiff);
    const ToolResult result = Run({"info", "huge.tif", "--max-memory", "1M"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "huge.tif: format TIFF, width 60000, height 60000, bits per pixel 8, stride 60000, maxval "
                          "255, compression LZW, 1 page, metadata Make\n");
    EXPECT_LT(PeakKiB(result), 32 * 1024);
}

/* A real image of 18 MB in each format read, described under a limit that holding its
   pixels would pass, and with less memory than they take. The tool makes the image,
   so that the test's own memory, which a child's peak starts from, stays small. */
class InfoOfLargeImages : public ToolTest, public testing::WithParamInterface<const char*> {};

TEST_P(InfoOfLargeImages, LeavesThePixelsUnread) {
    const std::string name = GetParam();
    ASSERT_EQ(Run({"chart", "chart.ppm", "--width", "3000", "--height", "2000", "--depth", "24"}).status, 0);
    if (name == "large.ppm") {
        ASSERT_EQ(rename(PathOf("chart.ppm").c_str(), PathOf(name).c_str()), 0);
    } else {
        ASSERT_EQ(Run({"scale", "chart.ppm", name, "--percent", "100"}).status, 0);
    }
    const ToolResult refused = Run({"scale", name, "out.ppm", "--percent", "100", "--max-memory", "1M"});
    EXPECT_EQ(refused.status, 1);
    const ToolResult result = Run({"info", name, "--max-memory", "1M"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.find(name + ": format "), 0u) << result.out;
    EXPECT_NE(result.out.find(", width 3000, height 2000, bits per pixel 24, stride 9000, maxval 255, "),
              std::string::npos)
        << result.out;
    // Its pixels are 18 MB: the description takes far less beside what the tool
    // takes to start at all.
    const ToolResult start = Run({"--version"});
    EXPECT_LT(PeakKiB(result), PeakKiB(start) + 6 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Formats, InfoOfLargeImages,
                         testing::Values("large.ppm", "large.tif", "large.png", "large.jpg"),
                         [](const auto& p) { return std::string(p.param).substr(6); });

TEST_F(Info, CountsThePageItReadsWhereLibtiffCountsNone) {
    // A damaged directory, found by the fuzzer, whose chain libtiff counts as no
    // directory at all, though it reads the first.
    const std::string file("\x49\x49\x2a\x00\x0e\x00\x00\x00\x54\xa0\x02\x00\x20\x00\x0a\x00"
                           "\x00\x01\x03\x00\x01\x00\x00\x00\x03\x00\x00\x00\x01\x01\x03\x00"
                           "\x01\x00\x00\x00\x02\x00\x00\x00\x02\x01\x03\x00\x01\x00\x00\x00"
                           "\x01\x00\x00\x00\x03\x01\x03\x00\x01\x00\x00\x00\x04\x00\x00\x00"
                           "\x06\x01\x03\x00\x01\x00\x00\x00\x00\x00\x00\x00\x11\x01\x04\x00"
                           "\x01\x00\x00\x00\x15\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00"
                           "\x16\x01\x03\x00\x01\x00\x00\x00\x02\x00\x00\x00\x17\x01\x04\x00"
                           "\x01\x00\x00\x00\x05\x00\x00\x00\x1c\x01\x03\x00\x00\x08\x00\x00"
                           "\x01\x00\x00\x00\x00\x00\x00\x00",
                           136);
    WriteFile("damaged.tif", file);
    const ToolResult result = Run({"info", "damaged.tif"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "damaged.tif: format TIFF, width 3, height 2, bits per pixel 1, stride 4, maxval 1, "
                          "compression CCITT G4, 1 page\n");
    const ToolResult json = Run({"info", "--json", "damaged.tif"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)[0]["pages"], 1);
    EXPECT_EQ(nlohmann::json::parse(json.out)[0]["page_details"].size(), 1u);
}

TEST_F(Info, FindsAPngsTextAfterItsPixelsWithoutDecodingThem) {
    // Pixels in many IDAT chunks whose data is not even deflate, then text.
    std::string file = PngChunk("IHDR", Bytes({0, 0, 0, 2, 0, 0, 0, 1, 8, 0, 0, 0, 0})) +
                       PngChunk("tEXt", std::string("Author\0Z", 8));
    for (int i = 0; i < 20; ++i) file += PngChunk("IDAT", "not deflate");
    file += PngChunk("tEXt", std::string("Comment\0after the pixels", 24)) + PngChunk("IEND", "");
    WriteFile("late.png", file);
    const ToolResult result = Run({"info", "late.png"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "late.png: format PNG, width 2, height 1, bits per pixel 8, stride 4, maxval 255, "
                          "compression Deflate, 1 page, metadata Artist, Comment\n");
    EXPECT_EQ(Run({"scale", "late.png", "out.png", "--percent", "100"}).status, 1);
}

/* Deflated zeros, of bytes bytes before compression, made a block at a time: the
   test's own memory, which a child's peak starts from, stays small. */
std::string DeflatedZeros(size_t bytes) {
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
    std::vector<uint8_t> zeros(1 << 16, 0);
    std::string packed;
    uint8_t out[1 << 16];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        const size_t take = std::min(bytes, zeros.size());
        bytes -= take;
        stream.next_in = zeros.data();
        stream.avail_in = static_cast<uInt>(take);
        do {
            stream.next_out = out;
            stream.avail_out = sizeof(out);
            status = deflate(&stream, bytes == 0 ? Z_FINISH : Z_NO_FLUSH);
            packed.append(reinterpret_cast<const char*>(out), sizeof(out) - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return packed;
}

TEST_F(Info, DescribesAPngWhosePixelsFillOneLargeChunkAndCutsATextBomb) {
    // 3000 x 3000 grey in one IDAT chunk of some 9 KB: what the header claims is far
    // more than the bytes after the pixels, which the description has read past.
    const std::string header = PngChunk("IHDR", Bytes({0, 0, 0x0B, 0xB8, 0, 0, 0x0B, 0xB8, 8, 0, 0, 0, 0}));
    WriteFile("one.png", header + PngChunk("IDAT", DeflatedZeros(size_t{3001} * 3000)) +
                             PngChunk("tEXt", std::string("Comment\0after", 13)) + PngChunk("IEND", ""));
    const ToolResult one = Run({"info", "one.png"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "one.png: format PNG, width 3000, height 3000, bits per pixel 8, stride 3000, maxval 255, "
                       "compression Deflate, 1 page, metadata Comment\n");
    // A comment of 64 MB deflated into some 64 KB: cut at libpng's limit, as when the
    // pixels are read, not expanded whole.
    const std::string bomb = std::string("Comment\0\0", 9) + DeflatedZeros(size_t{64} << 20);
    WriteFile("bomb.png", PngChunk("IHDR", Bytes({0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0})) + PngChunk("zTXt", bomb) +
                              PngChunk("IDAT", DeflatedZeros(2)) + PngChunk("IEND", ""));
    const ToolResult described = Run({"info", "bomb.png"});
    EXPECT_EQ(described.status, 0) << described.err;
    EXPECT_EQ(described.err, "scanfx: bomb.png: zTXt: truncated\n");
    // Beside what a child starts from (the test's own pages), far less than 64 MB.
    EXPECT_LT(PeakKiB(described), PeakKiB(one) + 16 * 1024);
    const ToolResult read = Run({"scale", "bomb.png", "out.png", "--percent", "100"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.err, described.err);
}

} // namespace
