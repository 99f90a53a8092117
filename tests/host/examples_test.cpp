// SPDX-License-Identifier: MIT
// Every example that a user is shown runs as typed: the README's tour of the tool, in
// one shell in a folder where the main job has run, writing only into a scratch folder,
// and the example lines of every command's help.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli/commands/commands.h"
#include "host/cli/help.h"
#include "tool_runner.h"

namespace {

const std::string kToolFolder = std::filesystem::path(SCANFX_TOOL).parent_path().string();

class Examples : public ToolTest {
  protected:
    /* Runs line with sh in folder (in Work()), the tool first on PATH; its exit status,
       with what it printed in *output. */
    int RunLine(const std::string& folder, const std::string& line, std::string* output) {
        std::filesystem::create_directories(PathOf(folder));
        WriteFile(folder + "/.example.sh", "PATH='" + kToolFolder + "':\"$PATH\"\n" + line + "\n");
        const std::string command = "cd '" + PathOf(folder) + "' && sh .example.sh > .example.log 2>&1";
        const int status = system(command.c_str());
        *output = ReadFile(folder + "/.example.log");
        return status;
    }
};

/* The indented lines of the README after the line that announces them. */
std::vector<std::string> ReadmeExamples() {
    std::ifstream file(SCANFX_SOURCE_DIR "/README.md");
    std::vector<std::string> lines;
    bool inBlock = false;
    for (std::string line; std::getline(file, line);) {
        if (line.find("these run as typed") != std::string::npos) {
            inBlock = true;
            continue;
        }
        if (!inBlock) continue;
        if (line.rfind("    ", 0) == 0) {
            lines.push_back(line.substr(4));
        } else if (!lines.empty()) {
            break;
        }
    }
    return lines;
}

/* The names of the files under folder, recursively, but for the examples' own. */
std::vector<std::string> FilesUnder(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        if (name.rfind(".example.", 0) != 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Examples, OfTheReadmeRunInOrderInAScratchFolder) {
    const std::vector<std::string> lines = ReadmeExamples();
    ASSERT_GT(lines.size(), 3u);
    std::string output;
    // What the main job leaves: the demonstration's images and colour folder.
    ASSERT_EQ(RunLine("clone", "scanfx demo --output-dir out", &output), 0) << output;
    const std::vector<std::string> checkout = FilesUnder(PathOf("clone"));
    // Typed into one shell, each line shown as it runs, up to the first that fails;
    // the scratch folder is made under the test's own.
    std::filesystem::create_directories(PathOf("tmp"));
    std::string tour = "set -ex\nTMPDIR='" + PathOf("tmp") + "'; export TMPDIR\n";
    for (const std::string& line : lines) tour += line + "\n";
    EXPECT_EQ(RunLine("clone", tour, &output), 0) << output;
    EXPECT_EQ(FilesUnder(PathOf("clone")), checkout);
    const std::vector<std::string> scratch = FilesUnder(PathOf("tmp"));
    ASSERT_FALSE(scratch.empty());
    EXPECT_NE(std::find(scratch.begin(), scratch.end(), scratch[0] + "/book.pdf"), scratch.end()) << output;
}

TEST_F(Examples, OfEveryCommandsHelpRun) {
    std::istringstream help(ToolHelp().substr(ToolHelp().find("\nExample:\n") + 10));
    for (std::string line; std::getline(help, line);) {
        std::string output;
        EXPECT_EQ(RunLine("tool", line.substr(2), &output), 0) << line << "\n" << output;
    }
    for (size_t i = 0; i < kCommandCount; ++i) {
        const CommandDef& command = *kCommands[i];
        std::istringstream example(command.example);
        for (std::string line; std::getline(example, line);) {
            std::string output;
            EXPECT_EQ(RunLine(command.name, line, &output), 0) << command.name << ": " << line << "\n" << output;
        }
    }
}

} // namespace
