// SPDX-License-Identifier: MIT
/* PNG files through libpng: 1-bit grey (0 is black in PNG), 8- and 16-bit grey, 8-
   and 16-bit RGB, interlaced or not, with their pHYs and iCCP chunks. libpng's
   messages become the tool's: nothing of it prints. */
#ifndef SCANFX_HOST_FORMATS_PNG_IO_H
#define SCANFX_HOST_FORMATS_PNG_IO_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/formats/image_file.h"

class InputFile;
class OutputFile;

/* True when bytes start with PNG's signature. */
bool LooksLikePng(const uint8_t* bytes, size_t size);

/* Reads the PNG in `in` into loaded: bilevel pixels with 1 = black, 16-bit samples
   little-endian, the resolution (pHYs), the ICC profile (iCCP) and the metadata (text
   chunks, the XMP packet, the eXIf block and what it states). Throws ToolError
   naming the file for a layout scanfx does not take (palette, alpha, 2- or 4-bit
   grey: saying what the file holds), a damaged or truncated file or more memory than
   the budget allows. */
void ReadPng(InputFile& in, const ReadOptions& options, LoadedImage& loaded);

/* Reads the chunks of the PNG in `in` as ReadPng does, and not its pixels: their data
   is skipped undecoded (its chunks one at a time in memory) and loaded.image has the
   sizes and depth without pixels; nothing is held from options.budget. */
void DescribePng(InputFile& in, const ReadOptions& options, LoadedImage& loaded);

/* Writes image as a PNG with the resolution, profile and metadata of details: text
   chunks, the XMP packet, and an eXIf chunk before the pixels when details carry an
   EXIF block, made to state the image written (see WriteExif); compression kNone
   writes at zlib level 0. A profile that libpng refuses for the image (one whose
   colour space is not the image's, or a damaged one), or an EXIF block too large or
   damaged, is left out, with a line saying so added to notes when given. Throws
   ToolError on a write error. */
void WritePng(const Image& image, const ImageDetails& details, Compression compression, OutputFile& out,
              std::vector<std::string>* notes = nullptr);

#endif
