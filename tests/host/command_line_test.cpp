// The command line from the commands' tables: help by either spelling, choices in any
// letter case with the valid names on error, compressions a format has not, and the
// manual page and bash completion made from the same tables.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/cli/commands/commands.h"
#include "host/cli/help.h"
#include "tool_runner.h"

namespace {

// Checks the command line from two sides. Most tests run the built tool through ToolTest and
// compare its status, its messages and the files left in the working directory. The others take
// the manual page and the completion script as text made in this process, write them to files and
// let groff and bash judge them. In the runs here status 2 stands for a command line that is
// refused as such, and status 1 for a file that fails during the work.
class CommandLine : public ToolTest {};

TEST_F(CommandLine, HelpIsTheSameByEverySpelling) {
    EXPECT_EQ(Run({"help", "scale"}).out, Run({"scale", "--help"}).out);
    EXPECT_EQ(Run({"help"}).out, Run({"--help"}).out);
    EXPECT_EQ(Run({"-V"}).out, Run({"--version"}).out);
    const ToolResult unknown = Run({"help", "rotate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "scanfx help: no command 'rotate' (see 'scanfx help --help')\n");
}

struct ChoiceCase {
    const char* name;
    // These follow "scale in.pgm", so an output file, where a case has one, comes first.
    std::vector<std::string> args;
    int status;
    std::string err; /* empty: none */
    const char* written; /* the file expected, or null */
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class Choices : public ToolTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(Choices, AreTakenInAnyCaseOrListed) {
    const ChoiceCase& c = GetParam();
    WriteFile("in.pgm", "P5 2 2 255\n" + std::string(4, '\x40'));
    // The input operand is fixed, which lets a case choose between an output operand and
    // --output-dir.
    std::vector<std::string> args{"scale", "in.pgm"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult result = Run(args);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.err, c.err);
    if (c.written != nullptr) {
        EXPECT_TRUE(Exists(c.written));
    }
    // A refused command must leave the input as the sole entry, with neither an output nor a
    // temporary file beside it.
    if (c.status != 0) {
        EXPECT_EQ(List(), std::vector<std::string>{"in.pgm"});
    }
}

// The name out.img tells no format, so --format decides there, while out.pgm and out.png give the
// format by their endings. In the last case -j and --jobs count as one option, and the message
// uses the long spelling for both.
INSTANTIATE_TEST_SUITE_P(
    Values, Choices,
    testing::Values(
        ChoiceCase{"FormatInCapitals", {"out.img", "--percent", "50", "--format", "PNG"}, 0, "", "out.img"},
        ChoiceCase{"CompressMixedCase", {"out.tif", "--percent", "50", "--compress", "Deflate"}, 0, "", "out.tif"},
        ChoiceCase{"UnknownFormat",
                   {"out.img", "--percent", "50", "--format", "gif"},
                   2,
                   "scanfx scale: --format must be pnm, tiff, png, jpeg or pdf, not 'gif' (see 'scanfx scale --help')\n",
                   nullptr},
        ChoiceCase{"CompressForPnm",
                   {"out.pgm", "--percent", "50", "--compress", "lzw"},
                   2,
                   "scanfx scale: --compress is for TIFF, PNG and PDF; PNM is never compressed (see 'scanfx "
                   "scale --help')\n",
                   nullptr},
        ChoiceCase{"LzwForPng",
                   {"out.png", "--percent", "50", "--compress", "lzw"},
                   2,
                   "scanfx scale: PNG is always deflated: --compress none or deflate, not lzw (see 'scanfx scale "
                   "--help')\n",
                   nullptr},
        ChoiceCase{"FaxForPng",
                   {"out.png", "--percent", "50", "--compress", "g4"},
                   2,
                   "scanfx scale: PNG is always deflated: --compress none or deflate, not g4 (see 'scanfx scale "
                   "--help')\n",
                   nullptr},
        ChoiceCase{"ShortFormGivenTwice",
                   {"--output-dir", ".", "--percent", "50", "-j", "2", "--jobs", "3"},
                   2,
                   "scanfx scale: --jobs is given twice (see 'scanfx scale --help')\n",
                   nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// The refusal is worded as in the CompressForPnm case, but comes with status 1 instead of 2,
// because it is met while a file is worked on.
TEST_F(CommandLine, ACompressionABatchFileCannotTakeFailsThatFile) {
    WriteFile("a.pgm", "P5 2 2 255\n" + std::string(4, '\x40'));
    WriteFile("b.pgm", "P5 2 2 255\n" + std::string(4, '\x40'));
    ASSERT_EQ(mkdir(PathOf("out").c_str(), 0755), 0);
    const ToolResult result =
        Run({"scale", "a.pgm", "b.pgm", "--output-dir", "out", "--percent", "50", "--compress", "none"});
    // Without --format each output keeps its input's format, known only once read.
    EXPECT_EQ(result.status, 1);
    // Just the message for a.pgm is looked for; what else the run prints is left open.
    EXPECT_NE(result.err.find("out/a.pgm: --compress is for TIFF, PNG and PDF; PNM is never compressed"),
              std::string::npos)
        << result.err;
}

TEST_F(CommandLine, TheManualHasEveryCommandAndRendersCleanly) {
    const std::string page = ManualPage();
    for (size_t i = 0; i < kCommandCount; ++i) {
        // The line breaks on both sides make the whole heading match, so a command whose name
        // merely begins with this one does not count.
        EXPECT_NE(page.find(std::string("\n.SS ") + kCommands[i]->name + "\n"), std::string::npos)
            << kCommands[i]->name;
    }
    // The headings are checked before this point, so a machine without groff still tests them and
    // skips the rendering alone.
    if (access("/usr/bin/groff", X_OK) != 0) GTEST_SKIP() << "no groff to render the page";
    WriteFile("scanfx.1", page);
    // -z drops the rendered page and -ww turns on all warnings, which go to standard error and so
    // into the file that must stay empty.
    const std::string command = "groff -man -Tutf8 -ww -z '" + PathOf("scanfx.1") + "' 2>'" + PathOf("warnings") + "'";
    EXPECT_EQ(system(command.c_str()), 0);
    EXPECT_EQ(ReadFile("warnings"), "");
}

struct CompletionCase {
    const char* name;
    std::vector<std::string> words; /* the last is the word being completed */
    std::string replies;
};

void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }

class Completion : public ToolTest, public testing::WithParamInterface<CompletionCase> {};

// Does by script what bash does on Tab: it sets COMP_WORDS and COMP_CWORD, calls _scanfx and
// prints COMPREPLY on one line. The order of the replies therefore matters too.
TEST_P(Completion, OffersWhatTheTablesHold) {
    const CompletionCase& c = GetParam();
    WriteFile("scanfx.bash", BashCompletion());
    std::string words;
    // The quotes keep an empty last word as an element of its own; without them the Choices case
    // would complete --compress itself.
    for (const std::string& word : c.words) words += " '" + word + "'";
    // Word 0 is scanfx, so the number of the case's words is the index of the last: {"scale",
    // "--pe"} gives 2, which is "--pe".
    WriteFile("complete.sh", "source ./scanfx.bash\nCOMP_WORDS=(scanfx" + words + ")\nCOMP_CWORD=" +
                                 std::to_string(c.words.size()) + "\n_scanfx\necho \"${COMPREPLY[*]}\"\n");
    // The script sources a relative path, hence the cd. Its status is that of the final echo, so
    // an error inside _scanfx shows in the replies rather than here.
    const std::string command = "cd '" + Work() + "' && bash complete.sh > replies";
    ASSERT_EQ(system(command.c_str()), 0);
    EXPECT_EQ(ReadFile("replies"), c.replies + "\n");
}

// An empty last word lists every choice, and a begun one filters them: "1" keeps depths 1 and 16
// but not 8, 24 or 48.
INSTANTIATE_TEST_SUITE_P(
    Words, Completion,
    testing::Values(CompletionCase{"Commands", {"c"}, "convert chart"},
                    CompletionCase{"Options", {"scale", "--pe"}, "--percent"},
                    CompletionCase{"FolderOption", {"scale", "--output-d"}, "--output-dir"},
                    CompletionCase{"Choices", {"scale", "--compress", ""}, "none lzw deflate g3 g4 jpeg"},
                    CompletionCase{"Depths", {"chart", "out.ppm", "--depth", "1"}, "1 16"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
