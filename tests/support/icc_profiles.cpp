// SPDX-License-Identifier: MIT
/* Test profiles through Little CMS 2. */
#include "support/icc_profiles.h"

#include <lcms2.h>
#include <string.h>

#include <fstream>
#include <stdexcept>

namespace icc_profiles {
namespace {

// Builds test profiles in memory and hands them out as bytes or as files. A maker function returns
// an open Little CMS handle, or null on failure, and SaveAndClose turns that into bytes or an
// exception, so the makers can pass null along. Two kinds take another route: one has its finished
// bytes damaged through the tag table, and one is plain text that never meets Little CMS.
// BigEndian32 serves the damage step, since ICC numbers are stored with the high byte first.
uint32_t BigEndian32(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

// Takes ownership of the handle and closes it whether or not saving works.
std::vector<uint8_t> SaveAndClose(cmsHPROFILE profile) {
    if (profile == nullptr) throw std::runtime_error("Little CMS could not make a test profile");
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    // With a null buffer the call only reports the size needed; the second call fills the buffer.
    bool saved = cmsSaveProfileToMem(profile, nullptr, &size) != 0;
    if (saved) {
        bytes.resize(size);
        saved = cmsSaveProfileToMem(profile, bytes.data(), &size) != 0;
    }
    cmsCloseProfile(profile);
    if (!saved) throw std::runtime_error("Little CMS could not save a test profile");
    return bytes;
}

cmsHPROFILE WideRgb() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile keeps its own copy of the curves, so the one curve used for three channels is
    // freed once, here.
    cmsFreeToneCurve(gamma);
    return profile;
}

cmsHPROFILE ScannerRgb() {
    cmsHPROFILE profile = WideRgb();
    // Only the class in the header changes; colours are those of WideRgb.
    if (profile != nullptr) cmsSetDeviceClass(profile, cmsSigInputClass);
    return profile;
}

/* Device RGB to PCS XYZ through tone curves of the given gamma and sRGB's primaries,
   in the curves-matrix-curves form of a lutAtoBType table. */
cmsPipeline* CurvesAndMatrix(double gamma) {
    /* XYZ in a table is encoded with 1.0 at 0x8000 of 0xFFFF. */
    constexpr double kXyzScale = 32768.0 / 65535.0;
    // Device white (1, 1, 1) gives the row sums. The middle row sums to 1.0, so Y becomes 32768 /
    // 65535, which is stored as 0x8000.
    const double matrix[9] = {0.4360747 * kXyzScale, 0.3850649 * kXyzScale, 0.1430804 * kXyzScale,
                              0.2225045 * kXyzScale, 0.7168786 * kXyzScale, 0.0606169 * kXyzScale,
                              0.0139322 * kXyzScale, 0.0971045 * kXyzScale, 0.7141733 * kXyzScale};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* identity = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsToneCurve* identities[3] = {identity, identity, identity};
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    // The pipeline owns the inserted stages, and a curve stage copies its curves. That is why both
    // curves can be freed below while the pipeline lives on.
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, matrix, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, identities));
    cmsFreeToneCurve(curve);
    cmsFreeToneCurve(identity);
    return pipeline;
}

/* A scanner profile whose perceptual table (gamma 1.4) and relative colorimetric table
   (gamma 2.6) differ, so that a transform shows which intent it was made with. */
cmsHPROFILE TwoIntents() {
    cmsHPROFILE profile = ScannerRgb();
    if (profile == nullptr) return nullptr;
    cmsPipeline* perceptual = CurvesAndMatrix(1.4);
    cmsPipeline* colorimetric = CurvesAndMatrix(2.6);
    bool written =
        cmsWriteTag(profile, cmsSigAToB0Tag, perceptual) && cmsWriteTag(profile, cmsSigAToB1Tag, colorimetric);
    // cmsWriteTag stores a copy, so both pipelines are freed here, before the result is checked,
    // and neither path leaks them.
    cmsPipelineFree(perceptual);
    cmsPipelineFree(colorimetric);
    if (!written) {
        // The throw skips SaveAndClose, which would otherwise close the profile.
        cmsCloseProfile(profile);
        throw std::runtime_error("Little CMS could not write the tables of a test profile");
    }
    return profile;
}

cmsHPROFILE Grey() {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    return profile;
}

cmsHPROFILE NoCurves() {
    cmsHPROFILE profile = WideRgb();
    if (profile == nullptr) return nullptr;
    // Writing a null value removes the tag from the profile.
    for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
        cmsWriteTag(profile, tag, nullptr);
    return profile;
}

/* Overwrites the type signature at the start of a tag's data. */
void CorruptTagType(std::vector<uint8_t>& bytes, uint32_t signature) {
    // The tag count follows the 128-byte header, and 12-byte entries start at 132: signature,
    // offset, size. Entry 2 is therefore at 132 + 24 = 156.
    const uint32_t tagCount = BigEndian32(bytes.data() + 128);
    for (uint32_t i = 0; i < tagCount; ++i) {
        const uint8_t* entry = bytes.data() + 132 + 12 * i;
        if (BigEndian32(entry) != signature) continue;
        // The offset counts from the start of the profile, and the first four bytes there name the
        // data's type. The entry itself stays intact, so the tag is still found. Another tag
        // sharing that offset changes with it.
        memcpy(bytes.data() + BigEndian32(entry + 4), "junk", 4);
        return;
    }
    throw std::runtime_error("a test profile lacks the tag to corrupt");
}

} // namespace

std::vector<uint8_t> Bytes(Kind kind) {
    switch (kind) {
    case Kind::kSrgb: return SaveAndClose(cmsCreate_sRGBProfile());
    case Kind::kWideRgb: return SaveAndClose(WideRgb());
    case Kind::kScannerRgb: return SaveAndClose(ScannerRgb());
    case Kind::kTwoIntents: return SaveAndClose(TwoIntents());
    case Kind::kGrey: return SaveAndClose(Grey());
    case Kind::kNoCurves: return SaveAndClose(NoCurves());
    case Kind::kBadTag: {
        std::vector<uint8_t> bytes = SaveAndClose(WideRgb());
        CorruptTagType(bytes, cmsSigRedTRCTag);
        return bytes;
    }
    case Kind::kBroken: {
        /* Longer than a profile header, so a reader cannot refuse it for its size alone. */
        std::string text(40, '\n');
        // Gives 40 + 10 * 27 = 310 bytes, against a header of 128.
        for (int i = 0; i < 10; ++i) text += "this is not an ICC profile\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    }
    // Reached only by a value outside the enumeration, as each listed kind returns or throws
    // above.
    throw std::logic_error("unknown profile kind");
}

void Write(Kind kind, const std::string& path) {
    // The bytes are made before the file is opened, so a failure in Little CMS leaves an existing
    // file untouched.
    const std::vector<uint8_t> bytes = Bytes(kind);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so the check below also catches a write that fails only
    // at that point.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

} // namespace icc_profiles
