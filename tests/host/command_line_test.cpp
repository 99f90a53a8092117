// SPDX-License-Identifier: MIT
// The command line from the commands' tables: help by either spelling, choices in any
// letter case with the valid names on error, compressions a format has not, --quiet
// everywhere and progress only on a terminal that can show it, and the manual page
// and bash completion made from the same tables.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/cli/commands/commands.h"
#include "host/cli/help.h"
#include "host/core/text.h"
#include "tool_runner.h"

namespace {

// Checks the command line from outside, by running the tool and comparing its status, output and
// files, and from inside, by calling ManualPage, BashCompletion and ParseArguments directly. Four
// parameterized suites work through tables of cases: option choices, --quiet, progress on a
// pseudo-terminal, and completion run in a real bash. The manual and quiet tests walk kCommands,
// so a command added to that table is covered by them without a change here.
class CommandLine : public ToolTest {};

TEST_F(CommandLine, HelpIsTheSameByEverySpelling) {
    EXPECT_EQ(Run({"help", "scale"}).out, Run({"scale", "--help"}).out);
    EXPECT_EQ(Run({"help"}).out, Run({"--help"}).out);
    EXPECT_EQ(Run({"-V"}).out, Run({"--version"}).out);
    const ToolResult unknown = Run({"help", "rotate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "scanfx help: no command 'rotate' (see 'scanfx help --help')\n");
}

// args follow "scale in.pgm" on the command line. err is compared in full, so an empty one demands
// silence.
struct ChoiceCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;     /* empty: none */
    const char* written; /* the file expected, or null */
};

// GoogleTest finds PrintTo by the argument's type and uses it to describe the parameter; without
// it a struct like this would be printed as raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class Choices : public ToolTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(Choices, AreTakenInAnyCaseOrListed) {
    const ChoiceCase& c = GetParam();
    // A complete 2 x 2 grey image: the header, one space, then four one-byte samples.
    WriteFile("in.pgm", "P5 2 2 255\n" + std::string(4, '\x40'));
    std::vector<std::string> args{"scale", "in.pgm"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult result = Run(args);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.err, c.err);
    if (c.written != nullptr) {
        EXPECT_TRUE(Exists(c.written));
    }
    // A refused run must leave the folder as it was, with neither an output file nor a leftover
    // temporary one.
    if (c.status != 0) {
        EXPECT_EQ(List(), std::vector<std::string>{"in.pgm"});
    }
}

// In FormatInCapitals the name out.img ends in none of the known formats, so the choice has to
// come from --format. ShortFormGivenTwice mixes -j and --jobs to show that both spellings count as
// one option, reported under its long name.
INSTANTIATE_TEST_SUITE_P(
    Values, Choices,
    testing::Values(
        ChoiceCase{"FormatInCapitals", {"out.img", "--percent", "50", "--format", "PNG"}, 0, "", "out.img"},
        ChoiceCase{"CompressMixedCase", {"out.tif", "--percent", "50", "--compress", "Deflate"}, 0, "", "out.tif"},
        ChoiceCase{
            "UnknownFormat",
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

TEST_F(CommandLine, ACompressionABatchFileCannotTakeFailsThatFile) {
    WriteFile("a.pgm", "P5 2 2 255\n" + std::string(4, '\x40'));
    WriteFile("b.pgm", "P5 2 2 255\n" + std::string(4, '\x40'));
    ASSERT_EQ(mkdir(PathOf("out").c_str(), 0755), 0);
    // Even "none" is refused, since PNM does not take the option at all. The wording is that of
    // the CompressForPnm case, but here the status is 1 and the output's name stands in front,
    // because the failure belongs to one file and not to the command line.
    const ToolResult result =
        Run({"scale", "a.pgm", "b.pgm", "--output-dir", "out", "--percent", "50", "--compress", "none"});
    // Without --format each output keeps its input's format, known only once read.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("out/a.pgm: --compress is for TIFF, PNG and PDF; PNM is never compressed"),
              std::string::npos)
        << result.err;
}

TEST_F(CommandLine, TheManualHasEveryCommandAndRendersCleanly) {
    const std::string page = ManualPage();
    for (size_t i = 0; i < kCommandCount; ++i) {
        // The line breaks on both sides make the name match a whole heading line, so a command
        // whose name merely begins with this one can't stand in for it.
        EXPECT_NE(page.find(std::string("\n.SS ") + kCommands[i]->name + "\n"), std::string::npos)
            << kCommands[i]->name;
    }
    // The sections a manual page has, in their order, after the commands.
    size_t at = page.find("\n.SH COMMANDS\n");
    for (const char* section : {"ENVIRONMENT", "FILES", "EXIT STATUS", "SEE ALSO"}) {
        const size_t next = page.find(std::string("\n.SH ") + section + "\n");
        EXPECT_TRUE(next != std::string::npos && next > at) << section;
        at = next;
    }
    for (const char* variable : {"TMPDIR", "SANE_CONFIG_DIR", "TERM"}) {
        EXPECT_NE(page.find(std::string(".B ") + variable + "\n"), std::string::npos) << variable;
    }
    // GTEST_SKIP returns from the test, so it comes after the text checks, which need no groff.
    if (access("/usr/bin/groff", X_OK) != 0) GTEST_SKIP() << "no groff to render the page";
    WriteFile("scanfx.1", page);
    // -ww turns on all of groff's warnings and -z drops the rendered page. What is left is
    // standard error, which has to be empty.
    const std::string command = "groff -man -Tutf8 -ww -z '" + PathOf("scanfx.1") + "' 2>'" + PathOf("warnings") + "'";
    EXPECT_EQ(system(command.c_str()), 0);
    EXPECT_EQ(ReadFile("warnings"), "");
}

TEST_F(CommandLine, EveryCommandTakesQuiet) {
    for (size_t i = 0; i < kCommandCount; ++i) {
        // --quiet stands before and after the operand and is given twice. Both are accepted,
        // unlike a repeated --jobs, and "x" must remain the only operand.
        const ParsedArguments parsed = ParseArguments(*kCommands[i], {"--quiet", "x", "--quiet"});
        EXPECT_TRUE(parsed.quiet) << kCommands[i]->name;
        EXPECT_EQ(parsed.operands, std::vector<std::string>{"x"}) << kCommands[i]->name;
    }
}

// args is the whole command line here, starting with the command or with an option in front of it.
struct QuietCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class Quiet : public ToolTest, public testing::WithParamInterface<QuietCase> {};

TEST_P(Quiet, IsTakenInEveryForm) {
    const QuietCase& c = GetParam();
    WriteFile("a.pgm", "P5 2 2 255\n" + std::string(4, '\x40'));
    WriteFile("b.pgm", "P5 2 2 255\n" + std::string(4, '\x80'));
    const ToolResult result = Run(c.args);
    // Only the status and standard error are compared. info, chart and help may still write their
    // results to standard output, which these cases leave open.
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Quiet,
    testing::Values(
        QuietCase{"Scale", {"scale", "a.pgm", "c.pgm", "--percent", "50", "--quiet"}, 0, ""},
        QuietCase{"Batch", {"scale", "a.pgm", "b.pgm", "--output-dir", "out", "--width", "1", "--quiet"}, 0, ""},
        QuietCase{"Join", {"scale", "a.pgm", "b.pgm", "--join", "ab.tif", "--percent", "50", "--quiet"}, 0, ""},
        QuietCase{"Info", {"info", "--quiet", "a.pgm"}, 0, ""},
        QuietCase{"InfoJson", {"info", "--json", "a.pgm", "--quiet"}, 0, ""},
        QuietCase{"Chart", {"chart", "chart.pgm", "--depth", "8", "--quiet"}, 0, ""},
        QuietCase{"Help", {"help", "scale", "--quiet"}, 0, ""},
        QuietCase{"BeforeTheCommand", {"--quiet", "info", "a.pgm"}, 0, ""},
        QuietCase{"BeforeTheVersion", {"--quiet", "--version"}, 0, ""},
        QuietCase{"WithAValue",
                  {"info", "a.pgm", "--quiet=yes"},
                  2,
                  "scanfx info: --quiet takes no value (see 'scanfx info --help')\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// term and quiet are the input of a case, progress the outcome expected from them.
struct TerminalCase {
    const char* name;
    const char* term; /* null: TERM unset */
    bool quiet;
    bool progress; /* a progress line is drawn */
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class Terminal : public ToolTest, public testing::WithParamInterface<TerminalCase> {
  protected:
    /* Runs the tool in Work() with standard error on a pseudo-terminal and TERM as
       given; what it wrote there. */
    std::string StandardErrorOnTerminal(const std::vector<std::string>& args, const char* term) {
        int master = -1;
        int slave = -1;
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, slave, 2);
        posix_spawn_file_actions_addclose(&actions, master);
        const std::string folder = Work();
        // $1 is the folder; after the shift, "$@" is the tool and its arguments. They arrive as
        // separate words and not as script text, so spaces and quotes in them need no escaping.
        // exec puts the tool in the shell's place, so the pid waited for below is the tool's.
        std::string script = "cd \"$1\" && shift && exec \"$@\"";
        std::vector<std::string> words{"/bin/sh", "-c", script, "sh", folder, SCANFX_TOOL};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into the strings of words, so words must not be changed or grown between
        // here and the spawn.
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        // A named variable because environment keeps a pointer into it, which has to stay valid
        // until the tool is started.
        std::string termEntry = std::string("TERM=") + (term != nullptr ? term : "");
        // The environment is built from nothing, so the TERM of the terminal that runs the tests
        // can't reach the tool. In the Unset case it holds PATH alone.
        std::vector<char*> environment{const_cast<char*>("PATH=/usr/bin:/bin")};
        if (term != nullptr) environment.push_back(termEntry.data());
        environment.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environment.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its copy of the slave end. While that is open the terminal
        // counts as in use, and the read loop below would wait forever after the tool has ended.
        close(slave);
        std::string written;
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(master, buffer, sizeof(buffer));
            if (got <= 0) break; // EIO once the tool has closed the terminal
            written.append(buffer, static_cast<size_t>(got));
        }
        close(master);
        int status = 0;
        // Waiting comes after reading: a tool that fills the terminal's buffer would block on its
        // write, and a parent already waiting for its exit would never empty it.
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << written;
        return written;
    }
};

TEST_P(Terminal, ShowsProgressOnlyWhereItCanBeDrawn) {
    const TerminalCase& c = GetParam();
    WriteFile("a.pgm", "P5 2 2 255\n" + std::string(4, '\x40'));
    WriteFile("b.pgm", "P5 2 2 255\n" + std::string(4, '\x80'));
    std::vector<std::string> args{"scale", "a.pgm", "b.pgm", "--output-dir", "out", "--width", "1", "-j", "1"};
    if (c.quiet) args.push_back("--quiet");
    const std::string written = StandardErrorOnTerminal(args, c.term);
    if (c.progress) {
        // The sequence returns to the start of the line and erases it, so each progress line
        // replaces the last. The count has to reach 2 of 2; what follows the comma is left open.
        EXPECT_NE(written.find("\r\033[Kscanfx: 2 of 2 files, "), std::string::npos) << written;
    } else {
        // Where no progress is due, not even a control sequence may appear.
        EXPECT_EQ(written, "");
    }
    EXPECT_TRUE(Exists("out/a.pgm") && Exists("out/b.pgm"));
}

INSTANTIATE_TEST_SUITE_P(Terms, Terminal,
                         testing::Values(TerminalCase{"Xterm", "xterm", false, true},
                                         TerminalCase{"XtermQuiet", "xterm", true, false},
                                         TerminalCase{"Dumb", "dumb", false, false},
                                         TerminalCase{"Unset", nullptr, false, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// words leaves out the tool's own name; replies is the list of offers joined by single spaces, in
// the order they are made.
struct CompletionCase {
    const char* name;
    std::vector<std::string> words; /* the last is the word being completed */
    std::string replies;
};

void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }

class Completion : public ToolTest, public testing::WithParamInterface<CompletionCase> {};

TEST_P(Completion, OffersWhatTheTablesHold) {
    const CompletionCase& c = GetParam();
    WriteFile("scanfx.bash", BashCompletion());
    std::string words;
    // The quotes keep an empty word as an element of its own. The Choices case needs that: it
    // completes "" after --compress, and without quotes the word would vanish.
    for (const std::string& word : c.words) words += " '" + word + "'";
    // Does by hand what bash does on a Tab: fills COMP_WORDS and COMP_CWORD, calls the function
    // and prints its replies. scanfx takes index 0, so the last word's index equals the number of
    // words: for "scale", "--pe" it is 2.
    WriteFile("complete.sh", "source ./scanfx.bash\nCOMP_WORDS=(scanfx" + words + ")\nCOMP_CWORD=" +
                                 std::to_string(c.words.size()) + "\n_scanfx\necho \"${COMPREPLY[*]}\"\n");
    const std::string command = "cd '" + Work() + "' && bash complete.sh > replies";
    ASSERT_EQ(system(command.c_str()), 0);
    EXPECT_EQ(ReadFile("replies"), c.replies + "\n");
}

// In the Depths case the "1" typed so far leaves 1 and 16 as offers. An option's values are
// offered only right after it, while a word that begins with dashes is completed from the
// command's options.
INSTANTIATE_TEST_SUITE_P(Words, Completion,
                         testing::Values(CompletionCase{"Commands", {"c"}, "convert chart"},
                                         CompletionCase{"Options", {"scale", "--pe"}, "--percent"},
                                         CompletionCase{"FolderOption", {"scale", "--output-di"}, "--output-dir"},
                                         CompletionCase{
                                             "Choices", {"scale", "--compress", ""}, "none lzw deflate g3 g4 jpeg"},
                                         CompletionCase{"Depths", {"chart", "out.ppm", "--depth", "1"}, "1 16"},
                                         CompletionCase{"QuietEverywhere", {"devices", "--q"}, "--quiet"}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
