// SPDX-License-Identifier: MIT
// Writes that fail leave no file behind and say so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_files.h"
#include "tool_runner.h"

namespace {

// Writes that fail: to a full device, and past a file-size limit as on a full disk,
// where the temporary file is removed and an existing output kept.
struct WriteFailureCase {
    const char* name;
    const char* output;
    std::vector<std::string> options;
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class WriteFailures : public ToolTest, public testing::WithParamInterface<WriteFailureCase> {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        // Pseudo-random samples, which no compression brings below the limit.
        Picture noise{120, 120, 24, {}};
        uint32_t state = 7;
        for (int i = 0; i < 120 * 120 * 3; ++i) {
            state = state * 1103515245u + 12345u;
            noise.samples.push_back((state >> 16) & 255);
        }
        WriteFile("in.ppm", PnmOf(noise));
    }
};

TEST_P(WriteFailures, LeaveNoFileAndSaySo) {
    const WriteFailureCase& c = GetParam();
    const std::string output = c.output;
    std::vector<std::string> args{"scale", "in.ppm", c.output, "--percent", "100"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (output == "/dev/full") {
        const ToolResult result = Run(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "scanfx: /dev/full: write error: No space left on device\n");
        return;
    }
    WriteFile(output, "the previous output");
    const ToolResult result = RunWithFileSizeLimit(args, 16);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "scanfx: " + output + ": write error: File too large (nothing written; an existing file is kept)\n");
    EXPECT_EQ(ReadFile(output), "the previous output");
    EXPECT_EQ(List(), (std::vector<std::string>{"in.ppm", output}));
}

INSTANTIATE_TEST_SUITE_P(Outputs, WriteFailures,
                         testing::Values(WriteFailureCase{"FullDeviceTiff", "/dev/full", {"--format", "tiff"}},
                                         WriteFailureCase{"FullDevicePng", "/dev/full", {"--format", "png"}},
                                         WriteFailureCase{"FullDevicePnm", "/dev/full", {}},
                                         WriteFailureCase{"FullDeviceJpeg", "/dev/full", {"--format", "jpeg"}},
                                         WriteFailureCase{"FullDevicePdf", "/dev/full", {"--format", "pdf"}},
                                         WriteFailureCase{"LimitTiff", "out.tif", {}},
                                         WriteFailureCase{"LimitPng", "out.png", {}},
                                         WriteFailureCase{"LimitPnm", "out.ppm", {}},
                                         WriteFailureCase{"LimitJpeg", "out.jpg", {}},
                                         // The page put aside in the scratch file passes
                                         // the limit before the document is written.
                                         WriteFailureCase{"LimitPdf", "out.pdf", {"--compress", "none"}}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
