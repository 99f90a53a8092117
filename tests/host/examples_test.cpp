// Every example that a user is shown runs as typed: the README's tour of the tool, in a
// folder where the main job has run, and the example lines of every command's help.
#include <gtest/gtest.h>

#include <stdlib.h>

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
        const std::string command =
            "cd '" + PathOf(folder) + "' && sh .example.sh > .example.log 2>&1";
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

TEST_F(Examples, OfTheReadmeRunInOrder) {
    const std::vector<std::string> lines = ReadmeExamples();
    ASSERT_GT(lines.size(), 3u);
    std::string output;
    // What the main job leaves: the demonstration's images and colour folder.
    ASSERT_EQ(RunLine("clone", "scanfx demo --output-dir out", &output), 0) << output;
    for (const std::string& line : lines) {
        if (line.rfind("export PATH=", 0) == 0) continue; // the tool is on PATH already
        EXPECT_EQ(RunLine("clone", line, &output), 0) << line << "\n" << output;
    }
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
