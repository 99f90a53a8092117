// SPDX-License-Identifier: MIT
// --help and --version: on standard output, exit status 0, an example and --quiet in
// every help.
#include <gtest/gtest.h>

#include <ctype.h>

#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

// Runs the tool with different ways of asking for help, and once with --version, and checks the
// exit status and the text that comes back. Help takes its argument list as the test parameter, so
// covering another subcommand needs only one more entry in the instantiation list.
class Help : public ToolTest, public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(Help, ShowsUsageAndAnExample) {
    const ToolResult result = Run(GetParam());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind("Usage: scanfx", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("Example:\n  scanfx "), std::string::npos) << result.out;
    // Every command takes --quiet, and every help says so.
    EXPECT_NE(result.out.find("\n  --quiet  "), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Help,
    testing::Values(std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                    std::vector<std::string>{"scale", "--help"}, std::vector<std::string>{"info", "-h"},
                    std::vector<std::string>{"chart", "--help"}, std::vector<std::string>{"demo", "--help"},
                    std::vector<std::string>{"profiles", "--help"}, std::vector<std::string>{"convert", "-h"},
                    std::vector<std::string>{"scan", "--help"}, std::vector<std::string>{"devices", "--help"},
                    std::vector<std::string>{"help", "help"},
                    // Help wins over what else is wrong.
                    std::vector<std::string>{"scale", "--width", "0", "--help"}),
    [](const auto& p) {
        std::string name;
        for (const std::string& word : p.param) {
            for (char c : word) {
                if (isalnum(static_cast<unsigned char>(c))) name += c;
            }
            name += '_';
        }
        return name + std::to_string(p.index);
    });

class FormatsInHelp : public ToolTest {};

// scan's help lists the extensions the formats are written under, as the format rows
// give them, its paragraph wrapped to the help's width; the manual holds them too.
TEST_F(FormatsInHelp, ListTheExtensionsOfEveryFormat) {
    const ToolResult help = Run({"scan", "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    const size_t begin = help.out.find("OUTPUT's format");
    ASSERT_NE(begin, std::string::npos) << help.out;
    std::string flowed = help.out.substr(begin, help.out.find("\n\n", begin) - begin);
    size_t lineStart = 0;
    for (size_t i = 0; i <= flowed.size(); ++i) {
        if (i < flowed.size() && flowed[i] != '\n') continue;
        EXPECT_LE(i - lineStart, 86u) << flowed.substr(lineStart, i - lineStart);
        lineStart = i + 1;
        if (i < flowed.size()) flowed[i] = ' ';
    }
    EXPECT_NE(flowed.find("from its extension (.pbm .pgm .ppm .pnm, .tif .tiff, .png, .jpg .jpeg, .pdf; another is "
                          "refused) unless --format"),
              std::string::npos)
        << help.out;
    const ToolResult manual = Run({"help", "--man"});
    ASSERT_EQ(manual.status, 0) << manual.err;
    EXPECT_NE(manual.out.find("another is refused) unless \\-\\-format"), std::string::npos);
    EXPECT_EQ(manual.out.find("{extensions}"), std::string::npos);
}

class Version : public ToolTest {};

TEST_F(Version, IsTheProjectVersion) {
    const ToolResult result = Run({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "scanfx " SCANFX_VERSION "\n");
}

} // namespace
