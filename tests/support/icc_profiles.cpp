/* Test profiles through Little CMS 2. */
#include "support/icc_profiles.h"

#include <lcms2.h>

#include <fstream>
#include <stdexcept>

namespace icc_profiles {
namespace {

void Save(cmsHPROFILE profile, const std::string& path) {
    if (profile == nullptr) throw std::runtime_error("no profile made for " + path);
    bool saved = cmsSaveProfileToFile(profile, path.c_str());
    cmsCloseProfile(profile);
    if (!saved) throw std::runtime_error("cannot write " + path);
}

cmsHPROFILE WideRgb() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return profile;
}

}  // namespace

void WriteSrgb(const std::string& path) { Save(cmsCreate_sRGBProfile(), path); }

void WriteWideRgb(const std::string& path) { Save(WideRgb(), path); }

void WriteScannerRgb(const std::string& path) {
    cmsHPROFILE profile = WideRgb();
    cmsSetDeviceClass(profile, cmsSigInputClass);
    Save(profile, path);
}

void WriteGrey(const std::string& path) {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    Save(profile, path);
}

void WriteBroken(const std::string& path) { std::ofstream(path) << "this is not an ICC profile"; }

}  // namespace icc_profiles
