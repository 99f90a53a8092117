// SPDX-License-Identifier: MIT
/* Colour directories for the colour service's tests: a temporary folder holding the test
   ICC profiles, set as the service's colour directory. */
#ifndef SCANFX_TESTS_PLATFORM_COLOUR_DIRECTORY_H
#define SCANFX_TESTS_PLATFORM_COLOUR_DIRECTORY_H

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

#include "platform/colour_service.h"
#include "support/icc_profiles.h"

/* Names of the profile files in every test colour directory (UTF-8 and UTF-16). */
struct ProfileFile {
    const char* name;
    const char16_t* wideName;
    icc_profiles::Kind kind;
};
extern const std::vector<ProfileFile> kProfileFiles;

/* A directory named like a profile, in every test colour directory. */
constexpr const char* kFolderName = "Folder.icc";

/* Names a parameterised test after its case's name field. */
struct CaseName {
    template <typename Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

/* Makes a fresh colour directory with kProfileFiles and kFolderName and sets it as the
   service's colour directory; removes it and restores the default afterwards. */
class ColourDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    /* The file-system path of a file of the colour directory. */
    std::filesystem::path FileOf(std::string_view name) const;
    /* The Windows path of a file of the colour directory, as the library builds it. */
    std::u16string WindowsPathOf(std::u16string_view name) const;
    /* The profile file of the colour directory opened as the library opens one. */
    HPROFILE Open(std::u16string_view name) const;

    std::filesystem::path directory;
};

#endif
