// SPDX-License-Identifier: MIT
/* PNM files: P1 to P6 are read, P4, P5 and P6 written. Depths follow the form: P1 and
   P4 are 1 bit per pixel (bit 1 is black, kept as it is), P2 and P5 are 8 bits with a
   maxval up to 255 and 16 bits above, P3 and P6 likewise 24 or 48 bits. Two-byte
   samples are big-endian in the file and little-endian in the image. */
#ifndef SCANFX_HOST_FORMATS_PNM_IO_H
#define SCANFX_HOST_FORMATS_PNM_IO_H

#include <functional>
#include <string>

#include "host/core/image.h"

class InputFile;
class OutputFile;

/* Reads one image from in: the header (comments allowed between its fields), then the
   pixels, binary rows in whole-row reads. Stores the form ("P1" to "P6") in *format
   when it is not null. Throws ToolError naming the file when it is not a PNM file, the
   header or pixels are truncated or malformed, maxval is 0 or above 65535, a sample
   exceeds maxval, or the size is zero or too large to hold (checked before anything is
   allocated). Calls beforeAllocating, when given, with the image's shape once the
   header is judged and before the pixels are allocated; it may throw to refuse. */
Image ReadPnm(InputFile& in, std::string* format,
              const std::function<void(const ImageShape& shape)>& beforeAllocating = nullptr);

/* Reads the header of the image in `in` as ReadPnm does, with its checks against the
   file's length, and not its pixels: the image's sizes, depth and maxval without
   pixels. */
Image DescribePnm(InputFile& in, std::string* format);

/* The binary form that holds an image of bitsPerPixel: "P4", "P5" or "P6". */
const char* PnmFormatFor(uint32_t bitsPerPixel);

/* Writes image (1, 8, 16, 24 or 48 bits per pixel) to out in its binary form with its
   maxval. Throws ToolError on a write error. */
void WritePnm(const Image& image, OutputFile& out);

#endif
