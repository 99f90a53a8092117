// SPDX-License-Identifier: MIT
// The tool's private colour directory: where it is made, the files it holds by their
// bytes from several threads at once, the library's colour directory while it is in
// use, and nothing left once it goes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/core/problem.h"
#include "host/library/colour.h"
#include "host/library/private_colour_dir.h"

namespace {

// Checks PrivateColourDirectory through what it leaves in the file system: folder name and modes,
// placed files, lookup by content and removal. The fixture points TMPDIR at a fresh folder for
// each test, so listing that folder shows just what the object made. Where a test looks at the
// state afterwards, the object lives in an inner scope that has ended by then. The profiles are
// plain text turned into bytes, as no test here needs a real ICC header.
std::vector<uint8_t> BytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A file that cannot be opened reads as an empty string, so a missing file shows up as a
// difference in content.
std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Directory iteration has no set order, so the names are sorted to be comparable.
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat status;
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    // Drops the file type bits and keeps the permission, set-id and sticky bits.
    return status.st_mode & 07777;
}

/* Each test with its own TMPDIR, restored afterwards. */
class PrivateColourDir : public testing::Test {
  protected:
    void SetUp() override {
        const char* before = getenv("TMPDIR");
        // An unset TMPDIR is kept apart from an empty one, so that TearDown can unset it again.
        // The value is copied because getenv's pointer may not outlast the setenv below.
        hadTmpdir_ = before != nullptr;
        if (hadTmpdir_) tmpdirBefore_ = before;
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/scanfx-private-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        temporary_ = pattern;
        setenv("TMPDIR", temporary_.c_str(), 1);
    }
    void TearDown() override {
        if (hadTmpdir_) {
            setenv("TMPDIR", tmpdirBefore_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        std::filesystem::remove_all(temporary_);
    }

    std::string temporary_;

  private:
    bool hadTmpdir_ = false;
    std::string tmpdirBefore_;
};

TEST_F(PrivateColourDir, HoldsEachDistinctProfileOnceAndLeavesNothing) {
    // Declared outside the scope so that the path is still known once the directory is gone.
    std::string folder;
    {
        PrivateColourDirectory directory;
        folder = directory.Path();
        EXPECT_EQ(std::filesystem::path(folder).parent_path(), temporary_);
        // rfind from position 0 can match only at the start, which makes it a prefix test.
        EXPECT_EQ(std::filesystem::path(folder).filename().string().rfind("scanfx-colour-", 0), 0u) << folder;
        EXPECT_EQ(ModeOf(folder), 0700u);

        directory.Add("sRGB Color Space Profile.icm", BytesOf("destination"));
        const std::string first = directory.Place(BytesOf("first profile"));
        const std::string second = directory.Place(BytesOf("second profile"));
        EXPECT_NE(first, second);
        EXPECT_EQ(directory.Place(BytesOf("first profile")), first);
        EXPECT_EQ(directory.Find(BytesOf("second profile")), second);
        // Only what Place put there is found: the destination is not a source.
        EXPECT_EQ(directory.Find(BytesOf("destination")), "");
        // One byte short of a placed profile: a lookup needs the whole content to match.
        EXPECT_EQ(directory.Find(BytesOf("first profil")), "");

        EXPECT_EQ(first.rfind("profile-", 0), 0u) << first;
        EXPECT_EQ(first.size(), std::string("profile-0123456789abcdef.icc").size()) << first;
        // Three files after four calls that store something: the repeated Place added none.
        std::vector<std::string> expected{first, second, "sRGB Color Space Profile.icm"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(folder), expected);
        EXPECT_EQ(Contents(folder + "/" + first), "first profile");
        EXPECT_EQ(ModeOf(folder + "/" + first), 0600u);
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::is_empty(temporary_));
}

TEST_F(PrivateColourDir, GivesOtherBytesUnderATakenNameANameOfTheirOwn) {
    std::string name;
    {
        PrivateColourDirectory directory;
        // This first directory serves only to learn the name these bytes get; the test relies on a
        // later directory choosing the same one. It must be gone before the next is made, as two
        // cannot exist at once.
        name = directory.Place(BytesOf("wanted"));
    }
    PrivateColourDirectory directory;
    directory.Add(name, BytesOf("other bytes under the same name"));
    const std::string placed = directory.Place(BytesOf("wanted"));
    // Cuts the four characters of ".icc", so "profile-X.icc" becomes "profile-X-2.icc".
    EXPECT_EQ(placed, name.substr(0, name.size() - 4) + "-2.icc");
    EXPECT_EQ(Contents(directory.Path() + "/" + placed), "wanted");
    EXPECT_EQ(Contents(directory.Path() + "/" + name), "other bytes under the same name");
    // Add refuses a taken name instead of replacing the file or choosing another name.
    EXPECT_THROW(directory.Add(name, BytesOf("again")), ToolError);
}

TEST_F(PrivateColourDir, IsOneFilePerProfileWhateverTheThreads) {
    PrivateColourDirectory directory;
    constexpr int kThreads = 8;
    constexpr int kProfiles = 5;
    // Sized before the threads start, and each thread writes only its own row, so the table needs
    // no lock.
    std::vector<std::vector<std::string>> names(kThreads, std::vector<std::string>(kProfiles));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kProfiles; ++i) {
                // Thread 2 goes 2, 3, 4, 0, 1 and so does thread 7, so some threads race for the
                // same profile while others place different ones.
                const int profile = (i + t) % kProfiles; // each thread in another order
                names[t][profile] = directory.Place(BytesOf(std::string(1000 + profile, char('a' + profile))));
            }
        });
    }
    // The names may be read only after every thread has been joined.
    for (std::thread& thread : threads) thread.join();
    std::set<std::string> distinct;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(names[t], names[0]) << "thread " << t;
        distinct.insert(names[t].begin(), names[t].end());
    }
    EXPECT_EQ(distinct.size(), size_t{kProfiles});
    // Counts the files on disk as well as the names returned, so a leftover or duplicate file
    // would fail here.
    EXPECT_EQ(Names(directory.Path()).size(), size_t{kProfiles});
    for (int i = 0; i < kProfiles; ++i) {
        EXPECT_EQ(Contents(directory.Path() + "/" + names[0][i]), std::string(1000 + i, char('a' + i)));
    }
}

