/* ICC profiles for tests, made with Little CMS 2 and written to files. */
#ifndef SCANFX_TESTS_SUPPORT_ICC_PROFILES_H
#define SCANFX_TESTS_SUPPORT_ICC_PROFILES_H

#include <string>

namespace icc_profiles {

/* The sRGB profile (display class). */
void WriteSrgb(const std::string& path);
/* An RGB matrix-shaper with wide primaries and gamma 2.2 (display class). */
void WriteWideRgb(const std::string& path);
/* An RGB matrix-shaper of the input class ('scnr'), as a scanner's profile. */
void WriteScannerRgb(const std::string& path);
/* A grey profile (display class): not RGB, so no RGB transform takes it. */
void WriteGrey(const std::string& path);
/* Bytes that are no profile. */
void WriteBroken(const std::string& path);

}  // namespace icc_profiles

#endif
