/* ICC profiles made with Little CMS 2 for the colour service's tests, and the
   temporary colour directory that holds them. */
#include "profile_files.h"

#include <lcms2.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <stdexcept>

#include "scanfx/colour_setup.h"

namespace {

// Builds ICC profiles in memory, some deliberately damaged, and sets up and removes the temporary
// colour directory that holds them. MakeProfileBytes picks a builder by kind, and SaveAndClose
// turns the resulting handle into bytes; damage is done either on the open profile, by removing
// tags, or on the saved bytes. SetUp writes one file for each row of kProfileFiles and only then
// points the service at the directory. WindowsPathOf and Open depend on that setting, because they
// ask the service where its directory is.
uint32_t BigEndian32(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

// Takes over the profile handle and closes it whether or not saving works, so callers must not use
// it afterwards.
std::vector<uint8_t> SaveAndClose(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    // With no buffer the call only reports the size needed; the second call fills a buffer of that
    // size.
    bool saved = cmsSaveProfileToMem(profile, nullptr, &size) != 0;
    if (saved) {
        bytes.resize(size);
        saved = cmsSaveProfileToMem(profile, bytes.data(), &size) != 0;
    }
    cmsCloseProfile(profile);
    if (!saved) throw std::runtime_error("Little CMS could not save a test profile");
    return bytes;
}

cmsHPROFILE RgbProfile(const cmsCIExyYTRIPLE& primaries, const cmsCIExyY& white, double gamma) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile keeps its own copy of the curve, so the curve can go now, before the check that
    // may throw.
    cmsFreeToneCurve(curve);
    if (profile == nullptr) throw std::runtime_error("Little CMS could not make a test profile");
    return profile;
}

cmsHPROFILE WideGamut() {
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    return RgbProfile(primaries, {0.3127, 0.3290, 1.0}, 2.2);
}

cmsHPROFILE Scanner() {
    const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
    cmsHPROFILE profile = RgbProfile(primaries, {0.3457, 0.3585, 1.0}, 1.8);
    // cmsCreateRGBProfile makes a display profile; the class has to be changed to get an input
    // one.
    cmsSetDeviceClass(profile, cmsSigInputClass);
    return profile;
}

/* Device RGB to PCS XYZ through tone curves of the given gamma and sRGB's primaries,
   in the curves-matrix-curves form of a lutAtoBType table. */
cmsPipeline* CurvesAndMatrix(double gamma) {
    /* XYZ in a table is encoded with 1.0 at 0x8000 of 0xFFFF. */
    constexpr double kXyzScale = 32768.0 / 65535.0;
    // The rows give X, Y and Z. For device white the Y row sums to 1.0, which the scale turns into
    // 32768 / 65535, that is 0x8000.
    const double matrix[9] = {0.4360747 * kXyzScale, 0.3850649 * kXyzScale, 0.1430804 * kXyzScale,
                              0.2225045 * kXyzScale, 0.7168786 * kXyzScale, 0.0606169 * kXyzScale,
                              0.0139322 * kXyzScale, 0.0971045 * kXyzScale, 0.7141733 * kXyzScale};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    // The table form wants curves after the matrix as well, so curves that change nothing fill
    // that place.
    cmsToneCurve* identity = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsToneCurve* identities[3] = {identity, identity, identity};
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, matrix, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, identities));
    // The stages hold copies of the curves and the pipeline owns the stages, so only the pipeline
    // is left for the caller to free.
    cmsFreeToneCurve(curve);
    cmsFreeToneCurve(identity);
    return pipeline;
}

/* A scanner profile whose perceptual table (gamma 1.4) and relative colorimetric table
   (gamma 2.6) differ, so that a transform shows which intent it was made with. */
cmsHPROFILE TwoIntents() {
    cmsHPROFILE profile = Scanner();
    cmsPipeline* perceptual = CurvesAndMatrix(1.4);
    cmsPipeline* colorimetric = CurvesAndMatrix(2.6);
    // AToB0 serves the perceptual intent and AToB1 the relative colorimetric one. The profile
    // stores copies, so both pipelines are freed below whatever the outcome.
    bool written =
        cmsWriteTag(profile, cmsSigAToB0Tag, perceptual) && cmsWriteTag(profile, cmsSigAToB1Tag, colorimetric);
    cmsPipelineFree(perceptual);
    cmsPipelineFree(colorimetric);
    if (!written) throw std::runtime_error("Little CMS could not write the tables of a test profile");
    return profile;
}

cmsHPROFILE NoCurves() {
    cmsHPROFILE profile = WideGamut();
    // Writing a null pointer removes a tag. The colorant tags stay, which leaves the matrix
    // without curves.
    for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
        cmsWriteTag(profile, tag, nullptr);
    return profile;
}

