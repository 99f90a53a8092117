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

/* True when bytes start as a JPEG file does (SOI followed by a marker). */
bool LooksLikeJpeg(const uint8_t* bytes, size_t size);

/* Reads the JPEG in `in` into loaded: 8-bit grey or 24-bit RGB, the resolution, the
   profile, the EXIF and XMP blocks and the orientation. Throws ToolError naming the
   file for a layout scanfx does not take (CMYK, 12-bit: saying what it holds), a
   damaged or truncated file or more memory than the budget allows. */
void ReadJpeg(InputFile& in, const ReadOptions& options, LoadedImage& loaded);

/* image (8-bit grey or 24-bit RGB) as JPEG data in memory, at settings' quality and
   subsampling. With details, the file's markers carry its resolution (JFIF), profile,
   EXIF and XMP; without, the data has none (as a PDF's DCT image wants). Throws
   ToolError naming name for another depth ("JPEG holds 8-bit grey and 24-bit RGB;
   ... keep 16-bit images") or a libjpeg failure. */
std::vector<uint8_t> EncodeJpeg(const Image& image, const ImageDetails* details, const JpegSettings& settings,
                                const std::string& name);

/* Writes image as a JPEG file with details, as EncodeJpeg does, adding to notes what
   JPEG could not keep. Throws ToolError on a write error or another depth. */
void WriteJpeg(const Image& image, const ImageDetails& details, const JpegSettings& settings, OutputFile& out,
               std::vector<std::string>* notes = nullptr);

#endif
