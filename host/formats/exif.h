// SPDX-License-Identifier: MIT
/* EXIF blocks through libexif: the TIFF structure that a JPEG's APP1 marker holds after
   "Exif\0\0" and a PNG's eXIf chunk holds whole. From a block the tool reads the text
   fields that TIFF's tags hold too, the orientation and the resolution; into the block
   of a file it writes, it sets them and the image's size to those of the image
   written, keeping the rest of the block. */
#ifndef SCANFX_HOST_FORMATS_EXIF_H
#define SCANFX_HOST_FORMATS_EXIF_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "host/core/image.h"

/* A text field that a TIFF directory and an EXIF block's first directory hold in the
   tag of the same number, by the name the metadata gives it. */
struct TextTag {
    uint16_t tag;
    const char* name;
};

/* The text fields scanfx carries between TIFF tags and EXIF blocks. */
inline constexpr TextTag kTextTags[] = {
    {0x010E, "ImageDescription"}, {0x010F, "Make"},   {0x0110, "Model"},     {0x0131, "Software"},
    {0x0132, "DateTime"},         {0x013B, "Artist"}, {0x8298, "Copyright"},
};

/* True when key names one of kTextTags. */
bool IsTextTag(const std::string& key);

/* A TIFF or EXIF text value of size bytes (up to its first zero) as UTF-8: as it is
   when it is UTF-8 already (ASCII included), else read as Latin-1, what older writers
   put in 8-bit text. */
std::string TagText(const char* value, size_t size);

/* The most bytes of an EXIF block: what a JPEG marker holds after "Exif\0\0" (libexif
   reads no further either). */
constexpr size_t kMostExifBytes = 65527;

/* The notes for a block that would be larger, and for one of which nothing can be
   read. */
inline constexpr char kExifTooLarge[] = "the EXIF block is not kept: it is larger than a JPEG marker holds";
inline constexpr char kExifDamaged[] = "the EXIF block is not kept: it is damaged (nothing in it can be read)";

/* What an EXIF block states that the metadata carries. */
struct ExifFields {
    std::vector<std::pair<std::string, std::string>> text; /* of kTextTags, in its order; empty ones left out */
    uint16_t orientation = 0;                              /* 1 to 8; 0 when none is stated */
    Resolution resolution; /* XResolution, YResolution and ResolutionUnit (inch when not stated) */
};

/* What block states, read defensively: nothing of a block that is not EXIF or larger
   than kMostExifBytes, and of a damaged one what libexif finds sound. Throws
   std::bad_alloc. */
ExifFields ReadExif(const std::vector<uint8_t>& block);

/* metadata.exif read into metadata: its orientation, and the text fields metadata
   does not state already; with resolution, its resolution there unless one is
   present. */
void TakeExifFields(Metadata& metadata, Resolution* resolution);

/* What an EXIF block of a written file describes. */
struct ExifImage {
    uint32_t width = 0;
    uint32_t height = 0;
    Resolution resolution;
};

/* An EXIF block made for a written file; tooLarge when it would be larger than
   kMostExifBytes, and so is not made; damaged when nothing of the metadata's block
   could be read, so that the block made (if any) is a new one. */
struct ExifBlock {
    std::vector<uint8_t> bytes; /* empty when there is none to write */
    bool tooLarge = false;
    bool damaged = false;
};

/* The EXIF block of a file holding image, from metadata: its block, or when it has
   none and create is set, a new one if metadata states a text field of kTextTags (not
   empty) or an orientation. The block's text fields of kTextTags and its orientation
   are set to those metadata states (an orientation applied to the pixels is stated as
   1), its resolution to image's (taken out when image has none) and the image size
   it states (the EXIF directory's pixel dimensions, the first directory's width and
   length) to image's; the rest is kept, but for what libexif cannot read. Throws
   std::bad_alloc. */
ExifBlock WriteExif(const Metadata& metadata, const ExifImage& image, bool create);

/* True when block holds more than the fields that WriteExif sets: what a file with no
   place for the block loses (a block libexif cannot read is all loss). */
bool ExifHoldsMore(const std::vector<uint8_t>& block);

#endif
