// SPDX-License-Identifier: MIT
/* The temporary colour directory of the colour service's tests. */
#include "colour_directory.h"

#include <stdlib.h>

#include <fstream>

#include "scanfx/colour_setup.h"

// Gives each test a temporary folder of generated ICC profiles and makes it the colour service's
// directory for as long as the test runs. SetUp writes one file per entry of this table, whose
// kind selects the bytes, and the helpers turn a bare file name into a host path, a Windows path
// or an open profile handle. FileOf joins the name to the directory member, while WindowsPathOf
// asks the service, so its answer follows the directory that was set last.
const std::vector<ProfileFile> kProfileFiles = {
    {"sRGB Color Space Profile.icm", u"sRGB Color Space Profile.icm", icc_profiles::Kind::kSrgb},
    {"Wide Gamut.icc", u"Wide Gamut.icc", icc_profiles::Kind::kWideRgb},
    {"Scanner.icc", u"Scanner.icc", icc_profiles::Kind::kScannerRgb},
    {"Prüfdruck Δ.icc", u"Prüfdruck Δ.icc", icc_profiles::Kind::kScannerRgb},
    {"Farbe 📷.icc", u"Farbe 📷.icc", icc_profiles::Kind::kScannerRgb},
    {"Two Intents.icc", u"Two Intents.icc", icc_profiles::Kind::kTwoIntents},
    {"Grey.icc", u"Grey.icc", icc_profiles::Kind::kGrey},
    {"No Curves.icc", u"No Curves.icc", icc_profiles::Kind::kNoCurves},
    {"Bad Tag.icc", u"Bad Tag.icc", icc_profiles::Kind::kBadTag},
    {"Broken.icc", u"Broken.icc", icc_profiles::Kind::kBroken},
};

void ColourDirectoryTest::SetUp() {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string, and
    // afterwards it holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "scanfx-platform-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": cannot make a temporary directory";
    // Assigned only once the directory exists: after a failed mkdtemp the member stays empty and
    // TearDown removes nothing.
    directory = pattern;
    for (const ProfileFile& file : kProfileFiles) {
        std::vector<uint8_t> bytes = icc_profiles::Bytes(file.kind);
        std::ofstream out(FileOf(file.name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << file.name << ": cannot write the test profile";
    }
    std::filesystem::create_directory(FileOf(kFolderName));
    ASSERT_EQ(ScanfxSetColourDirectory(directory.c_str()), 1);
}

void ColourDirectoryTest::TearDown() {
    ScanfxSetColourDirectory(nullptr);
    if (!directory.empty()) std::filesystem::remove_all(directory);
}

std::filesystem::path ColourDirectoryTest::FileOf(std::string_view name) const { return directory / name; }

std::u16string ColourDirectoryTest::WindowsPathOf(std::u16string_view name) const {
    WCHAR buffer[MAX_PATH] = {};
    // The size is given in bytes, not in characters.
    DWORD size = sizeof buffer;
    EXPECT_TRUE(GetColorDirectoryW(nullptr, buffer, &size));
    return std::u16string(buffer) + u"\\" + std::u16string(name);
}

HPROFILE ColourDirectoryTest::Open(std::u16string_view name) const {
    std::u16string path = WindowsPathOf(name);
    // The size is in bytes and counts the terminator: a path of 10 characters gives (10 + 1) * 2 =
    // 22. The record points into path, which lives until the call has returned.
    PROFILE profile = {PROFILE_FILENAME, path.data(), static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR))};
    return OpenColorProfileW(&profile, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING);
}
