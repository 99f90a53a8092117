// SPDX-License-Identifier: MIT
// The platform's file search, path join, bounded wide strings and the mapping of
// Windows paths onto the file system.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/file_search.h"
#include "platform/global_memory.h"
#include "platform/wide_string.h"
#include "platform/windows_path.h"

namespace {

namespace fs = std::filesystem;

TEST(WidePaths, RoundTripAnyUnicodeAndMapSeparators) {
    const std::string names[] = {"/tmp/plain.icc", "/tmp/Prüfdruck Δ/ß.icc", "/tmp/emoji 📷.icc", "relative/x"};
    // No drive letter is added: /tmp/plain.icc becomes \tmp\plain.icc and maps back to the same
    // bytes.
    for (const std::string& name : names) {
        std::u16string windows;
        ASSERT_TRUE(ToWindowsPath(name, windows)) << name;
        EXPECT_EQ(windows.find(u'/'), std::u16string::npos);
        std::string back;
        ASSERT_TRUE(ToFileSystemPath(windows, back));
        EXPECT_EQ(back, name);
    }
    std::u16string windows;
    ToWindowsPath("/a/📷", windows);
    EXPECT_EQ(windows, u"\\a\\\U0001F4F7");
}

TEST(WidePaths, RefuseIllFormedText) {
    std::string utf8;
    std::u16string utf16;
    EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)), utf8));        // lone high surrogate
    EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00)) + u"a", utf8)); // lone low surrogate
    // In order: a sequence cut short, two overlong forms of the slash, an encoded surrogate, a
    // value above the last code point, a byte UTF-8 does not use, and a stray continuation byte.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"})
        EXPECT_FALSE(Utf8ToUtf16(bad, utf16)) << bad;
    // The explicit length 3 keeps the NUL inside the string. File system calls stop at a NUL, so
    // the path is refused, not cut to "a".
    EXPECT_FALSE(ToFileSystemPath(std::u16string(u"a\0b", 3), utf8));
}

TEST(WideStrings, BoundedCopiesRefuseWhatDoesNotFitAndLeaveTheDestinationEmpty) {
    WCHAR buffer[8];
    EXPECT_EQ(wcscpy_s(buffer, 8, u"1234567"), kWideOk);
    EXPECT_EQ(std::u16string(buffer), u"1234567");
    // The capacity counts the NUL, so 8 units take seven characters. A refused copy empties the
    // buffer, which is why it is filled again before the append checks.
    EXPECT_EQ(wcscpy_s(buffer, 8, u"12345678"), kWideTooLong);
    EXPECT_EQ(buffer[0], 0);

    wcscpy_s(buffer, 8, u"1234");
    EXPECT_EQ(wcscat_s(buffer, 8, u"567"), kWideOk);
    EXPECT_EQ(std::u16string(buffer), u"1234567");
    EXPECT_EQ(wcscat_s(buffer, 8, u"8"), kWideTooLong);
    EXPECT_EQ(buffer[0], 0);

    // %s takes a UTF-16 string here, and the result counts characters without the NUL: 2 + 1 + 4 =
    // 7. One character more gives -1 and an empty buffer.
    EXPECT_EQ(swprintf_s(buffer, 8, u"%s\\%s", u"ab", u"cdef"), 7);
    EXPECT_EQ(std::u16string(buffer), u"ab\\cdef");
    EXPECT_EQ(swprintf_s(buffer, 8, u"%s\\%s", u"ab", u"cdefg"), -1);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(swprintf_s(buffer, 8, u"100%%"), 4);
    EXPECT_EQ(swprintf_s(buffer, 8, u"%d", 5), -1);

    // A guard past the buffer is never written.
    WCHAR guarded[5] = {u'x', u'x', u'x', u'x', u'!'};
    EXPECT_EQ(wcscpy_s(guarded, 4, u"abcd"), kWideTooLong);
    EXPECT_EQ(guarded[4], u'!');
}

