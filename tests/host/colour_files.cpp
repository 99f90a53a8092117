// SPDX-License-Identifier: MIT
/* Colour directories for tests of the colour commands. */
#include "colour_files.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/library/icc_profile.h"

// Supplies colour profiles as byte strings and prepares the folders and environment that the
// colour command tests run in. The sRGB profile is read from the build's colour directory and the
// wide one is made in memory; WithClass and WithSpace overwrite one four-byte header field in a
// copy. SetUp fills the colour folder and points TMPDIR at a new folder, and TearDown puts back
// the value kept in savedTmpdir.
const char kSrgbName[] = "sRGB Color Space Profile.icm";
const char kWideName[] = "scanfx Wide RGB.icm";

std::string SrgbProfileBytes() {
    // Read once per process. A file that can't be opened gives an empty string, which SetUp's
    // first assertion reports.
    static const std::string bytes = [] {
        std::ifstream file(std::string(SCANFX_BUILD_COLOUR_DIR) + "/" + kSrgbName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

std::string WideProfileBytes() {
    const std::vector<uint8_t> bytes = MakeWideRgbProfile();
    return std::string(bytes.begin(), bytes.end());
}

std::string WithClass(std::string profile, const char* signature) {
    // Replaces four bytes by four, so all later offsets hold; signature must have at least four
    // characters.
    profile.replace(12, 4, signature, 4);
    return profile;
}

std::string WithSpace(std::string profile, const char* signature) {
    profile.replace(16, 4, signature, 4);
    return profile;
}

namespace {

/* TMPDIR as the test process found it, put back after each test. */
struct SavedTmpdir {
    // Tells an unset TMPDIR from an empty one.
    bool present = false;
    std::string value;
};
SavedTmpdir savedTmpdir;

} // namespace

void ColourToolTest::SetUp() {
    ToolTest::SetUp();
    const char* tmpdir = getenv("TMPDIR");
    savedTmpdir = SavedTmpdir{tmpdir != nullptr, tmpdir != nullptr ? tmpdir : ""};
    ASSERT_FALSE(SrgbProfileBytes().empty()) << "no sRGB profile in " << SCANFX_BUILD_COLOUR_DIR;
    ASSERT_TRUE(std::filesystem::create_directory(ColourDir()));
    AddToColourDir(kSrgbName, SrgbProfileBytes());
    AddToColourDir(kWideName, WideProfileBytes());
    ASSERT_TRUE(std::filesystem::create_directory(Temporary()));
    // canonical needs an existing folder, so this follows its creation; it also resolves the ".."
    // in Temporary().
    setenv("TMPDIR", std::filesystem::canonical(Temporary()).c_str(), 1);
}

void ColourToolTest::TearDown() {
    if (savedTmpdir.present) {
        setenv("TMPDIR", savedTmpdir.value.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    ToolTest::TearDown();
}

std::vector<std::string> ColourToolTest::InTemporary() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Temporary())) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}
