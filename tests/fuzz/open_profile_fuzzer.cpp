// SPDX-License-Identifier: MIT
// The colour service on profile files of any content: each input is written to a file
// and opened. A profile that opens is checked, used as the source and as the
// destination of a transform, and a few colours are converted through whatever
// transform is made; everything opened is closed, so a leak of the service is found.
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "colour_directory.h"
#include "fuzz_input.h"
#include "platform/colour_service.h"
#include "support/icc_profiles.h"

namespace {

std::string fuzzedFile;
std::u16string fuzzedWindowsPath;
std::u16string wideWindowsPath;

// The Windows form of an ASCII file-system path, as the service takes it.
std::u16string WindowsPath(const std::string& path) {
    std::u16string windows;
    for (char c : path) windows.push_back(c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c)));
    return windows;
}

HPROFILE Open(const std::u16string& path) {
    PROFILE profile;
    profile.dwType = PROFILE_FILENAME;
    profile.pProfileData = const_cast<char16_t*>(path.c_str());
    profile.cbDataSize = static_cast<DWORD>((path.size() + 1) * sizeof(char16_t));
    return OpenColorProfileW(&profile, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

void ConvertSome(HTRANSFORM transform) {
    if (transform == nullptr) return;
    COLOR in[3];
    COLOR out[3];
    memset(in, 0, sizeof in);
    memset(out, 0, sizeof out);
    in[1].rgb = {0xFFFF, 0xFFFF, 0xFFFF};
    in[2].rgb = {0x1234, 0x8000, 0xFEDC};
    TranslateColors(transform, in, 3, COLOR_RGB, out, COLOR_RGB);
    DeleteColorTransform(transform);
}

HTRANSFORM Transform(const std::u16string& sourcePath, HPROFILE destination) {
    LOGCOLORSPACEW source;
    memset(&source, 0, sizeof source);
    source.lcsSignature = LCS_SIGNATURE;
    source.lcsVersion = 0x400;
    source.lcsSize = sizeof source;
    source.lcsIntent = LCS_GM_GRAPHICS;
    memcpy(source.lcsFilename, sourcePath.c_str(), (sourcePath.size() + 1) * sizeof(char16_t));
    return CreateColorTransformW(&source, destination, nullptr, BEST_MODE | USE_RELATIVE_COLORIMETRIC);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::filesystem::path directory = FuzzColourDirectory();
    fuzzedFile = (directory / "fuzzed.icc").string();
    fuzzedWindowsPath = WindowsPath(fuzzedFile);
    wideWindowsPath = WindowsPath((directory / "Wide Gamut.icc").string());
    if (fuzzedWindowsPath.size() >= MAX_PATH) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(fuzzedFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        FUZZ_CHECK(out.good());
    }
    HPROFILE profile = Open(fuzzedWindowsPath);
    if (profile == nullptr) return 0;
    BOOL valid = 7;
    const BOOL answer = IsColorProfileValid(profile, &valid);
    FUZZ_CHECK((answer != 0) == (valid != 0));

    ConvertSome(Transform(fuzzedWindowsPath, profile));
    HPROFILE wide = Open(wideWindowsPath);
    FUZZ_CHECK(wide != nullptr);
    ConvertSome(Transform(fuzzedWindowsPath, wide));
    ConvertSome(Transform(wideWindowsPath, profile));
    CloseColorProfile(wide);
    CloseColorProfile(profile);
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
    using icc_profiles::Kind;
    std::vector<std::vector<uint8_t>> seeds;
    for (Kind kind : {Kind::kSrgb, Kind::kWideRgb, Kind::kScannerRgb, Kind::kTwoIntents, Kind::kGrey, Kind::kNoCurves,
                      Kind::kBadTag, Kind::kBroken})
        seeds.push_back(icc_profiles::Bytes(kind));
    return seeds;
}
