// SPDX-License-Identifier: MIT
// What an output guarantees whatever happens while it is written: its temporary is
// unnamed or removed, its permissions follow the umask or the file it replaces, a batch
// replaces the names in its folder (links included) and refuses the names that are not
// files (and a name in sub-folders stays inside the folder), and a closed pipe is a
// write error rather than death.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/problem.h"
#include "host/formats/output_file.h"
#include "image_files.h"
#include "tool_runner.h"

extern char** environ;

namespace {

/* Long enough for any run of the tool here; only a broken tool ever meets it. */
constexpr unsigned kGuardSeconds = 120;

void IgnoreAlarm(int) {}

/* While alive, a blocking call of the test returns EINTR after kGuardSeconds, so that a
   tool that never answers fails the test instead of hanging it. */
class Guard {
  public:
    Guard() {
        struct sigaction action {};
        action.sa_handler = IgnoreAlarm; // no SA_RESTART: the blocked call returns
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, &previous_);
        alarm(kGuardSeconds);
    }
    ~Guard() {
        alarm(0);
        sigaction(SIGALRM, &previous_, nullptr);
    }

  private:
    struct sigaction previous_ {};
};

/* The test process's SIGPIPE ignored while alive, so that writing to a tool that died
   fails the write instead of killing the test. */
class IgnoredSigpipe {
  public:
    IgnoredSigpipe() {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, &previous_);
    }
    ~IgnoredSigpipe() { sigaction(SIGPIPE, &previous_, nullptr); }

  private:
    struct sigaction previous_ {};
};

class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
    ~ScopedUmask() { umask(previous_); }

  private:
    mode_t previous_;
};

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) return false; // EINTR included: the guard ran out
        done += static_cast<size_t>(wrote);
    }
    return true;
}

mode_t ModeOf(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

std::vector<std::string> ListOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

/* A grey picture of the given size as a P5 file, every sample 0x40. */
std::string GreyPnm(int width, int height) {
    return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
           std::string(static_cast<size_t>(width) * static_cast<size_t>(height), '\x40');
}

/* How a tool started with Start ended. */
struct Ended {
    int status = -1; /* the exit status, -1 if it did not exit */
    int signal = 0;  /* the signal that ended it, 0 if none did */
    std::string err;
};

/* Runs of the tool whose standard input or output is a pipe the test holds, or which
   the test kills. */
class OutputSafety : public ToolTest {
  protected:
    /* Starts the tool in Work() with args; standard input and output are the given
       descriptors, or /dev/null and a file when -1. SIGPIPE is left to its default in
       the tool whatever the test does with it. */
    pid_t Start(const std::vector<std::string>& args, int stdinFd = -1, int stdoutFd = -1) {
        std::vector<std::string> words{SCANFX_TOOL};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdinFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        if (stdoutFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, ErrPath("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        }
        posix_spawn_file_actions_addopen(&actions, 2, ErrPath("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, Work().c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot run " << words[0];
            return -1;
        }
        return pid;
    }

    /* Waits for the tool; one that has not ended within the guard is killed and fails
       the test. */
    Ended Finish(pid_t pid) {
        Ended ended;
        if (pid < 0) return ended;
        int waitStatus = 0;
        bool waited;
        {
            const Guard guard;
            waited = waitpid(pid, &waitStatus, 0) == pid;
        }
        if (!waited) {
            ADD_FAILURE() << "the tool did not end; killed";
            kill(pid, SIGKILL);
            waitpid(pid, &waitStatus, 0);
        }
        if (WIFEXITED(waitStatus)) ended.status = WEXITSTATUS(waitStatus);
        if (WIFSIGNALED(waitStatus)) ended.signal = WTERMSIG(waitStatus);
        ended.err = ReadFile(ErrPath("stderr"));
        return ended;
    }

    /* Outside Work(), so that its listing shows only what the tool made. */
    std::string ErrPath(const std::string& name) const { return Work() + "/../" + name; }
};

// A tool writing to a pipe nobody reads any more ends with one line and status 1, not
// with SIGPIPE.
struct ClosedPipeCase {
    const char* name;
    std::vector<std::string> args;
    std::string line; /* the start of the one line on standard error */
};

void PrintTo(const ClosedPipeCase& c, std::ostream* os) { *os << c.name; }

class ClosedStandardOutput : public OutputSafety, public testing::WithParamInterface<ClosedPipeCase> {};

TEST_P(ClosedStandardOutput, IsAWriteError) {
    const ClosedPipeCase& c = GetParam();
    WriteFile("in.pgm", GreyPnm(64, 64));
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]); // no reader, ever: every write fails at once
    const pid_t pid = Start(c.args, -1, ends[1]);
    close(ends[1]);
    const Ended ended = Finish(pid);
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err.rfind(c.line, 0), 0u) << ended.err;
    EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 1) << ended.err;
    EXPECT_EQ(List(), std::vector<std::string>{"in.pgm"});
}

