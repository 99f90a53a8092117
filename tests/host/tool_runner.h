// SPDX-License-Identifier: MIT
/* Running the scanfx binary from tests: a fresh working directory per test, files
   written into it, and the tool's exit status, standard output and standard error. */
#ifndef SCANFX_TESTS_HOST_TOOL_RUNNER_H
#define SCANFX_TESTS_HOST_TOOL_RUNNER_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

/* What a run of the tool did. status is the exit status, or -1 if it did not exit. */
struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
    long peakKiB = 0; /* the run's largest resident size */
};

/* The largest resident size of a run of the tool; 0 under a sanitizer, whose shadow
   memory has nothing to do with the tool's. The kernel folds the spawning process's
   own high-water mark into it (the child's exec leaves the address space it shared),
   so it is the tool's when each test runs in a process of its own, as ctest runs
   them, and not in one run of a whole test program. */
inline long PeakKiB(const ToolResult& result) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)result;
    return 0;
#else
    return result.peakKiB;
#endif
}

/* Bytes as a string, for binary fixtures: Bytes({0x50, 0x35}). */
std::string Bytes(std::initializer_list<int> values);

/* Two hex digits per byte, for readable comparisons of binary files. */
std::string Hex(const std::string& bytes);

/* A test with its own temporary directory: Work() is the tool's working directory,
   in which fixtures are written; standard output and error are captured outside it,
   so that its listing shows only what the test and the tool made. */
class ToolTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    /* Runs the tool in Work() with args; standard input is the file stdinPath (in
       Work(), or absolute), or empty; standard output goes to stdoutPath when given
       ("/dev/full" to make writes fail), else it is captured in the result. */
    ToolResult Run(const std::vector<std::string>& args, const std::string& stdinPath = "",
                   const std::string& stdoutPath = "");

    /* Runs the tool as Run does, with files it writes limited to limitKiB KiB (by the
       shell's ulimit -f), so that a write past that fails as on a full disk. */
    ToolResult RunWithFileSizeLimit(const std::vector<std::string>& args, int limitKiB);
    /* Runs the tool as Run does, able to open at most `files` files (ulimit -n). */
    ToolResult RunWithOpenFileLimit(const std::vector<std::string>& args, int files);

    std::string Work() const { return root_ + "/work"; }
    std::string PathOf(const std::string& name) const { return name[0] == '/' ? name : Work() + "/" + name; }
    void WriteFile(const std::string& name, const std::string& bytes) const;
    std::string ReadFile(const std::string& name) const;
    bool Exists(const std::string& name) const;
    /* The names in Work(), sorted, hidden ones included. */
    std::vector<std::string> List() const;

  private:
    ToolResult Spawn(std::vector<std::string> words, const std::string& stdinPath, const std::string& stdoutPath);

    std::string root_;
};

#endif
