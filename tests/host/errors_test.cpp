// SPDX-License-Identifier: MIT
// The tool on bad input and wrong usage: one line on standard error naming the file
// and the problem, exit status 1 (2 for usage), no output file left behind, and an
// existing output file untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

// Each row of two tables, one of bad files and one of bad command lines, is run twice: in a folder
// holding only the input, and again with an older output already there. Check applies the rules
// common to all rows to the message and status, and the two tests then look at what is left in the
// folder. A separate fixture covers a standard output that cannot be written. The page defined
// here is valid, 4 x 2 at one byte a sample, for rows where the file is not to blame.
const std::string kGood = "P5\n4 2\n255\n" + Bytes({10, 20, 30, 40, 50, 60, 70, 81});
// Not an image, so even a correct result written over it would be noticed.
const std::string kOldOutput = "the previous output";

// One failing command with what it must report. The same row serves both tests, so it must not
// depend on whether out.pnm exists.
struct FailureCase {
    // Also used as the gtest name of the case, so it must be unique within its table and made of
    // letters, digits or underscores.
    const char* name;
    std::string input;             // written to in.pnm
    std::vector<std::string> args; // the tool's words
    int status;
    // Left empty in the usage rows, where the message is about the command line; Check then skips
    // the test for a file name.
    std::string named;   // the file the message must name, if any
    std::string problem; // a part of the message
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of FailureCase.
// Without it, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Builds a scale command with the operands first and the options after them: kHalve gives scale
// in.pnm out.pnm --percent 50. The defaults are the names both tests use, so a row names a file
// only when that file is the point of the case.
std::vector<std::string> Scale(std::vector<std::string> options, const std::string& input = "in.pnm",
                               const std::string& output = "out.pnm") {
    std::vector<std::string> args{"scale", input, output};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// A valid size, so that in the rows using it the failure must come from a file and not from the
// options.
const std::vector<std::string> kHalve{"--percent", "50"};

class ToolFails : public ToolTest, public testing::WithParamInterface<FailureCase> {
  protected:
    // An ASSERT that fails in here returns only from Check, so the calling test still goes on to
    // look at the folder.
    void Check(const ToolResult& result) {
        const FailureCase& c = GetParam();
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.out, "");
        // An empty message has to stop here. Below, find would give npos and size() - 1 would wrap
        // round to the same value, so the one-line check would pass on no line at all.
        ASSERT_FALSE(result.err.empty());
        // The first newline must be the last character, which rules out both a second line and a
        // missing line end.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "not one line: " << result.err;
        // rfind from position 0 can match only at the start. Just the tool's name is compared,
        // because a command's name may come between it and the colon.
        EXPECT_EQ(result.err.rfind("scanfx", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.problem), std::string::npos) << result.err;
        if (!c.named.empty()) {
            // The colon and space make sure the file is named as the subject of the message, and
            // not merely mentioned in it.
            EXPECT_NE(result.err.find(c.named + ": "), std::string::npos) << result.err;
        }
    }
};

TEST_P(ToolFails, LeavingNoOutputBehind) {
    // Written for every row, even those that read another file or none, so that the folder's
    // expected contents are the same throughout.
    WriteFile("in.pnm", GetParam().input);
    Check(Run(GetParam().args));
    // An exact list also catches a temporary file left under some other name.
    EXPECT_EQ(List(), std::vector<std::string>{"in.pnm"});
}

TEST_P(ToolFails, LeavingAnExistingOutputUntouched) {
    WriteFile("in.pnm", GetParam().input);
    WriteFile("out.pnm", kOldOutput);
    Check(Run(GetParam().args));
    // The contents are compared as well as the names, since a file emptied or rewritten in place
    // would still be listed.
    EXPECT_EQ(ReadFile("out.pnm"), kOldOutput);
    EXPECT_EQ(List(), (std::vector<std::string>{"in.pnm", "out.pnm"}));
}

// Sizes are worked out from the header. In TruncatedBits, 10 pixels take 2 bytes a row, so two
// rows need 4 and 3 are there. In plain files samples need separators: 4 samples take at least 7
// bytes, so TruncatedPlain fails on its 6, while the trailing spaces of TruncatedPlainSamples get
// it past that test and the shortage shows only when samples are counted. RowBitsPast32Bits has
// 100000000 pixels of 48 bits, 4.8 billion bits in one row. Sample16AboveMaxval is big-endian:
// 0x03, 0xE9 is 1001, one above its maxval.
INSTANTIATE_TEST_SUITE_P(
    BadInput, ToolFails,
    testing::Values(
        FailureCase{"Empty", "", Scale(kHalve), 1, "in.pnm", "not an image: the file is empty"},
        FailureCase{"NotPnm", "hello", Scale(kHalve), 1, "in.pnm", "not an image scanfx reads"},
        FailureCase{"Pam", "P7\nWIDTH 1\n", Scale(kHalve), 1, "in.pnm", "not an image scanfx reads"},
        FailureCase{"TruncatedHeader", "P5\n4", Scale(kHalve), 1, "in.pnm", "truncated header"},
        FailureCase{"HeaderNotANumber", "P5\n4 x 2\n255\n", Scale(kHalve), 1, "in.pnm", "bad header"},
        FailureCase{"NoSpaceBeforePixels", "P5 1 1 255#\n" + Bytes({0}), Scale(kHalve), 1, "in.pnm", "bad header"},
        FailureCase{"NoPixels", "P6 1 1 255", Scale(kHalve), 1, "in.pnm", "truncated data (0 of 3 bytes"},
        FailureCase{"TruncatedData", "P5\n4 2\n255\n" + Bytes({1, 2, 3}), Scale(kHalve), 1, "in.pnm",
                    "truncated data (3 of 8 bytes"},
        FailureCase{"TruncatedBits", "P4\n10 2\n" + Bytes({0xFF, 0xC0, 0xFF}), Scale(kHalve), 1, "in.pnm",
                    "truncated data (3 of 4 bytes"},
        FailureCase{"TruncatedPlain", "P2 2 2 255 1 2 3", Scale(kHalve), 1, "in.pnm",
                    "truncated data (6 bytes cannot hold 4 samples)"},
        FailureCase{"TruncatedPlainSamples", "P2 2 2 255 1 2 3     ", Scale(kHalve), 1, "in.pnm",
                    "truncated data (3 of 4 samples"},
        // A few bytes of plain text claiming gigabytes: found from the file's length.
        FailureCase{"HugePlainHeaderShortFile", "P2 9\n188888828 3\n", Scale(kHalve), 1, "in.pnm",
                    "truncated data (1 bytes cannot hold 1699999452 samples)"},
        FailureCase{"HugePlainBitsShortFile", "P1 60000 60000\n0101", Scale(kHalve), 1, "in.pnm",
                    "truncated data (5 bytes cannot hold 3600000000 samples)"},
        FailureCase{"Maxval0", "P5 1 1 0\n" + Bytes({0}), Scale(kHalve), 1, "in.pnm", "maxval 0"},
        FailureCase{"MaxvalAbove65535", "P5 1 1 65536\n" + Bytes({0, 0}), Scale(kHalve), 1, "in.pnm",
                    "maxval 65536 is above 65535"},
        FailureCase{"WidthZero", "P5 0 1 255\n", Scale(kHalve), 1, "in.pnm", "size 0 x 1 is zero"},
        FailureCase{"HeightZero", "P4 8 0\n", Scale(kHalve), 1, "in.pnm", "size 8 x 0 is zero"},
        FailureCase{"Width2Pow31", "P6 2147483648 1 255\n", Scale(kHalve), 1, "in.pnm", "too large"},
        // Refused from the header alone, before anything is allocated.
        FailureCase{"StrideTimesHeightPast32Bits", "P5 70000 70000 65535\n", Scale(kHalve), 1, "in.pnm",
                    "too large to hold"},
        // Short of what a 3.6 GB header promises: found from the file's length.
        FailureCase{"HugeHeaderShortFile", "P5 60000 60000 255\n" + std::string(10, 'x'), Scale(kHalve), 1, "in.pnm",
                    "truncated data (10 of 3600000000 bytes of pixels)"},
        FailureCase{"RowBitsPast32Bits", "P6 100000000 1 65535\n", Scale(kHalve), 1, "in.pnm", "too large to hold"},
        FailureCase{"SampleAboveMaxval", "P5 2 1 100\n" + Bytes({50, 200}), Scale(kHalve), 1, "in.pnm",
                    "sample 200 in row 0 is above maxval 100"},
        FailureCase{"Sample16AboveMaxval", "P5 1 1 1000\n" + Bytes({0x03, 0xE9}), Scale(kHalve), 1, "in.pnm",
                    "sample 1001 in row 0 is above maxval 1000"},
        FailureCase{"PlainSampleAboveMaxval", "P3 1 1 9 1 2 10", Scale(kHalve), 1, "in.pnm", "sample 10"},
        FailureCase{"PlainNotANumber", "P2 2 1 255 1 x", Scale(kHalve), 1, "in.pnm", "bad sample in row 0"},
        FailureCase{"PlainBitTwo", "P1 2 1 0 2", Scale(kHalve), 1, "in.pnm", "neither 0 nor 1"},
        FailureCase{"MissingInput", kGood, Scale(kHalve, "missing.pnm"), 1, "missing.pnm", "cannot open"},
        FailureCase{"InputIsADirectory", kGood, Scale(kHalve, "."), 1, ".", "is a directory"},
        FailureCase{"OutputInAMissingDirectory", kGood, Scale(kHalve, "in.pnm", "none/out.pnm"), 1, "none/out.pnm",
                    "cannot create"},
        FailureCase{"OutputIsADirectory", kGood, Scale(kHalve, "in.pnm", "."), 1, ".", "is a directory"},
        FailureCase{"NewSizePast32Bits", kGood, Scale({"--width", "100000", "--height", "100000"}), 1, "in.pnm",
                    "too large to hold"},
        FailureCase{"NewSizeFromAspectTooLarge", "P5 1 2 255\n" + Bytes({0, 0}), Scale({"--width", "2000000000"}), 1,
                    "in.pnm", "too large"},
        // A horizontal shrink of a 16-bit image wider than 65536 pixels.
        FailureCase{"LibraryRefuses", "P5 65537 1 65535\n" + std::string(2 * 65537, '\0'), Scale({"--width", "2"}), 1,
                    "in.pnm", "the library refused to scale 65537 x 1 to 2 x 1 at 16 bits per pixel"},
        FailureCase{"ChartTooLarge",
                    kGood,
                    {"chart", "out.pnm", "--width", "70000", "--height", "70000"},
                    1,
                    "out.pnm",
                    "too large to hold"}),
    [](const auto& p) { return std::string(p.param.name); });

// The input is valid in every row, so only the words can be at fault, and the status is 2. A width
// of 2147483648 is a usage error here, while the same number in a file's header is a fault of the
// file with status 1. Some names, such as WidthZero, occur in both tables; the prefixes BadInput
// and WrongUsage keep the tests apart.
INSTANTIATE_TEST_SUITE_P(
    WrongUsage, ToolFails,
    testing::Values(FailureCase{"NoCommand", kGood, {}, 2, "", "missing command"},
                    FailureCase{"UnknownCommand", kGood, {"enlarge", "in.pnm"}, 2, "", "unknown command 'enlarge'"},
                    FailureCase{"NoSize", kGood, Scale({}), 2, "", "--width, --height or --percent"},
                    FailureCase{"PercentWithWidth", kGood, Scale({"--percent", "50", "--width", "2"}), 2, "",
                                "cannot be combined"},
                    FailureCase{"WidthZero", kGood, Scale({"--width", "0"}), 2, "", "--width needs"},
                    FailureCase{"WidthNotANumber", kGood, Scale({"--width", "2x"}), 2, "", "--width needs"},
                    FailureCase{"WidthNegative", kGood, Scale({"--width=-2"}), 2, "", "--width needs"},
                    FailureCase{"Width2Pow31", kGood, Scale({"--width", "2147483648"}), 2, "", "--width needs"},
                    FailureCase{"PercentZero", kGood, Scale({"--percent", "0"}), 2, "", "--percent needs"},
                    FailureCase{"PercentFourDecimals", kGood, Scale({"--percent", "1.2345"}), 2, "", "--percent needs"},
                    FailureCase{"NoValue", kGood, Scale({"--width"}), 2, "", "--width needs a value"},
                    FailureCase{"GivenTwice", kGood, Scale({"--width", "2", "--width", "3"}), 2, "", "given twice"},
                    FailureCase{"UnknownOption", kGood, Scale({"--qualty", "9"}), 2, "", "unknown option '--qualty'"},
                    FailureCase{"MissingOutput", kGood, {"scale", "in.pnm", "--width", "2"}, 2, "", "missing OUTPUT"},
                    FailureCase{"ExtraOperand",
                                kGood,
                                {"scale", "in.pnm", "out.pnm", "more", "--width", "2"},
                                2,
                                "",
                                "unexpected operand 'more'"},
                    FailureCase{"InfoWithoutFiles", kGood, {"info"}, 2, "", "missing FILE"},
                    FailureCase{"ChartDepth4", kGood, {"chart", "out.pnm", "--depth", "4"}, 2, "", "--depth must be"},
                    FailureCase{"ChartDepth32", kGood, {"chart", "out.pnm", "--depth", "32"}, 2, "", "--depth must be"},
                    FailureCase{"DemoOperand", kGood, {"demo", "out.pnm"}, 2, "", "unexpected operand"}),
    [](const auto& p) { return std::string(p.param.name); });

// Kept out of the tables because these runs redirect standard output, which the parameterized
// tests do not do.
class WriteErrors : public ToolTest {};

TEST_F(WriteErrors, AFullStandardOutputFails) {
    WriteFile("in.pnm", kGood);
    // On Linux, each write to /dev/full fails as if the disk had no space left. The output operand
    // - sends the image to standard output, so the failure has to be reported against that and not
    // against a file.
    const ToolResult scaled = Run({"scale", "in.pnm", "-", "--percent", "50"}, "", "/dev/full");
    EXPECT_EQ(scaled.status, 1);
    EXPECT_NE(scaled.err.find("standard output: write error"), std::string::npos) << scaled.err;
    // The text of info is short. If it is buffered, the write fails only when the buffer is
    // flushed, so the tool must not settle on success before then.
    const ToolResult info = Run({"info", "in.pnm"}, "", "/dev/full");
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.err.find("standard output: write error"), std::string::npos) << info.err;
}

} // namespace