INSTANTIATE_TEST_SUITE_P(Commands, ClosedStandardOutput,
                         testing::Values(ClosedPipeCase{"ScaleToStandardOutput",
                                                        {"scale", "in.pgm", "-", "--percent", "50"},
                                                        "scanfx: standard output: write error: Broken pipe\n"},
                                         ClosedPipeCase{"ScaleToStandardOutputAsPng",
                                                        {"scale", "in.pgm", "-", "--percent", "50", "--format", "png"},
                                                        "scanfx: standard output: write error: Broken pipe\n"},
                                         ClosedPipeCase{
                                             "Info", {"info", "in.pgm"}, "scanfx: standard output: write error"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(OutputSafety, ANamedPipeWhoseReaderLeavesIsAWriteError) {
    ASSERT_EQ(mkfifo(PathOf("f.pgm").c_str(), 0600), 0);
    const int reader = open(PathOf("f.pgm").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // A writer of the test's own keeps the blocking read below from seeing an end
    // before the tool opens the pipe; it never writes.
    const int keeper = open(PathOf("f.pgm").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keeper, 0);
    fcntl(reader, F_SETFL, 0);
    // The output is far more than the pipe holds, so the tool is still writing when the
    // reader leaves.
    const int capacity = fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    ASSERT_LT(capacity, 1024 * 1024);
    WriteFile("in.pgm", GreyPnm(1024, 1024));
    const pid_t pid = Start({"scale", "in.pgm", "f.pgm", "--percent", "100"});
    char first = 0;
    ssize_t got;
    {
        const Guard guard;
        got = read(reader, &first, 1);
    }
    close(reader);
    const Ended ended = Finish(pid);
    close(keeper);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(first, 'P');
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, "scanfx: f.pgm: write error: Broken pipe\n");
    EXPECT_EQ(List(), (std::vector<std::string>{"f.pgm", "in.pgm"}));
}

// The tool makes its output before it reads its input, so a kill while it reads a
// large input from a pipe comes while the output is open. Whether an old file was
// there or not, the folder then holds the names it held before.
TEST_F(OutputSafety, SigkillWhileTheOutputIsOpenLeavesNoName) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "replacing a file" : "a new file");
        std::filesystem::remove_all(PathOf("out"));
        std::filesystem::create_directory(PathOf("out"));
        if (existing) WriteFile("out/x.pgm", "old");
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        const int capacity = fcntl(ends[1], F_GETPIPE_SZ);
        ASSERT_GT(capacity, 0);
        const pid_t pid = Start({"scale", "-", "out/x.pgm", "--percent", "50"}, ends[0]);
        close(ends[0]);
        // Four pipefuls of an image of eight: once the write is through, the tool has
        // taken at least three of them, and is waiting for the rest.
        const int height = 8 * capacity / 1024;
        const std::string image = GreyPnm(1024, height);
        bool sent;
        {
            const Guard guard;
            const IgnoredSigpipe ignored;
            sent = WriteAll(ends[1], image.substr(0, 4 * static_cast<size_t>(capacity)));
        }
        kill(pid, SIGKILL);
        const Ended ended = Finish(pid);
        close(ends[1]);
        ASSERT_TRUE(sent) << ended.err;
        EXPECT_EQ(ended.signal, SIGKILL) << ended.err;
        EXPECT_EQ(ListOf(PathOf("out")), existing ? std::vector<std::string>{"x.pgm"} : std::vector<std::string>{});
        if (existing) {
            EXPECT_EQ(ReadFile("out/x.pgm"), "old");
        }
    }
}

class BatchOutputs : public OutputSafety {
  protected:
    void SetUp() override {
        OutputSafety::SetUp();
        std::filesystem::create_directory(PathOf("out"));
    }
};

