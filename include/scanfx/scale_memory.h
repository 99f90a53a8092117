// SPDX-License-Identifier: MIT
/* An upper bound on the memory that scanfx itself holds during one Scale call, for a
   host that reserves memory before it reads an image's pixels. Header-only: the
   library exports nothing for it.

   Counted: every block the library allocates for the call, all of them held at once
   at its peak: the output buffer, the resampler's context, its two rows of integer
   sums, its two weight tables, the horizontal taps and enlargement blocks, the column
   sums, carried row and whole rows of a reduction on both axes, the narrow rows of a
   vertical enlargement, and the work row of a 1-bit image; and the heap's cost per
   block (its header, a block of 32 MiB or more rounded up to whole 2 MiB pages, the C
   runtime's bookkeeping and page rounding).
   Not counted: the host's own memory, that is its source rows (the record's pixels)
   and the copy that its SetData makes of the new rows, nor the stack, nor the freed
   blocks that the library keeps between calls (scanfx/cached_memory.h bounds those). */
#ifndef SCANFX_SCALE_MEMORY_H
#define SCANFX_SCALE_MEMORY_H

#include <stdint.h>

#include "scanfx/scanfx.h"

/* The resampler's context, at most, on any build. */
const uint64_t kScanfxScaleContextBytes = 256;
/* The most blocks one Scale call holds at once, and what the heap may add to each. */
const uint64_t kScanfxScaleBlockCount = 13;
const uint64_t kScanfxScaleBlockOverheadBytes = 64;

/* Bytes, at least the most that the library holds at any moment of one Scale call
   that resizes a srcWidth x srcHeight image of bitsPerPixel bits to newWidth x
   newHeight, whether the call succeeds or fails. It is somewhat generous (each axis's
   buffers are counted as if the largest kernel of its mode ran) and grows with the
   sizes only; sizes that Scale refuses outright get a bound as well, though Scale then
   allocates less or nothing. Computed in 64 bits; an output past 2^56 bytes gives
   UINT64_MAX. */
inline uint64_t ScanfxScaleMemoryBound(uint32_t srcWidth, uint32_t srcHeight, uint32_t newWidth, uint32_t newHeight,
                                       uint32_t bitsPerPixel) {
    const uint64_t w = srcWidth;
    const uint64_t h = srcHeight;
    const uint64_t nw = newWidth;
    const uint64_t nh = newHeight;
    const uint64_t channels = (bitsPerPixel == 24 || bitsPerPixel == 48) ? 3 : 1;

    // The output buffer: 2 x (stride x newHeight + stride).
    const uint64_t stride = ScanfxStrideBytes(nw, bitsPerPixel);
    const uint64_t huge = uint64_t(1) << 56;
    if (stride != 0 && nh + 1 > huge / (2 * stride)) return ~uint64_t(0);
    uint64_t bytes = 2 * (stride * nh + stride);

    bytes += kScanfxScaleContextBytes;
    // Two rows of three 4-byte sums per new pixel and one more; a weight table of
    // 16 bytes per new pixel or row and one more, for each axis.
    bytes += 24 * (nw + 1) + 16 * (nw + 1) + 16 * (nh + 1);
    // A horizontal reduction's taps: up to 9 four-byte integers per new pixel. An
    // enlargement's: 3 per pixel, and blocks of 68 bytes per 8 samples.
    if (nw < w) bytes += 36 * nw;
    if (nw > w) bytes += 12 * nw + 9 * channels * nw;
    // A reduction on both axes: the column sums (4 bytes a source sample), the carried
    // row (2 at most) and the whole rows' sums (2).
    if (nw < w && nh < h) bytes += 8 * channels * w;
    // A vertical enlargement: two rows of 16-bit lanes, one per new sample.
    if (nh > h) bytes += 4 * channels * nw;
    // A 1-bit image: one work row, twice the wider of the two widths and 128 bytes.
    if (bitsPerPixel == 1) bytes += 2 * (w > nw ? w : nw) + 128;

    // A block of 32 MiB or more gains at most 2 MiB from the heap's pages, and one from
    // 128 KiB on at most 4 KiB from the C runtime's: a sixteenth of it either way.
    return bytes + bytes / 16 + kScanfxScaleBlockCount * kScanfxScaleBlockOverheadBytes;
}

#endif
