/* TIFF files through libtiff: bilevel (min-is-white or min-is-black), 8- and 16-bit
   grey and RGB, in strips or tiles, with any compression libtiff decodes; written in
   strips, LZW by default. libtiff's messages become the tool's: nothing of it prints. */
#ifndef SCANFX_HOST_FORMATS_TIFF_IO_H
#define SCANFX_HOST_FORMATS_TIFF_IO_H

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "host/formats/image_file.h"

class InputFile;
class OutputFile;
class MemoryBudget;

/* True when bytes start as a TIFF file does ("II*\0" or "MM\0*", BigTIFF too). */
bool LooksLikeTiff(const uint8_t* bytes, size_t size);

/* Reads the page options.page of the TIFF in `in` into loaded: pixels with 1 = black
   for bilevel images and min-is-black grey, the resolution, the ICC profile and how
   bilevel bits were stored. Without a page, reads the first and adds a note when
   there are more. Throws ToolError naming the file for a layout scanfx does not take
   (saying what the file holds), a page that is not there, a damaged file or more
   memory than the budget allows. */
void ReadTiff(InputFile& in, const ReadOptions& options, LoadedImage& loaded);

/* Writes image as a one-page TIFF: bilevel as details.bilevel says (min-is-white
   unless it came min-is-black), the resolution and profile of details. Throws
   ToolError on a write error. */
void WriteTiff(const Image& image, const ImageDetails& details, Compression compression, OutputFile& out);

/* A TIFF of one or more pages being written into out, one directory per AddPage; the
   file is built in memory, its bytes held from budget (when not null) as pages come. */
std::unique_ptr<PageWriter> OpenTiffWriter(OutputFile& out, const WriteOptions& options, MemoryBudget* budget);

#endif
