// scanfx info: one line per file with its form, size, depth, stride and maxval, and an
// error line for a file it cannot read without stopping at it.
#include <gtest/gtest.h>

#include <string>

#include <tiffio.h>

#include "image_files.h"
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
    // 33 bits take 5 bytes a row in the file, hence 10 zero bytes for two rows. The stride
    // reported is 8, as memory rows are padded to a multiple of 4.
    WriteFile("a.pbm", "P4\n33 2\n" + std::string(10, '\0'));
    WriteFile("b.pgm", "P5\n3 1\n255\n" + Bytes({1, 2, 3}));
    // A maxval of 1000 does not fit 8 bits, so the samples take 16 bits: 3 x 2 = 6 bytes, a stride
    // of 8.
    WriteFile("c.pgm", "P2\n3 1\n1000\n0 1 1000\n");
    WriteFile("d.ppm", "P3 5 1 255 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14");
    WriteFile("e.ppm", "P6\n1 1\n65535\n" + std::string(6, '\0'));
    WriteFile("f.pbm", "P1 1 1 1");
    // "-" stands for standard input, fed here from d.ppm, so its line comes fourth, in argument
    // order, under the name "standard input".
    const ToolResult result = Run({"info", "a.pbm", "b.pgm", "c.pgm", "-", "e.ppm", "f.pbm"}, "d.ppm");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "a.pbm: format P4, width 33, height 2, bits per pixel 1, stride 8, maxval 1, compression none, 1 page\n"
                          "b.pgm: format P5, width 3, height 1, bits per pixel 8, stride 4, maxval 255, compression none, 1 page\n"
                          "c.pgm: format P2, width 3, height 1, bits per pixel 16, stride 8, maxval 1000, compression none, 1 page\n"
                          "standard input: format P3, width 5, height 1, bits per pixel 24, stride 16, maxval 255, compression none, 1 page\n"
                          "e.ppm: format P6, width 1, height 1, bits per pixel 48, stride 8, maxval 65535, compression none, 1 page\n"
                          "f.pbm: format P1, width 1, height 1, bits per pixel 1, stride 4, maxval 1, compression none, 1 page\n");
}

TEST_F(Info, ReportsABadFileAndGoesOn) {
    // The header promises 3 pixels but 2 bytes follow.
    WriteFile("bad.pgm", "P5\n3 1\n255\n" + Bytes({1, 2}));
    WriteFile("good.pgm", "P5\n3 1\n255\n" + Bytes({1, 2, 3}));
    const ToolResult result = Run({"info", "bad.pgm", "good.pgm"});
    // One unreadable file makes the status 1 even though the next file is still described on
    // standard output.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "scanfx: bad.pgm: truncated data (2 of 3 bytes of pixels)\n");
    EXPECT_EQ(result.out, "good.pgm: format P5, width 3, height 1, bits per pixel 8, stride 4, maxval 255, compression none, 1 page\n");
}

} // namespace
