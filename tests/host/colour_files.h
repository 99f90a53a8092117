// SPDX-License-Identifier: MIT
/* Colour directories for tests of the tool's colour commands: the build's sRGB
   profile, the tool's own wide-gamut RGB profile and variants of it, in a folder of the
   test's working directory. */
#ifndef SCANFX_TESTS_HOST_COLOUR_FILES_H
#define SCANFX_TESTS_HOST_COLOUR_FILES_H

#include <string>
#include <vector>

#include "tool_runner.h"

extern const char kSrgbName[];
extern const char kWideName[];

/* The sRGB profile of the build's colour directory. */
std::string SrgbProfileBytes();
/* The tool's wide-gamut RGB display profile. */
std::string WideProfileBytes();
/* profile with its class signature (bytes 12 to 15) replaced: "scnr" for input. */
std::string WithClass(std::string profile, const char* signature);
/* profile with its data colour space (bytes 16 to 19) replaced: "GRAY", "CMYK". */
std::string WithSpace(std::string profile, const char* signature);

/* A ToolTest whose working directory holds colour/, a colour directory with the sRGB
   and the wide-gamut profile, and whose tool runs with TMPDIR a folder of its own
   outside the working directory, where convert makes its private colour directory. */
class ColourToolTest : public ToolTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    /* The tool's TMPDIR, and what is in it now. */
    std::string Temporary() const { return Work() + "/../tmp"; }
    std::vector<std::string> InTemporary() const;

    /* The colour directory's absolute path, and a file name in it as a path. */
    std::string ColourDir() const { return Work() + "/colour"; }
    std::string InColourDir(const std::string& name) const { return ColourDir() + "/" + name; }
    void AddToColourDir(const std::string& name, const std::string& bytes) const {
        WriteFile(InColourDir(name), bytes);
    }
};

#endif
