// SPDX-License-Identifier: MIT
// scanfx chart: a valid file of the asked size at every depth, with the full range of
// values in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/formats/image_file.h"
#include "tool_runner.h"

namespace {

// Runs the tool's chart command once for each pixel depth in the table and checks what it writes.
// Each case pairs a depth with the PNM magic and the maxval expected for it. One test reads a 53
// by 41 file back through the image reader; the other looks only at the header text of a 1 by 1
// chart on standard output. SampleRange walks the decoded rows so that the first test can demand
// both 0 and maxval among the samples.
struct ChartCase {
    uint32_t depth;
    const char* format;
    uint32_t maxval;
};

void PrintTo(const ChartCase& c, std::ostream* os) { *os << c.depth << " bits"; }

class Chart : public ToolTest, public testing::WithParamInterface<ChartCase> {};

/* The smallest and largest sample of an image, bits for a 1-bit image. */
std::pair<uint32_t, uint32_t> SampleRange(const Image& image) {
    // Starting the wrong way round lets the first sample replace both ends.
    uint32_t low = UINT32_MAX, high = 0;
    // Counts samples of a row, not bytes: 53 pixels at 48 bits give 159 samples, read from 318
    // bytes.
    const uint32_t samples = image.bitsPerPixel == 1 ? image.width : image.width * (image.bitsPerPixel >= 24 ? 3 : 1);
    const bool twoBytes = image.bitsPerPixel == 16 || image.bitsPerPixel == 48;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.Row(y);
        for (uint32_t i = 0; i < samples; ++i) {
            uint32_t v;
            if (image.bitsPerPixel == 1) {
                // The leftmost pixel is the top bit of its byte: i = 10 reads byte 1 shifted right
                // by 5.
                v = (row[i >> 3] >> (7 - (i & 7))) & 1;
            } else if (twoBytes) {
                // The low byte comes first in a decoded row: 0x34, 0x12 is 0x1234.
                v = row[2 * i] | (uint32_t{row[2 * i + 1]} << 8);
            } else {
                v = row[i];
            }
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    return {low, high};
}

TEST_P(Chart, IsAValidFileOfTheAskedSize) {
    const ChartCase& c = GetParam();
    // At 1 bit a width of 53 ends each row in a partly used byte, 6 full bytes and 5 bits.
    const ToolResult result =
        Run({"chart", "chart.pnm", "--width", "53", "--height", "41", "--depth", std::to_string(c.depth)});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const LoadedImage chart = ReadImageFile(PathOf("chart.pnm"));
    EXPECT_EQ(chart.format, c.format);
    EXPECT_EQ(chart.image.width, 53u);
    EXPECT_EQ(chart.image.height, 41u);
    EXPECT_EQ(chart.image.bitsPerPixel, c.depth);
    EXPECT_EQ(chart.image.maxval, c.maxval);
    EXPECT_EQ(SampleRange(chart.image), std::make_pair(0u, c.maxval));
}

TEST_P(Chart, TakesTheSmallestSizeAndStandardOutput) {
    const ToolResult result =
        Run({"chart", "-", "--width", "1", "--height", "1", "--depth", std::to_string(GetParam().depth)});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind(std::string(GetParam().format) + "\n1 1\n", 0), 0u) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Depths, Chart,
                         testing::Values(ChartCase{1, "P4", 1}, ChartCase{8, "P5", 255}, ChartCase{16, "P5", 65535},
                                         ChartCase{24, "P6", 255}, ChartCase{48, "P6", 65535}),
                         [](const auto& p) { return "Depth" + std::to_string(p.param.depth); });

} // namespace
