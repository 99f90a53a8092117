/* Colour directories for the colour service's tests: a temporary folder holding ICC
   profiles made with Little CMS 2, set as the service's colour directory. */
#ifndef SCANFX_TESTS_PLATFORM_PROFILE_FILES_H
#define SCANFX_TESTS_PLATFORM_PROFILE_FILES_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/colour_service.h"

enum class ProfileKind {
    kSrgb,        /* lcms2's sRGB, display class */
    kWideGamut,   /* matrix-shaper with Adobe-like primaries and gamma 2.2, display class */
    kScanner,     /* matrix-shaper with other primaries and gamma 1.8, input class */
    kTwoIntents,  /* input class whose perceptual and colorimetric tables differ */
    kGrey,        /* grey, display class */
    kNoCurves,    /* display class, a matrix without its tone curves */
    kBadTag,      /* display class whose red tone curve has a type no reader knows */
    kNotAProfile, /* a few lines of text */
};

std::vector<uint8_t> MakeProfileBytes(ProfileKind kind);

/* Names of the profile files in every test colour directory (UTF-8 and UTF-16). */
struct ProfileFile {
    const char* name;
    const char16_t* wideName;
    ProfileKind kind;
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