TEST_F(PrivateColourDir, IsTheLibrarysColourDirectoryWhileItLasts) {
    // Whatever was in use beforehand must come back, so the test does not assume a particular
    // value.
    const std::string before = ColourDirectoryInUse();
    {
        PrivateColourDirectory directory;
        directory.UseForTheLibrary();
        EXPECT_EQ(ColourDirectoryInUse(), directory.Path());
    }
    EXPECT_EQ(ColourDirectoryInUse(), before);
}

TEST_F(PrivateColourDir, IsOnlyOneAtATime) {
    PrivateColourDirectory directory;
    EXPECT_THROW(PrivateColourDirectory(), ToolError);
    // The one entry is the first directory's folder: the refused attempt left nothing behind.
    EXPECT_EQ(Names(temporary_).size(), 1u);
}

struct TmpdirCase {
    const char* name;
    std::string tmpdir; // TEMP is the test's temporary folder
    bool inTemporary;   // made there rather than in /tmp
};

void PrintTo(const TmpdirCase& c, std::ostream* os) { *os << c.name; }

class PrivateColourDirPlace : public PrivateColourDir, public testing::WithParamInterface<TmpdirCase> {};

TEST_P(PrivateColourDirPlace, FollowsTmpdirWhenTheLibraryCanUseIt) {
    std::string tmpdir = GetParam().tmpdir;
    // The table cannot know the fixture's folder, which is made anew for each test, so TEMP is
    // replaced here.
    if (tmpdir.rfind("TEMP", 0) == 0) tmpdir.replace(0, 4, temporary_);
    // Only absolute folders are created; the "missing" one is deliberately left absent.
    if (tmpdir[0] == '/' && tmpdir.find("missing") == std::string::npos) std::filesystem::create_directories(tmpdir);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    PrivateColourDirectory directory;
    // The fixture's folder is itself in /tmp but starts with "scanfx-private-test-", so the two
    // expected prefixes cannot be mistaken for each other.
    EXPECT_EQ(
        directory.Path().rfind(GetParam().inTemporary ? temporary_ + "/scanfx-colour-" : "/tmp/scanfx-colour-", 0), 0u)
        << directory.Path();
}

// The long case comes to 31 + 1 + 230 = 262 characters before the private directory's own name is
// added, yet its last part is short enough for the file system to create.
INSTANTIATE_TEST_SUITE_P(Tmpdir, PrivateColourDirPlace,
                         testing::Values(TmpdirCase{"Absolute", "TEMP", true},
                                         TmpdirCase{"TrailingSlash", "TEMP/", true},
                                         TmpdirCase{"Relative", "relative/folder", false},
                                         TmpdirCase{"Backslash", "TEMP/a\\b", false},
                                         TmpdirCase{"TooLongForTheLibrary", "TEMP/" + std::string(230, 'd'), false},
                                         TmpdirCase{"Missing", "TEMP/missing", false}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
