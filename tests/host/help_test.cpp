// SPDX-License-Identifier: MIT
// --help and --version: on standard output, exit status 0, an example and --quiet in
// every help.
#include <gtest/gtest.h>

#include <ctype.h>

#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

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

class Version : public ToolTest {};

TEST_F(Version, IsTheProjectVersion) {
    const ToolResult result = Run({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "scanfx " SCANFX_VERSION "\n");
}

} // namespace
