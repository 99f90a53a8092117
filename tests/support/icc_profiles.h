// SPDX-License-Identifier: MIT
/* ICC profiles for tests, made with Little CMS 2, as bytes or written to files. */
#ifndef SCANFX_TESTS_SUPPORT_ICC_PROFILES_H
#define SCANFX_TESTS_SUPPORT_ICC_PROFILES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace icc_profiles {

enum class Kind {
    kSrgb,       /* the sRGB profile (display class) */
    kWideRgb,    /* an RGB matrix-shaper with wide primaries and gamma 2.2 (display class) */
    kScannerRgb, /* the wide matrix-shaper of the input class ('scnr'), as a scanner's */
    kTwoIntents, /* input class whose perceptual and colorimetric tables differ */
    kGrey,       /* grey (display class): not RGB, so no RGB transform takes it */
    kNoCurves,   /* display class, a matrix without its tone curves */
    kBadTag,     /* display class whose red tone curve has a type no reader knows */
    kBroken,     /* a few lines of text, longer than a profile header */
};

/* The bytes of a profile of the given kind; throws std::runtime_error if Little CMS
   cannot make it. */
std::vector<uint8_t> Bytes(Kind kind);
/* Writes a profile of the given kind to a file; throws std::runtime_error on failure. */
void Write(Kind kind, const std::string& path);

inline void WriteSrgb(const std::string& path) { Write(Kind::kSrgb, path); }
inline void WriteWideRgb(const std::string& path) { Write(Kind::kWideRgb, path); }
inline void WriteScannerRgb(const std::string& path) { Write(Kind::kScannerRgb, path); }
inline void WriteGrey(const std::string& path) { Write(Kind::kGrey, path); }
inline void WriteBroken(const std::string& path) { Write(Kind::kBroken, path); }

} // namespace icc_profiles

#endif