TEST(PathJoin, PutsExactlyOneBackslash) {
    struct Case {
        std::u16string path, more, joined;
    };
    // An empty path gets no backslash, so the joined name stays relative.
    const Case cases[] = {
        {u"C:\\Colour", u"a.icm", u"C:\\Colour\\a.icm"},
        {u"C:\\Colour\\", u"a.icm", u"C:\\Colour\\a.icm"},
        {u"C:\\Colour", u"\\a.icm", u"C:\\Colour\\a.icm"},
        {u"\\", u"a.icm", u"\\a.icm"},
        {u"", u"a.icm", u"a.icm"},
    };
    for (const Case& c : cases) {
        WCHAR path[MAX_PATH] = {};
        wcscpy_s(path, MAX_PATH, c.path.c_str());
        EXPECT_TRUE(PathAppendW(path, c.more.c_str()));
        EXPECT_EQ(std::u16string(path), c.joined);
    }
    WCHAR path[MAX_PATH] = {};
    std::u16string head(250, u'h');
    wcscpy_s(path, MAX_PATH, head.c_str());
    // 250 + 1 backslash + 8 characters and the NUL fill MAX_PATH exactly. One more is refused, and
    // unlike wcscat_s this leaves the old text in place.
    EXPECT_TRUE(PathAppendW(path, std::u16string(8, u'm').c_str())); // 259 characters
    wcscpy_s(path, MAX_PATH, head.c_str());
    EXPECT_FALSE(PathAppendW(path, std::u16string(9, u'm').c_str()));
    EXPECT_EQ(std::u16string(path), head);
}

class FileSearch : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "scanfx-find-XXXXXX").string();
        // mkdtemp writes the unique name over the X characters, so pattern must be modifiable.
        root_ = mkdtemp(pattern.data());
        ToWindowsPath(root_.string(), windows_);
    }
    void TearDown() override { fs::remove_all(root_); }
    // Every entry the listing gives for pattern, with "/" after directories.
    std::set<std::u16string> List(const std::u16string& pattern) {
        std::set<std::u16string> names;
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW((windows_ + pattern).c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) return names;
        // FindFirstFileW has already filled entry with the first match, so the body runs before
        // FindNextFileW is asked for another.
        do {
            std::u16string name = entry.cFileName;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += u'/';
            names.insert(name);
        } while (FindNextFileW(search, &entry));
        EXPECT_TRUE(FindClose(search));
        return names;
    }
    fs::path root_;
    std::u16string windows_;
};

TEST_F(FileSearch, ListsEveryEntryWithItsKind) {
    std::ofstream(root_ / "a.icc") << "x";
    std::ofstream(root_ / "Prüf Δ.icm") << "x";
    std::ofstream(root_ / "noextension") << "x";
    fs::create_directory(root_ / "sub.icc");
    // The pattern *.* also matches names without a dot, such as noextension, so it lists the same
    // entries as a lone star.
    const std::set<std::u16string> all = {u"./", u"../", u"a.icc", u"Prüf Δ.icm", u"noextension", u"sub.icc/"};
    EXPECT_EQ(List(u"\\*.*"), all);
    EXPECT_EQ(List(u"\\*"), all);
    EXPECT_EQ(List(u"\\*.icc"), (std::set<std::u16string>{u"a.icc", u"sub.icc/"}));
    EXPECT_EQ(List(u"\\a.icc"), (std::set<std::u16string>{u"a.icc"}));
    EXPECT_TRUE(List(u"\\missing.icc").empty());
    EXPECT_TRUE(List(u"\\missing\\*.*").empty());
}

TEST_F(FileSearch, ForeignHandlesAreRefused) {
    WIN32_FIND_DATAW entry;
    // The address of a local int gives a non-null handle that no search returned.
    int notASearch = 0;
    EXPECT_FALSE(FindNextFileW(nullptr, &entry));
    EXPECT_FALSE(FindNextFileW(INVALID_HANDLE_VALUE, &entry));
    EXPECT_FALSE(FindClose(&notASearch));
    EXPECT_EQ(FindFirstFileW(nullptr, &entry), INVALID_HANDLE_VALUE);
}

TEST(GlobalMemory, ZeroFilledFixedBlocks) {
    // A fixed block's handle is its address, so the result can be used as memory directly.
    // GlobalFree returns null on success.
    auto* block = static_cast<uint8_t*>(GlobalAlloc(GMEM_ZEROINIT, 588));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 588; ++i) ASSERT_EQ(block[i], 0);
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalAlloc(0x2 /* movable */, 16), nullptr);
}

TEST(LastError, IsPerThread) {
    SetLastError(5);
    // A new thread starts with 0, whatever this one has set, and its own value must not disturb
    // the 5 read back after the join.
    std::thread([] { EXPECT_EQ(GetLastError(), 0u); }).join();
    EXPECT_EQ(GetLastError(), 5u);
    // Reset for tests that run later on the same thread.
    SetLastError(ERROR_SUCCESS);
}

} // namespace
