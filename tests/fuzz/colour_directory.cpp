// SPDX-License-Identifier: MIT
#include "colour_directory.h"

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>

#include "scanfx/colour_setup.h"
#include "support/icc_profiles.h"

namespace {

// Builds the folder and its profiles on the first call, points the colour service at it and ties
// the scanner's profile to the fuzz device; later calls return the stored path at once. The string
// is never deleted, so the exit handler can still read it.
std::string* directory = nullptr;

void RemoveDirectory() {
    // With an error code, a failed removal does not throw out of the exit handler.
    std::error_code error;
    std::filesystem::remove_all(*directory, error);
}

} // namespace

const std::string& FuzzColourDirectory() {
    if (directory != nullptr) return *directory;
    std::string pattern = (std::filesystem::temp_directory_path() / "scanfx-fuzz-icc-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    // mkdtemp has put the real name into pattern by now; RemoveDirectory dereferences this
    // pointer, so it is set first.
    directory = new std::string(pattern);
    atexit(RemoveDirectory);
    const std::filesystem::path root = *directory;
    icc_profiles::Write(icc_profiles::Kind::kSrgb, (root / "sRGB Color Space Profile.icm").string());
    icc_profiles::Write(icc_profiles::Kind::kWideRgb, (root / "Wide Gamut.icc").string());
    icc_profiles::Write(icc_profiles::Kind::kScannerRgb, (root / "scanner.icc").string());
    icc_profiles::Write(icc_profiles::Kind::kTwoIntents, (root / "two intents.icc").string());
    icc_profiles::Write(icc_profiles::Kind::kGrey, (root / "grey.icc").string());
    icc_profiles::Write(icc_profiles::Kind::kBroken, (root / "broken.icc").string());
    // A name that exists but is a folder, for opening by name.
    std::filesystem::create_directory(root / "Folder.icc");
    if (ScanfxSetColourDirectory(directory->c_str()) != 1 ||
        AssociateColorProfileWithDeviceW(nullptr, kScannerProfile, kFuzzDevice) != 1) {
        fprintf(stderr, "cannot set up the colour directory %s\n", directory->c_str());
        abort();
    }
    return *directory;
}
