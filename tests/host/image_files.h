// SPDX-License-Identifier: MIT
/* Image files for the tests of the tool's formats, made and taken apart with libtiff
   and libpng directly rather than through the tool: pictures as plain samples, the
   PNM, TIFF and PNG files that hold them, and what a written file holds. */
#ifndef SCANFX_TESTS_HOST_IMAGE_FILES_H
#define SCANFX_TESTS_HOST_IMAGE_FILES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "host/core/image.h"

/* A picture as samples in row order, three per pixel for 24 and 48 bits; bilevel
   samples are 1 for black. */
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 8;
    std::vector<uint32_t> samples;

    bool operator==(const Picture& other) const = default;
};

void PrintTo(const Picture& picture, std::ostream* os);

/* The samples of an image in the tool's memory layout, or of the image in a file as
   the tool reads it (a failed read gives an empty picture and a test failure). */
Picture PictureOf(const Image& image);
Picture PictureInFile(const std::string& path);

/* The binary PNM file of a picture (P4, P5 or P6, 16-bit samples big-endian). */
std::string PnmOf(const Picture& picture);

/* Rows of a picture packed as files hold them: bilevel bits from the first pixel down
   (inverted when zeroIsBlack), padding bits set when setPadding; 16-bit samples in
   the machine's order, or big-endian when bigEndian. */
std::vector<uint8_t> PackedRows(const Picture& picture, bool zeroIsBlack, bool setPadding, bool bigEndian);

/* One TIFF page written as it is described. */
struct TiffPage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = 1;  /* PHOTOMETRIC_MINISBLACK */
    uint16_t sampleFormat = 1; /* SAMPLEFORMAT_UINT */
    uint16_t compression = 1;  /* COMPRESSION_NONE */
    uint16_t extraSample = 0;  /* when not 0, the last sample is extra, of this type */
    uint32_t rowsPerStrip = 0; /* 0: one strip */
    uint32_t tileSize = 0;     /* not 0: square tiles of this size instead of strips */
    std::vector<uint8_t> rows; /* packed rows, 16-bit samples in the machine's order */
    float xResolution = 0;     /* 0: no resolution */
    float yResolution = 0;
    uint16_t resolutionUnit = 2; /* RESUNIT_INCH */
    std::string iccProfile;
    uint16_t orientation = 0; /* 0: none stated */
};

/* A page for a picture: its layout, the photometric given (min-is-white bilevel
   stored with 1 = black, min-is-black with 0 = black), padding bits set. */
TiffPage PageOf(const Picture& picture, uint16_t photometric = 0);

/* Writes the pages to path, little- or big-endian; a test failure if libtiff fails. */
void WriteTiffFile(const std::string& path, const std::vector<TiffPage>& pages, bool bigEndian = false);

/* What a written TIFF's first page holds. */
struct TiffFacts {
    uint16_t photometric = 0;
    uint16_t compression = 0;
    uint16_t bitsPerSample = 0;
    float xResolution = 0;
    float yResolution = 0;
    uint16_t resolutionUnit = 0;
    std::string iccProfile;
    std::vector<uint8_t> firstRow; /* as stored, decompressed */
};
TiffFacts ReadTiffFacts(const std::string& path);

/* One PNG written as it is described. */
struct PngFile {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 8;
    int colourType = 0; /* PNG_COLOR_TYPE_GRAY */
    bool interlaced = false;
    std::vector<uint8_t> rows;   /* packed rows as PNG holds them (16-bit big-endian) */
    uint32_t xPixelsPerUnit = 0; /* 0: no pHYs */
    uint32_t yPixelsPerUnit = 0;
    int unit = 1; /* PNG_RESOLUTION_METER */
    std::string iccProfile;
};

/* A PNG for a picture, bilevel with 0 = black, padding bits set. */
PngFile PngOf(const Picture& picture);

void WritePngFile(const std::string& path, const PngFile& png);

/* What a written PNG holds: its rows as stored, its pHYs and iCCP. */
PngFile ReadPngFile(const std::string& path);

/* A PNG chunk with its length and CRC, after the signature for the first (IHDR). */
std::string PngChunk(const std::string& type, const std::string& data);

/* A field of an EXIF block made by hand: a short (type 3), long (4), rational (5,
   stored after its directory, or at offset instead when that is not 0, for hostile
   blocks) or ASCII text (2). */
struct ExifField {
    uint16_t tag = 0;
    uint16_t type = 3;
    uint32_t value = 0;
    uint32_t denominator = 1;
    uint32_t offset = 0;
    const char* text = "";
};

/* An EXIF block (the TIFF structure after "Exif\0\0") of a first directory of fields
   and, when exifFields is not empty, an EXIF directory of those that it points to. */
std::vector<uint8_t> ExifBlock(bool bigEndian, const std::vector<ExifField>& fields,
                               const std::vector<ExifField>& exifFields = {});

/* What an EXIF block states for tag in its first directory or its EXIF directory,
   taken apart by hand: a short's or long's value, a rational's quotient, an ASCII
   text; type 0 when the tag is not there. */
struct ExifValue {
    uint16_t type = 0;
    double number = 0;
    std::string text;
};
ExifValue ExifValueOf(const std::vector<uint8_t>& block, uint16_t tag);

/* The types of a PNG's chunks in file order. */
std::vector<std::string> PngChunkTypes(const std::string& png);

#endif
