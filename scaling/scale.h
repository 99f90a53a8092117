// SPDX-License-Identifier: MIT
/* Scale: resizing a host's image record through the row-streaming resampler, and the
   helpers that let 1-bit images pass through it as 8-bit grey. */
#ifndef SCANFX_SCALING_SCALE_H
#define SCANFX_SCALING_SCALE_H

#include <stdint.h>

#include "scanfx/scanfx.h"

/* Scale's two results. */
enum : int32_t {
    kScaleOk = 0,
    kScaleFailed = 1,
};

/* The status of a resize inside Scale: 0 or this one failure value. */
constexpr uint32_t kResizeFailed = 0xC000FFFDu;

/* Resizes the record's image to newWidth x newHeight at its own depth (1, 8, 16, 24 or
   48 bits per pixel): rows are read ScanfxStrideBytes apart, resampled, handed to the
   record's SetData as one block of stride * newHeight bytes, and the record's width
   and height are set, and its bytesPerLine to the stride of the new width at the
   bitsPerPixel the record holds once SetData has returned. Returns kScaleOk, or
   kScaleFailed with the record untouched, SetData uncalled and nothing left allocated
   when: the record or its pixels are null; the depth is another; a size is 0, 2^31 or
   more, or makes a byte count that does not fit in 32 bits (the output, the 1-bit
   work row); the resampler refuses (nothing is allocated then); memory runs out. An exception thrown by
   SetData passes through with every block of the resize released and the record's
   width, height and bytesPerLine as they were. */
int32_t ScaleImage(CS_ImageData* image, uint32_t newWidth, uint32_t newHeight);

/* ScaleImage with the resampler's kernels chosen at cpuLevel (a kCpu... value of
   scaling/cpu.h, taken as the processor's when above it), for tests that run Scale at
   either level; ScaleImage asks for kCpuHighest. */
int32_t ScaleImageAtLevel(CS_ImageData* image, uint32_t newWidth, uint32_t newHeight, int32_t cpuLevel);

/* Widens byteCount packed bytes to eight bytes each, most significant bit first:
   0xFF for a set bit, 0x00 for a clear one. Through a table of 256 words. */
void ExpandBitsToBytes(const uint8_t* packed, uint8_t* bytes, uint32_t byteCount);

/* Sets bit i of the packed row (mask 0x80 >> (i & 7) of byte i >> 3) when byte i is 128
   or more and clears it otherwise, for i below pixelCount; no other bit is touched.
   Eight bytes at a time. */
void PackBytesToBits(const uint8_t* bytes, uint8_t* packed, uint32_t pixelCount);

/* The same two, a bit at a time: the reference of the fast ones. */
void ExpandBitsToBytesReference(const uint8_t* packed, uint8_t* bytes, uint32_t byteCount);
void PackBytesToBitsReference(const uint8_t* bytes, uint8_t* packed, uint32_t pixelCount);

#endif