// Under a restrictive umask, every output of a batch at many jobs at once is the
// owner's only. Many tiny files, so that the outputs are made at the same time.
TEST_F(BatchOutputs, TakeTheUmaskAtEveryJobCount) {
    std::vector<std::string> args{"scale"};
    for (int i = 0; i < 400; ++i) {
        const std::string name = "t" + std::to_string(i) + ".pgm";
        WriteFile(name, GreyPnm(1, 1));
        args.push_back(name);
    }
    args.insert(args.end(), {"--output-dir", "out", "--percent", "100", "--quiet", "-j"});
    const ScopedUmask mask(077);
    for (const char* jobs : {"64", "16", "1"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        std::filesystem::remove_all(PathOf("out"));
        std::filesystem::create_directory(PathOf("out"));
        std::vector<std::string> run = args;
        run.push_back(jobs);
        const ToolResult result = Run(run);
        ASSERT_EQ(result.status, 0) << result.err;
        std::vector<std::string> wrong;
        for (const std::string& name : ListOf(PathOf("out"))) {
            const mode_t mode = ModeOf(PathOf("out/" + name));
            if (!S_ISREG(mode) || (mode & 07777) != 0600) wrong.push_back(name);
        }
        EXPECT_EQ(ListOf(PathOf("out")).size(), 400u);
        EXPECT_EQ(wrong, std::vector<std::string>()) << "not regular or not 0600";
    }
}

// A regular file keeps its permissions when replaced; a link replaced by the output is
// not a file replaced, and the output gets a new file's permissions.
TEST_F(BatchOutputs, KeepTheModeOfTheFileTheyReplace) {
    WriteFile("a.pgm", GreyPnm(2, 2));
    WriteFile("b.pgm", GreyPnm(2, 2));
    WriteFile("out/a.pgm", "old");
    ASSERT_EQ(chmod(PathOf("out/a.pgm").c_str(), 0604), 0);
    WriteFile("elsewhere.pgm", "old");
    ASSERT_EQ(chmod(PathOf("elsewhere.pgm").c_str(), 0604), 0);
    std::filesystem::create_symlink("../elsewhere.pgm", PathOf("out/b.pgm"));
    const ScopedUmask mask(027);
    const ToolResult result = Run({"scale", "a.pgm", "b.pgm", "--output-dir", "out", "--percent", "100", "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ModeOf(PathOf("out/a.pgm")), S_IFREG | 0604);
    EXPECT_EQ(ModeOf(PathOf("out/b.pgm")), S_IFREG | 0640);
}

// Links in the folder are replaced as names: one to a file elsewhere, one to another
// output of the batch, one to nothing. The files they point to stay as they were.
TEST_F(BatchOutputs, ReplaceLinksInTheFolderNotTheirFiles) {
    const std::string a = GreyPnm(1, 1), b = GreyPnm(2, 1), c = GreyPnm(3, 1);
    WriteFile("a.pgm", a);
    WriteFile("b.pgm", b);
    WriteFile("c.pgm", c);
    std::filesystem::create_directory(PathOf("other"));
    WriteFile("other/a.pgm", "precious");
    std::filesystem::create_symlink("../other/a.pgm", PathOf("out/a.pgm"));
    std::filesystem::create_symlink("a.pgm", PathOf("out/b.pgm"));
    std::filesystem::create_symlink("../nowhere/c.pgm", PathOf("out/c.pgm"));
    const ToolResult result =
        Run({"scale", "a.pgm", "b.pgm", "c.pgm", "--output-dir", "out", "--percent", "100", "--quiet", "-j", "1"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* name : {"out/a.pgm", "out/b.pgm", "out/c.pgm"}) {
        EXPECT_TRUE(S_ISREG(ModeOf(PathOf(name)))) << name;
    }
    EXPECT_EQ(ReadFile("out/a.pgm"), a);
    EXPECT_EQ(ReadFile("out/b.pgm"), b);
    EXPECT_EQ(ReadFile("out/c.pgm"), c);
    EXPECT_EQ(ReadFile("other/a.pgm"), "precious");
    EXPECT_EQ(ListOf(PathOf("other")), std::vector<std::string>{"a.pgm"});
    EXPECT_FALSE(Exists("nowhere"));
    EXPECT_EQ(ListOf(PathOf("out")), (std::vector<std::string>{"a.pgm", "b.pgm", "c.pgm"}));
}

// A batch whose writes fail leaves the folder as it was.
TEST_F(BatchOutputs, ThatFailLeaveTheFolderAsItWas) {
    WriteFile("big.pgm", GreyPnm(256, 256));
    WriteFile("small.pgm", GreyPnm(1, 1));
    WriteFile("out/big.pgm", "old");
    const ToolResult result = RunWithFileSizeLimit(
        {"scale", "big.pgm", "small.pgm", "--output-dir", "out", "--percent", "100", "--quiet", "-j", "1"}, 16);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("scanfx: out/big.pgm: write error: File too large (nothing written; an existing file "
                              "is kept)\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(ReadFile("out/big.pgm"), "old");
    EXPECT_EQ(ListOf(PathOf("out")), (std::vector<std::string>{"big.pgm", "small.pgm"}));
}

// An output name in the folder that is not a regular file or a link is refused for its
// file alone, and left as it is.
enum class Special { kNamedPipe, kDirectory, kSocket, kDevice };

struct SpecialCase {
    const char* name;
    Special kind;
    const char* message;
};

void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.name; }

class SpecialBatchOutputs : public BatchOutputs, public testing::WithParamInterface<SpecialCase> {
  protected:
    void TearDown() override {
        if (keptOpen_ >= 0) close(keptOpen_);
        BatchOutputs::TearDown();
    }
    /* Makes the special file at path; a pipe is held open for reading and a socket
       listening, so that a tool that opened either would not wait. */
    void Make(Special kind, const std::string& path) {
        switch (kind) {
        case Special::kNamedPipe:
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            keptOpen_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(keptOpen_, 0);
            break;
        case Special::kDirectory: ASSERT_TRUE(std::filesystem::create_directory(path)); break;
        case Special::kSocket: {
            keptOpen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(keptOpen_, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(path.size(), sizeof(address.sun_path));
            memcpy(address.sun_path, path.c_str(), path.size() + 1);
            ASSERT_EQ(bind(keptOpen_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
            ASSERT_EQ(listen(keptOpen_, 1), 0);
            break;
        }
        case Special::kDevice:
            // The null device's numbers; making a device needs the privilege to.
            if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device here";
            break;
        }
    }
    int keptOpen_ = -1;
};

TEST_P(SpecialBatchOutputs, AreRefusedAndTheOthersWritten) {
    const SpecialCase& c = GetParam();
    WriteFile("a.pgm", GreyPnm(1, 1));
    WriteFile("b.pgm", GreyPnm(2, 1));
    Make(c.kind, PathOf("out/a.pgm"));
    if (IsSkipped() || HasFatalFailure()) return;
    const mode_t before = ModeOf(PathOf("out/a.pgm"));
    const ToolResult result = Run({"scale", "a.pgm", "b.pgm", "--output-dir", "out", "--percent", "100"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(std::string("scanfx: out/a.pgm: ") + c.message + "\n"), std::string::npos) << result.err;
    EXPECT_EQ(ReadFile("out/b.pgm"), GreyPnm(2, 1));
    EXPECT_EQ(ModeOf(PathOf("out/a.pgm")), before);
    EXPECT_EQ(ListOf(PathOf("out")), (std::vector<std::string>{"a.pgm", "b.pgm"}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialBatchOutputs,
    testing::Values(SpecialCase{"NamedPipe", Special::kNamedPipe, "is a named pipe, not a regular file"},
                    SpecialCase{"Directory", Special::kDirectory, "is a directory"},
                    SpecialCase{"Socket", Special::kSocket, "is a socket, not a regular file"},
                    SpecialCase{"Device", Special::kDevice, "is a character device, not a regular file"}),
    [](const auto& p) { return std::string(p.param.name); });

// OutputFile itself, through an unnamed file and through the named fallback.
bool HasUnnamedFiles(const std::string& folder) {
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

class OutputTemporaries : public ToolTest, public testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (Unnamed() && !HasUnnamedFiles(Work())) GTEST_SKIP() << "no unnamed files on this file system";
        AllowUnnamedTemporaries(Unnamed());
    }
    void TearDown() override {
        AllowUnnamedTemporaries(true);
        ToolTest::TearDown();
    }
    bool Unnamed() const { return GetParam(); }
    /* The hidden names in folder: the named temporaries. */
    std::vector<std::string> Temporaries(const std::string& folder) const {
        std::vector<std::string> names;
        for (const std::string& name : ListOf(folder)) {
            if (name[0] == '.') names.push_back(name);
        }
        return names;
    }
    /* While a file is written, its temporary: none with a name, or ".NAME.XXXXXX". */
    void ExpectTemporaryWhileWriting(const std::string& folder, const std::string& name) const {
        const std::vector<std::string> temporaries = Temporaries(folder);
        if (Unnamed()) {
            EXPECT_EQ(temporaries, std::vector<std::string>());
        } else {
            ASSERT_EQ(temporaries.size(), 1u);
            EXPECT_EQ(temporaries[0].size(), name.size() + 8) << temporaries[0];
            EXPECT_EQ(temporaries[0].rfind("." + name + ".", 0), 0u) << temporaries[0];
        }
    }
};

TEST_P(OutputTemporaries, ANewFileAppearsWholeOnCommitWithTheUmasksMode) {
    const ScopedUmask mask(027);
    ReadCreationMask();
    {
        OutputFile out(PathOf("out.pgm"));
        out.Write("new bytes");
        ExpectTemporaryWhileWriting(Work(), "out.pgm");
        EXPECT_FALSE(Exists("out.pgm"));
        out.Commit();
    }
    EXPECT_EQ(List(), std::vector<std::string>{"out.pgm"});
    EXPECT_EQ(ReadFile("out.pgm"), "new bytes");
    EXPECT_EQ(ModeOf(PathOf("out.pgm")), S_IFREG | 0640);
}

TEST_P(OutputTemporaries, AReplacedFileKeepsItsModeAndStaysUntilCommit) {
    const ScopedUmask mask(022);
    ReadCreationMask();
    WriteFile("out.pgm", "old");
    ASSERT_EQ(chmod(PathOf("out.pgm").c_str(), 0604), 0);
    {
        OutputFile out(PathOf("out.pgm"), OutputPlace::kFolderEntry);
        out.Write(std::string(3 << 20, 'n')); // more than the buffer: written before Commit
        ExpectTemporaryWhileWriting(Work(), "out.pgm");
        EXPECT_EQ(ReadFile("out.pgm"), "old");
        out.Commit();
    }
    EXPECT_EQ(List(), std::vector<std::string>{"out.pgm"});
    EXPECT_EQ(ReadFile("out.pgm"), std::string(3 << 20, 'n'));
    EXPECT_EQ(ModeOf(PathOf("out.pgm")), S_IFREG | 0604);
}

TEST_P(OutputTemporaries, AreWrittenAndReadAnywhereUntilCommit) {
    std::string expected = "abZZef" + std::string(4, '\0') + "xy";
    {
        OutputFile out(PathOf("out.tif"));
        ASSERT_TRUE(out.Seekable());
        out.WriteAt(0, "abcdef", 6);
        out.WriteAt(10, "xy", 2); // past the end: the gap reads as zeros
        out.WriteAt(2, "ZZ", 2);
        std::string back(16, '?');
        EXPECT_EQ(out.ReadAt(0, &back[0], back.size()), expected.size());
        back.resize(expected.size());
        EXPECT_EQ(back, expected);
        ExpectTemporaryWhileWriting(Work(), "out.tif");
        EXPECT_FALSE(Exists("out.tif"));
        out.Commit();
        EXPECT_FALSE(out.Seekable());
    }
    EXPECT_EQ(List(), std::vector<std::string>{"out.tif"});
    EXPECT_EQ(ReadFile("out.tif"), expected);
    EXPECT_FALSE(OutputFile("-").Seekable());
}

TEST_P(OutputTemporaries, WithoutCommitTheFolderStaysAsItWas) {
    WriteFile("kept.pgm", "old");
    for (const char* name : {"new.pgm", "kept.pgm"}) {
        OutputFile out(PathOf(name));
        out.Write(std::string(3 << 20, 'n'));
    }
    EXPECT_EQ(List(), std::vector<std::string>{"kept.pgm"});
    EXPECT_EQ(ReadFile("kept.pgm"), "old");
}

// As named, a link is followed and the file it points to replaced, with that file's
// permissions; as a folder's entry, the link itself is replaced.
TEST_P(OutputTemporaries, ALinkIsFollowedAsNamedAndReplacedAsAnEntry) {
    std::filesystem::create_directory(PathOf("other"));
    WriteFile("other/real.pgm", "old");
    ASSERT_EQ(chmod(PathOf("other/real.pgm").c_str(), 0604), 0);
    std::filesystem::create_symlink("other/real.pgm", PathOf("link.pgm"));
    {
        OutputFile out(PathOf("link.pgm"));
        out.Write("through");
        ExpectTemporaryWhileWriting(PathOf("other"), "real.pgm");
        out.Commit();
    }
    EXPECT_TRUE(S_ISLNK(ModeOf(PathOf("link.pgm"))));
    EXPECT_EQ(ReadFile("other/real.pgm"), "through");
    EXPECT_EQ(ModeOf(PathOf("other/real.pgm")), S_IFREG | 0604);
    {
        OutputFile out(PathOf("link.pgm"), OutputPlace::kFolderEntry);
        out.Write("instead");
        ExpectTemporaryWhileWriting(Work(), "link.pgm");
        out.Commit();
    }
    EXPECT_TRUE(S_ISREG(ModeOf(PathOf("link.pgm"))));
    EXPECT_EQ(ReadFile("link.pgm"), "instead");
    EXPECT_EQ(ReadFile("other/real.pgm"), "through");
    EXPECT_EQ(List(), (std::vector<std::string>{"link.pgm", "other"}));
    EXPECT_EQ(ListOf(PathOf("other")), std::vector<std::string>{"real.pgm"});
}

// A name in sub-folders of a batch's folder: the missing ones are made, and none is
// entered through a link or leads out, whatever the link points to.
TEST_P(OutputTemporaries, ANameInSubFoldersStaysInsideTheFolder) {
    std::filesystem::create_directories(PathOf("out/kept"));
    std::filesystem::create_directory(PathOf("elsewhere"));
    std::filesystem::create_directory_symlink("../elsewhere", PathOf("out/linked"));
    WriteFile("out/file", "a file");
    for (const char* name : {"kept/a.pgm", "new/deeper/b.pgm", "./c.pgm"}) {
        OutputFile out(PathOf("out"), name);
        out.Write(name);
        out.Commit();
        EXPECT_EQ(ReadFile(std::string("out/") + name), name);
    }
    struct Refused {
        const char* name;
        const char* message;
    };
    const Refused refused[] = {
        {"linked/a.pgm", "/out/linked: is a symbolic link: a batch writes only inside its output folder, never "
                         "through a link"},
        {"file/a.pgm", "/out/file: cannot write into it: it exists and is not a folder"},
        {"kept/../../elsewhere/a.pgm", "/out/kept/../../elsewhere/a.pgm: leads out of the folder "},
        {"kept/", "/out/kept/: is a directory"},
    };
    for (const Refused& c : refused) {
        try {
            OutputFile out(PathOf("out"), c.name);
            ADD_FAILURE() << c.name << " was taken";
        } catch (const ToolError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind(Work() + c.message, 0), 0u) << message;
        }
    }
    EXPECT_EQ(ListOf(PathOf("elsewhere")), std::vector<std::string>());
    EXPECT_EQ(ListOf(PathOf("out")), (std::vector<std::string>{"c.pgm", "file", "kept", "linked", "new"}));
    EXPECT_EQ(ListOf(PathOf("out/kept")), std::vector<std::string>{"a.pgm"});
}

// SIGTERM while an output is written removes its named temporary (an unnamed one has
// nothing to remove) before the process dies of it.
TEST_P(OutputTemporaries, ASignalLeavesNoTemporary) {
    WriteFile("kept.pgm", "old");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        RemoveOutputOnSignals();
        OutputFile fresh(PathOf("new.pgm"));
        OutputFile replacing(PathOf("kept.pgm"));
        fresh.Write(std::string(3 << 20, 'n'));
        replacing.Write(std::string(3 << 20, 'n'));
        raise(SIGTERM);
        _exit(3);
    }
    int waitStatus = 0;
    bool waited;
    {
        const Guard guard;
        waited = waitpid(pid, &waitStatus, 0) == pid;
    }
    if (!waited) {
        kill(pid, SIGKILL);
        waitpid(pid, &waitStatus, 0);
        FAIL() << "the child did not end";
    }
    ASSERT_TRUE(WIFSIGNALED(waitStatus));
    EXPECT_EQ(WTERMSIG(waitStatus), SIGTERM);
    EXPECT_EQ(List(), std::vector<std::string>{"kept.pgm"});
    EXPECT_EQ(ReadFile("kept.pgm"), "old");
}

INSTANTIATE_TEST_SUITE_P(Temporaries, OutputTemporaries, testing::Bool(),
                         [](const auto& p) { return std::string(p.param ? "Unnamed" : "Named"); });

} // namespace
