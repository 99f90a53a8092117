// SPDX-License-Identifier: MIT
/* ICC profiles as the tool shows them, read through Little CMS: the few header fields
   and the description that the profile listing shows, and the one profile the tool
   writes itself, a wide-gamut RGB display profile for its demonstration. */
#ifndef SCANFX_HOST_LIBRARY_ICC_PROFILE_H
#define SCANFX_HOST_LIBRARY_ICC_PROFILE_H

#include <stdint.h>

#include <string>
#include <vector>

/* A four-character code of a profile as a big-endian number: IccSignature("RGB "). */
constexpr uint32_t IccSignature(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) | (uint32_t(uint8_t(text[2])) << 8) |
           uint32_t(uint8_t(text[3]));
}

/* What the listing shows of a profile, and the header's codes behind it. */
struct IccSummary {
    std::string colourSpace;           /* the data colour space's signature, trailing spaces cut: "RGB" */
    std::string profileClass;          /* the class signature with its meaning: "mntr (display)" */
    std::string description;           /* the 'desc' tag's text in UTF-8; empty when there is none */
    uint32_t colourSpaceSignature = 0; /* IccSignature("RGB ") */
    uint32_t classSignature = 0;       /* IccSignature("mntr") */
};

/* Reads the summary of the profile in bytes. False, with problem set to a phrase for
   a message, when bytes are not an ICC profile: shorter than a header, no 'acsp'
   signature, a declared size past the bytes or below the header, a tag table that
   does not fit, or a header and tag table that Little CMS does not read. The
   description is the 'desc' tag's text (a version 2 text description, or the first
   language of a version 4 multi-localized one); one that is missing, of another type
   or out of bounds leaves it empty, and does not make the profile bad. Samples outside
   printable ASCII in signatures are shown in hexadecimal, and control characters of a
   description as '?'. */
bool ReadIccSummary(const std::vector<uint8_t>& bytes, IccSummary& summary, std::string& problem);

/* The file name and description of the profile that MakeWideRgbProfile writes. */
extern const char kWideRgbProfileFileName[];
extern const char kWideRgbProfileDescription[];

/* An ICC version 2.1 display profile ('mntr', 'RGB ' data, 'XYZ ' connection space,
   D50 white point) of a wide-gamut RGB, as Little CMS makes one from its white point
   and primaries: D50-adapted primaries red (0.60974, 0.31111, 0.01947), green
   (0.20528, 0.62567, 0.06087) and blue (0.14919, 0.06322, 0.74457), whose sum is the
   D50 white, and a gamma 2.2 curve shared by the channels; with 'desc' and 'cprt'
   texts and a fixed creation date, so that its bytes are the same every time. Throws
   std::bad_alloc. */
std::vector<uint8_t> MakeWideRgbProfile();

#endif
