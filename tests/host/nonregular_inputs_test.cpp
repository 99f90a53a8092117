// SPDX-License-Identifier: MIT
// Inputs that are not regular files: a named pipe, a socket, a device or a folder is
// refused for that file at once, without waiting for a writer, and a batch goes on
// with the others. (Standard input reading a pipe is a case of hostile_inputs_test.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image_files.h"
#include "tool_runner.h"

namespace {

// Runs the tool on a folder holding one good image beside a named pipe, a link to a device, a
// socket and a directory, and checks the exact refusals and what is left on disk. The fixture
// makes these inputs before each test, and the tests start the tool through RunWatched, whose
// second thread frees a run stuck on the pipe. One test gives all five inputs to a batch; the
// parameterised one gives a bad input to a single command.
const Picture kGrey8{4, 2, 8, {10, 20, 30, 40, 50, 60, 70, 81}};
// Each pixel is the mean of a 2 x 2 block: (10 + 20 + 50 + 60) / 4 = 35, and (30 + 40 + 70 + 81) /
// 4 = 55.25, stored as 55.
const Picture kGrey8Halved{2, 1, 8, {35, 55}};

// Sorting makes the comparison independent of the order in which the messages were written.
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

class NonRegularInputs : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        WriteFile("a.pgm", PnmOf(kGrey8));
        ASSERT_EQ(mkfifo(PathOf("fifo.pgm").c_str(), 0600), 0);
        // The tool is given a link, yet the refusal expected names a character device: the kind is
        // judged by the link's target.
        std::filesystem::create_symlink("/dev/zero", PathOf("zero.pgm"));
        std::filesystem::create_directory(PathOf("folder.pgm"));
        // A listening socket, which no open() can read.
        socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(socket_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = PathOf("socket.pgm");
        // sun_path is a fixed array. The strict comparison leaves room for the terminating zero,
        // which the copy below includes.
        ASSERT_LT(path.size(), sizeof(address.sun_path));
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(listen(socket_, 1), 0);
    }
    void TearDown() override {
        // The descriptor is still -1 if SetUp stopped before making the socket, as TearDown runs
        // even then.
        if (socket_ >= 0) close(socket_);
        ToolTest::TearDown();
    }

    /* Runs the tool as Run does, with a watchdog that, should the tool still wait on
       the named pipe after ten seconds, opens and closes its writing end so that the
       run ends and the test fails rather than hangs. */
    ToolResult RunWatched(const std::vector<std::string>& args) {
        std::atomic<bool> finished{false};
        std::atomic<bool> rescued{false};
        std::thread watchdog([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!finished.load() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // The loop also ends when the run finishes, and then the pipe is left alone.
            if (finished.load()) return;
            rescued.store(true);
            // With O_NONBLOCK this open fails at once when nobody is reading, so the watchdog
            // cannot hang itself. When the tool is waiting, it succeeds, and the close gives the
            // tool an end of file.
            const int fd = open(PathOf("fifo.pgm").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        });
        const ToolResult result = Run(args);
        // Must precede the join, or the watchdog would sit out its ten seconds; it notices within
        // about 20 milliseconds. The join keeps the flags alive for as long as the thread uses
        // them.
        finished.store(true);
        watchdog.join();
        EXPECT_FALSE(rescued.load()) << "the tool waited on the named pipe";
        return result;
    }

    int socket_ = -1;
};

TEST_F(NonRegularInputs, ABatchRefusesEachAndWritesTheRest) {
    // The pipe comes first and there is a single job, so waiting on it would hold up the good file
    // behind it.
    const ToolResult result = RunWatched({"scale", "fifo.pgm", "a.pgm", "socket.pgm", "zero.pgm", "folder.pgm",
                                          "--output-dir", "out", "--percent", "50", "-j", "1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(SortedLines(result.err), (std::vector<std::string>{
                                           "scanfx: 4 of 5 files failed",
                                           "scanfx: fifo.pgm: is a named pipe, not a regular file",
                                           "scanfx: folder.pgm: is a directory",
                                           "scanfx: socket.pgm: is a socket, not a regular file",
                                           "scanfx: zero.pgm: is a character device, not a regular file",
                                       }))
        << result.err;
    EXPECT_EQ(PictureInFile(PathOf("out/a.pgm")), kGrey8Halved);
    // The output folder must hold the one good result and no empty or partial file for the four
    // refused inputs.
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(PathOf("out"))) {
        written.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(written, (std::vector<std::string>{"a.pgm"}));
}

struct SingleCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

// GoogleTest calls this to show the parameter in its messages.
void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.name; }

class NonRegularInput : public NonRegularInputs, public testing::WithParamInterface<SingleCase> {};

TEST_P(NonRegularInput, IsRefusedAtOnce) {
    const SingleCase& c = GetParam();
    const ToolResult result = RunWatched(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message + "\n");
    // Exactly the files SetUp made: no output is left, not even in the joined case, where the
    // first page is a good image and only the second is refused.
    EXPECT_EQ(List(), (std::vector<std::string>{"a.pgm", "fifo.pgm", "folder.pgm", "socket.pgm", "zero.pgm"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NonRegularInput,
    testing::Values(SingleCase{"Scale",
                               {"scale", "fifo.pgm", "out.pgm", "--percent", "50"},
                               "scanfx: fifo.pgm: is a named pipe, not a regular file"},
                    SingleCase{"Info", {"info", "fifo.pgm"}, "scanfx: fifo.pgm: is a named pipe, not a regular file"},
                    SingleCase{"JoinedPages",
                               {"scale", "a.pgm", "zero.pgm", "--join", "out.tif", "--percent", "50"},
                               "scanfx: zero.pgm: is a character device, not a regular file"}),
    [](const testing::TestParamInfo<SingleCase>& param) { return std::string(param.param.name); });

} // namespace