/* Overwrites the type signature at the start of a tag's data. */
void CorruptTagType(std::vector<uint8_t>& bytes, uint32_t signature) {
    // The tag count follows the 128-byte ICC header, and the 12-byte entries start at 132:
    // signature, offset, size. Entry 2, for example, begins at byte 156.
    const uint32_t tagCount = BigEndian32(bytes.data() + 128);
    for (uint32_t i = 0; i < tagCount; ++i) {
        const uint8_t* entry = bytes.data() + 132 + 12 * i;
        if (BigEndian32(entry) != signature) continue;
        // The offset counts from the start of the profile. Only the four type bytes change, so the
        // tag table and sizes still agree; another tag whose entry has the same offset changes
        // too.
        memcpy(bytes.data() + BigEndian32(entry + 4), "junk", 4);
        return;
    }
    throw std::runtime_error("a test profile lacks the tag to corrupt");
}

} // namespace

std::vector<uint8_t> MakeProfileBytes(ProfileKind kind) {
    switch (kind) {
    case ProfileKind::kSrgb: return SaveAndClose(cmsCreate_sRGBProfile());
    case ProfileKind::kWideGamut: return SaveAndClose(WideGamut());
    case ProfileKind::kScanner: return SaveAndClose(Scanner());
    case ProfileKind::kTwoIntents: return SaveAndClose(TwoIntents());
    case ProfileKind::kGrey: {
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
        cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
        cmsFreeToneCurve(curve);
        return SaveAndClose(profile);
    }
    case ProfileKind::kNoCurves: return SaveAndClose(NoCurves());
    case ProfileKind::kBadTag: {
        std::vector<uint8_t> bytes = SaveAndClose(WideGamut());
        CorruptTagType(bytes, cmsSigRedTRCTag);
        return bytes;
    }
    case ProfileKind::kNotAProfile: {
        // The 40 newlines cover bytes 36 to 39, where a real profile has its "acsp" signature.
        // With ten lines of 29 characters the text has 330 bytes, more than a profile header, so
        // it is not merely too short.
        std::string text(40, '\n');
        for (int i = 0; i < 10; ++i) text += "this is not a colour profile\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    }
    throw std::logic_error("unknown profile kind");
}

// Each name appears in UTF-8 for creating the file and in UTF-16 for the service. The two forms
// must stay the same name, and the list includes letters outside ASCII and a surrogate pair.
const std::vector<ProfileFile> kProfileFiles = {
    {"sRGB Color Space Profile.icm", u"sRGB Color Space Profile.icm", ProfileKind::kSrgb},
    {"Wide Gamut.icc", u"Wide Gamut.icc", ProfileKind::kWideGamut},
    {"Scanner.icc", u"Scanner.icc", ProfileKind::kScanner},
    {"Prüfdruck Δ.icc", u"Prüfdruck Δ.icc", ProfileKind::kScanner},
    {"Farbe 📷.icc", u"Farbe 📷.icc", ProfileKind::kScanner},
    {"Two Intents.icc", u"Two Intents.icc", ProfileKind::kTwoIntents},
    {"Grey.icc", u"Grey.icc", ProfileKind::kGrey},
    {"No Curves.icc", u"No Curves.icc", ProfileKind::kNoCurves},
    {"Bad Tag.icc", u"Bad Tag.icc", ProfileKind::kBadTag},
    {"Broken.icc", u"Broken.icc", ProfileKind::kNotAProfile},
};

void ColourDirectoryTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scanfx-platform-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": cannot make a temporary directory";
    // Set only once the directory exists; until then it stays empty, which TearDown relies on.
    directory = pattern;
    for (const ProfileFile& file : kProfileFiles) {
        std::vector<uint8_t> bytes = MakeProfileBytes(file.kind);
        std::ofstream out(FileOf(file.name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << file.name << ": cannot write the test profile";
    }
    std::filesystem::create_directory(FileOf(kFolderName));
    ASSERT_EQ(ScanfxSetColourDirectory(directory.c_str()), 1);
}

void ColourDirectoryTest::TearDown() {
    ScanfxSetColourDirectory(nullptr);
    // TearDown runs even when SetUp stopped at a failed assertion, so the path may still be empty
    // here.
    if (!directory.empty()) std::filesystem::remove_all(directory);
}

std::filesystem::path ColourDirectoryTest::FileOf(std::string_view name) const { return directory / name; }

std::u16string ColourDirectoryTest::WindowsPathOf(std::u16string_view name) const {
    WCHAR buffer[MAX_PATH] = {};
    // The size is in bytes, not characters: two for each element of the buffer.
    DWORD size = sizeof buffer;
    EXPECT_TRUE(GetColorDirectoryW(nullptr, buffer, &size));
    return std::u16string(buffer) + u"\\" + std::u16string(name);
}

HPROFILE ColourDirectoryTest::Open(std::u16string_view name) const {
    std::u16string path = WindowsPathOf(name);
    // The size is in bytes and includes the terminator: a path of 10 units gives 22. The structure
    // points into the local string, which must therefore outlive the call below.
    PROFILE profile = {PROFILE_FILENAME, path.data(), static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR))};
    return OpenColorProfileW(&profile, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING);
}
