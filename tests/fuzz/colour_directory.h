// SPDX-License-Identifier: MIT
/* The colour directory of the colour fuzzers: a temporary folder made once per process
   with a few test profiles, set as the service's colour directory and removed when the
   process exits. */
#ifndef SCANFX_TESTS_FUZZ_COLOUR_DIRECTORY_H
#define SCANFX_TESTS_FUZZ_COLOUR_DIRECTORY_H

#include <string>

/* The device whose profile list holds kScannerProfile. */
constexpr const char16_t* kFuzzDevice = u"Flatbed Scanner";
/* A source profile (display class, wide RGB) and the scanner's own (input class). */
constexpr const char16_t* kWideProfile = u"Wide Gamut.icc";
constexpr const char16_t* kScannerProfile = u"scanner.icc";

/* The directory's file-system path; made and set on the first call. Aborts when it
   cannot be made. */
const std::string& FuzzColourDirectory();

#endif
