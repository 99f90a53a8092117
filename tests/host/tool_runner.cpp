// SPDX-License-Identifier: MIT
/* Running the scanfx binary with posix_spawn in a temporary directory. */
#include "tool_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

// Starts a command as a child process inside a per-test temporary tree and gathers its exit
// status, output and peak memory. SetUp creates the root with a work directory below it, and
// TearDown deletes both. Run and RunWithFileSizeLimit only build the word list; Spawn does the
// redirection, launch and wait, then reads the captures back. Captures sit in the root beside the
// work directory, so List does not see them.
extern char** environ;

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) bytes.push_back(static_cast<char>(v));
    return bytes;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    // The unsigned type keeps bytes from 0x80 up from becoming negative table indexes; bytes 0x50
    // 0x35 give "50 35".
    for (unsigned char c : bytes) {
        if (!text.empty()) text.push_back(' ');
        text.push_back(kDigits[c >> 4]);
        text.push_back(kDigits[c & 15]);
    }
    return text;
}

void ToolTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scanfx_host_test.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards. On
    // failure the assertion returns before root_ is set, and TearDown then removes nothing.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directory(Work());
}

void ToolTest::TearDown() {
    if (!root_.empty()) std::filesystem::remove_all(root_);
}

void ToolTest::WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream file(PathOf(name), std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << name;
}

std::string ToolTest::ReadFile(const std::string& name) const {
    std::ifstream file(PathOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool ToolTest::Exists(const std::string& name) const { return std::filesystem::exists(PathOf(name)); }

std::vector<std::string> ToolTest::List() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Work())) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so sorting is what lets tests compare the whole
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

ToolResult ToolTest::Run(const std::vector<std::string>& args, const std::string& stdinPath,
                         const std::string& stdoutPath) {
    std::vector<std::string> words{SCANFX_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    return Spawn(words, stdinPath, stdoutPath);
}

// The word "sh" becomes $0, so "$@" starts at the tool. A limit of 16 KiB becomes ulimit -f 32.
// Because exec replaces the shell, the status and memory use Spawn collects are the tool's own.
ToolResult ToolTest::RunWithFileSizeLimit(const std::vector<std::string>& args, int limitKiB) {
    // ulimit -f counts 512-byte blocks in the POSIX shell.
    std::vector<std::string> words{"/bin/sh", "-c", "ulimit -f " + std::to_string(limitKiB * 2) + " && exec \"$@\"",
                                   "sh", SCANFX_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    return Spawn(words, "", "");
}

ToolResult ToolTest::RunWithOpenFileLimit(const std::vector<std::string>& args, int files) {
    std::vector<std::string> words{"/bin/sh", "-c", "ulimit -n " + std::to_string(files) + " && exec \"$@\"", "sh",
                                   SCANFX_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    return Spawn(words, "", "");
}

ToolResult ToolTest::Spawn(std::vector<std::string> words, const std::string& stdinPath,
                           const std::string& stdoutPath) {
    const std::string outPath = stdoutPath.empty() ? root_ + "/stdout" : stdoutPath;
    const std::string errPath = root_ + "/stderr";
    const std::string inPath = stdinPath.empty() ? "/dev/null" : PathOf(stdinPath);

    std::vector<char*> argv;
    // argv points into the strings of words, which must stay unchanged until posix_spawn returns.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added, so the redirections above are opened before the child
    // changes directory.
    posix_spawn_file_actions_addchdir_np(&actions, Work().c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

    ToolResult result;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << words[0];
        // The result keeps status -1 here, as it does when a signal ends the child.
        return result;
    }
    int waitStatus = 0;
    struct rusage usage {};
    wait4(pid, &waitStatus, 0, &usage);
    if (WIFEXITED(waitStatus)) result.status = WEXITSTATUS(waitStatus);
    result.peakKiB = usage.ru_maxrss;
    // A caller's own stdoutPath is not read back: /dev/full, for one, yields zero bytes without
    // end.
    if (stdoutPath.empty()) result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}
