// SPDX-License-Identifier: MIT
/* JPEG files through libjpeg-turbo: 8-bit grey and 24-bit RGB (YCbCr), baseline and
   progressive, with their JFIF (or EXIF) resolution, ICC profile (APP2 ICC_PROFILE
   chunks), EXIF and XMP (APP1). libjpeg's messages become the tool's: nothing of it
   prints. */
#ifndef SCANFX_HOST_FORMATS_JPEG_IO_H
#define SCANFX_HOST_FORMATS_JPEG_IO_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/formats/image_file.h"

class InputFile;
class OutputFile;

/* Empty when JPEG holds images of bitsPerPixel (8-bit grey and 24-bit RGB); otherwise
   the writer's refusal, saying which formats keep them. */
std::string JpegDepthProblem(uint32_t bitsPerPixel);

/* True when bytes start as a JPEG file does (SOI followed by a marker). */
bool LooksLikeJpeg(const uint8_t* bytes, size_t size);

/* Reads the JPEG in `in` into loaded: 8-bit grey or 24-bit RGB, the resolution (JFIF,
   else EXIF), the profile, the EXIF and XMP blocks, and the EXIF block's text fields
   and orientation, which is carried, not applied. A profile whose chunks are missing or repeated is left out
   with a note. Throws ToolError naming the file for a kind scanfx does not take (CMYK,
   12-bit, arithmetic-coded, lossless, more than 200 progressive scans: saying what it
   holds), a damaged or truncated file (damaged data is never decoded as grey), a file
   too short for the size its header states, or more memory than the budget allows,
   judged before the pixels are allocated: the image, libjpeg's rows and, for a
   progressive file, its coefficients (two bytes a sample). */
void ReadJpeg(InputFile& in, const ReadOptions& options, LoadedImage& loaded);

/* Reads the markers of the JPEG in `in` as ReadJpeg does, and not its data:
   loaded.image has the sizes and depth without pixels, nothing is decoded and nothing
   is held from options.budget. */
void DescribeJpeg(InputFile& in, const ReadOptions& options, LoadedImage& loaded);

/* image (8-bit grey or 24-bit RGB of maxval 255) as JPEG data in memory, at settings'
   quality and subsampling, with optimised Huffman tables. With details, the file's
   markers carry its resolution (JFIF), profile (APP2), EXIF block (APP1: the one given
   or a new one, with the text fields, orientation, resolution and size of the image
   written, see WriteExif) and XMP packet (APP1); without, the data has
   only libjpeg's JFIF header (as a PDF's DCT image wants). Beside the data, encoding
   takes the whole image's coefficients, two bytes a sample (WriteMemoryBytes).
   Throws ToolError naming name for another depth ("JPEG holds 8-bit grey and 24-bit
   RGB; write 16-bit images as PNG, TIFF or PDF, or reduce them with
   --output-depth 8") or a libjpeg failure, std::bad_alloc
   when memory runs out. */
std::vector<uint8_t> EncodeJpeg(const Image& image, const ImageDetails* details, const JpegSettings& settings,
                                const std::string& name);

/* Why an image of shape cannot be written as JPEG ("JPEG holds 8-bit grey and 24-bit
   RGB; write 16-bit images as PNG, TIFF or PDF, or reduce them with
   --output-depth 8"); empty when it can. */
std::string JpegWriteProblem(const ImageShape& shape);

/* Writes image as a JPEG file with details, as EncodeJpeg does, encoded straight into
   out, adding to notes what JPEG could not keep: text fields that an EXIF block has
   no tag for, a block or profile too large. Throws
   ToolError on a write error or another depth. */
void WriteJpeg(const Image& image, const ImageDetails& details, const JpegSettings& settings, OutputFile& out,
               std::vector<std::string>* notes = nullptr);

#endif
