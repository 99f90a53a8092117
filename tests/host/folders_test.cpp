// SPDX-License-Identifier: MIT
// Output folders of batches, made when missing, and outputs that would replace their
// own inputs, refused unless --overwrite says so.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

// Runs scale on a small grey picture and checks exit status, message and the bytes left on disk
// together, so that a refusal that had already touched a file would show. The picture's four
// samples are equal, so halving it gives one sample of the same value, 0x40. Folders covers the
// making of an output folder; Replacing runs one body over a table whose cases differ in the
// arguments added and in what a.pgm holds afterwards.
const std::string kPicture = "P5 2 2 255\n" + std::string(4, '\x40');
const std::string kHalved = "P5\n1 1\n255\n" + std::string(1, '\x40');

class Folders : public ToolTest {};

TEST_F(Folders, AMissingOutputFolderIsMadeOneLevelDeep) {
    WriteFile("a.pgm", kPicture);
    const ToolResult made = Run({"scale", "a.pgm", "--output-dir", "new", "--percent", "50", "--quiet"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(ReadFile("new/a.pgm"), kHalved);

    // The parent "no" does not exist, so making "such" inside it fails with the system's own text
    // for that error; no chain of folders is made.
    const ToolResult deeper = Run({"scale", "a.pgm", "--output-dir", "no/such", "--percent", "50"});
    EXPECT_EQ(deeper.status, 1);
    EXPECT_EQ(deeper.err, "scanfx: no/such: cannot make the output folder: No such file or directory\n");
}

struct ReplaceCase {
    const char* name;
    std::vector<std::string> args; /* after "scale a.pgm" */
    int status;
    std::string err;
    std::string aAfter; /* a.pgm's bytes after the run */
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class Replacing : public ToolTest, public testing::WithParamInterface<ReplaceCase> {};

TEST_P(Replacing, OwnInputsOnlyWithOverwrite) {
    const ReplaceCase& c = GetParam();
    WriteFile("a.pgm", kPicture);
    // The link's target is relative and leads to the a.pgm beside it, so writing to link.pgm would
    // change the input although the names differ.
    ASSERT_EQ(symlink("a.pgm", PathOf("link.pgm").c_str()), 0);
    std::vector<std::string> args{"scale", "a.pgm", "--percent", "50"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult result = Run(args);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(ReadFile("a.pgm"), c.aAfter);
}

// The last case succeeds without --overwrite: its output is a PNG, which does not land on a.pgm,
// so the input keeps its bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Replacing,
    testing::Values(
        ReplaceCase{
            "SameName", {"a.pgm"}, 1, "scanfx: a.pgm: would replace its own input (--overwrite allows it)\n", kPicture},
        ReplaceCase{"ThroughALink",
                    {"link.pgm"},
                    1,
                    "scanfx: link.pgm: would replace its own input (--overwrite allows it)\n",
                    kPicture},
        ReplaceCase{"SameNameOverwritten", {"a.pgm", "--overwrite"}, 0, "", kHalved},
        ReplaceCase{"OwnFolder",
                    {"--output-dir", ".", "--quiet"},
                    1,
                    "scanfx: ./a.pgm: would replace its own input (--overwrite allows it)\n"
                    "scanfx: 1 of 1 files failed\n",
                    kPicture},
        ReplaceCase{"OwnFolderOverwritten", {"--output-dir", ".", "--quiet", "--overwrite"}, 0, "", kHalved},
        ReplaceCase{"OwnFolderOtherFormat", {"--output-dir", ".", "--quiet", "--format", "png"}, 0, "", kPicture}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
