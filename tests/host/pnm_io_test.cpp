// SPDX-License-Identifier: MIT
// The PNM writer and reader against each other at every depth and a few maxvals: the
// rows, their padding and the byte order of two-byte samples survive the round trip.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/formats/image_file.h"
#include "host/formats/output_file.h"
#include "host/formats/pnm_io.h"
#include "tool_runner.h"

namespace {

// Sends random images through SaveImageFile and ReadImageFile and compares first the header
// fields, then the whole pixel buffer. A table supplies the sizes, depths and maxvals, and
// RandomImage fills each case from a fixed seed. Two more tests look at what a round trip cannot
// show: the bytes in the file itself, and what remains of an output that is written but never
// committed.
struct RoundTripCase {
    uint32_t width, height, depth, maxval;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << " at " << c.depth << " bits, maxval " << c.maxval;
}

/* Random samples up to maxval, and zero bits and bytes after each row's pixels. */
Image RandomImage(const RoundTripCase& c, uint32_t seed) {
    Image image = MakeImage(c.width, c.height, c.depth, c.maxval);
    std::mt19937 random(seed);
    const bool twoBytes = c.depth == 16 || c.depth == 48;
    // Counts samples, not bytes: 5 pixels at depth 24 make 15 samples, 3 pixels at depth 48 make 9
    // samples in 18 bytes.
    const uint32_t samples = c.depth == 1 ? c.width : c.width * (c.depth >= 24 ? 3 : 1);
    for (uint32_t y = 0; y < c.height; ++y) {
        uint8_t* row = image.Row(y);
        for (uint32_t i = 0; i < samples; ++i) {
            const uint32_t v = static_cast<uint32_t>(random() % (c.maxval + 1));
            if (c.depth == 1) {
                // The leftmost pixel is the top bit: pixel 12 goes to byte 1, bit 3. The OR only
                // sets bits, so the row has to start zeroed.
                row[i >> 3] = static_cast<uint8_t>(row[i >> 3] | (v << (7 - (i & 7))));
            } else if (twoBytes) {
                row[2 * i] = static_cast<uint8_t>(v);
                row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            } else {
                row[i] = static_cast<uint8_t>(v);
            }
        }
    }
    return image;
}

class PnmRoundTrip : public ToolTest, public testing::WithParamInterface<RoundTripCase> {};

TEST_P(PnmRoundTrip, KeepsEveryByte) {
    const RoundTripCase& c = GetParam();
    // The seed depends only on the case, so a failure repeats with the same samples.
    const Image image = RandomImage(c, c.width * 31 + c.depth);
    SaveImageFile(image, PathOf("image.pnm"));
    const LoadedImage loaded = ReadImageFile(PathOf("image.pnm"));
    EXPECT_EQ(loaded.format, PnmFormatFor(c.depth));
    EXPECT_EQ(loaded.image.width, c.width);
    EXPECT_EQ(loaded.image.height, c.height);
    EXPECT_EQ(loaded.image.bitsPerPixel, c.depth);
    EXPECT_EQ(loaded.image.maxval, c.maxval);
    EXPECT_EQ(loaded.image.stride, StrideBytes(c.width, c.depth));
    // Covers the padding too, which RandomImage never writes.
    EXPECT_EQ(loaded.image.pixels, image.pixels);
}

// Width 13 leaves three spare bits in a row's last byte and width 32 none; maxval 256 is the
// smallest that needs two bytes.
INSTANTIATE_TEST_SUITE_P(Depths, PnmRoundTrip,
                         testing::Values(RoundTripCase{13, 3, 1, 1}, RoundTripCase{32, 2, 1, 1},
                                         RoundTripCase{7, 3, 8, 255}, RoundTripCase{5, 2, 8, 7},
                                         RoundTripCase{5, 3, 16, 65535}, RoundTripCase{6, 2, 16, 256},
                                         RoundTripCase{5, 3, 24, 255}, RoundTripCase{3, 2, 48, 65535},
                                         RoundTripCase{4, 4, 48, 1023}),
                         [](const auto& p) {
                             return std::to_string(p.param.width) + "x" + std::to_string(p.param.height) + "Depth" +
                                    std::to_string(p.param.depth) + "Maxval" + std::to_string(p.param.maxval);
                         });

class PnmWriter : public ToolTest {};

TEST_F(PnmWriter, WritesSixteenBitSamplesBigEndian) {
    Image image = MakeImage(2, 1, 16, 65535);
    image.pixels[0] = 0x02; // 0x0102, little-endian in memory
    image.pixels[1] = 0x01;
    image.pixels[2] = 0xFF;
    image.pixels[3] = 0x00;
    SaveImageFile(image, PathOf("image.pgm"));
    // Compared as raw bytes, since a writer and a reader that made the same byte order mistake
    // would still agree.
    EXPECT_EQ(Hex(ReadFile("image.pgm")), Hex("P5\n2 1\n65535\n" + Bytes({0x01, 0x02, 0x00, 0xFF})));
}

TEST_F(PnmWriter, LeavesNoFileWhenNotCommitted) {
    {
        // The inner scope ends the output's life before the folder is listed.
        OutputFile out(PathOf("image.pgm"));
        WritePnm(MakeImage(2, 1, 8, 255), out);
    }
    EXPECT_TRUE(List().empty());
}

} // namespace
