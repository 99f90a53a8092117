// SPDX-License-Identifier: MIT
/* What every clean-up operation shares: the checks of an image, its rows, a row read as
   8-bit brightness, the page's background colour, the working memory of each
   operation and the blocks it comes in. */
#ifndef SCANFX_CLEANUP_PAGE_ACCESS_H
#define SCANFX_CLEANUP_PAGE_ACCESS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "scanfx/cleanup.h"

/* Whether the image can be worked on: pixels, sizes of 1 or more, a depth Scale takes,
   a stride within 32 bits. */
bool IsUsableImage(const ScanfxImage* image);

/* Bytes from one row to the next. */
inline size_t RowBytes(const ScanfxImage& image) {
    return static_cast<size_t>(ScanfxStrideBytes(static_cast<uint64_t>(image.width), image.bitsPerPixel));
}

inline uint8_t* RowOf(const ScanfxImage& image, int32_t y) {
    return image.pixels + static_cast<size_t>(y) * RowBytes(image);
}

/* Bits 1 of a 1-bit row are black; bit 7 of byte 0 is pixel 0. */
inline bool BitAt(const uint8_t* row, int32_t x) { return ((row[x >> 3] >> (7 - (x & 7))) & 1) != 0; }
inline void SetBit(uint8_t* row, int32_t x, bool black) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (x & 7));
    if (black) {
        row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | mask);
    } else {
        row[x >> 3] = static_cast<uint8_t>(row[x >> 3] & ~mask);
    }
}

inline uint32_t Load16(const uint8_t* at) {
    uint16_t value;
    memcpy(&value, at, 2);
    return value;
}
inline void Store16(uint8_t* at, uint32_t value) {
    const uint16_t sample = static_cast<uint16_t>(value);
    memcpy(at, &sample, 2);
}

/* 128-bit unsigned integers, for sums of squares and shares of whole pages. */
__extension__ typedef unsigned __int128 WideCount;

/* Samples per pixel (1 or 3) and bytes per sample (1 or 2) of a depth above 1. */
inline int32_t ChannelsOf(int32_t bitsPerPixel) { return bitsPerPixel == 24 || bitsPerPixel == 48 ? 3 : 1; }
inline int32_t SampleBytesOf(int32_t bitsPerPixel) { return bitsPerPixel == 16 || bitsPerPixel == 48 ? 2 : 1; }

/* The brightness of RGB in 8 bits, ITU-R BT.601 weights in 256ths. */
inline uint32_t Luma8(uint32_t r, uint32_t g, uint32_t b) { return (77 * r + 150 * g + 29 * b) >> 8; }

/* Row y as one 8-bit brightness per pixel (a 1-bit pixel 0 black or 255 white; a
   16-bit sample its high byte) into grey, width bytes. */
void ReadGreyRow(const ScanfxImage& image, int32_t y, uint8_t* grey);

/* The brightness of pixel x of a row of the image's depth. */
uint32_t GreyAt(const ScanfxImage& image, const uint8_t* row, int32_t x);

/* The page's background: the most common brightness of its outer frame (the outermost
   hundredth of the shorter side, one pixel at least, all round), and the mean colour,
   at the image's depth, of the frame's pixels near that brightness. */
struct Background {
    uint32_t grey;      /* 8-bit brightness */
    uint32_t sample[3]; /* samples at the image's depth (one used for grey); for 1 bit,
                           sample[0] is 1 when the background is black */
};
Background FindBackground(const ScanfxImage& image);

/* The most common value of a 256-bin histogram, counted over a window of nine levels
   so that noise does not split a peak; the lowest such level on a tie. */
uint32_t HistogramPeak(const uint64_t* histogram);

/* The blocks of one call's working memory, each taken from the library's heap, all
   allocated at once (AllocateAll) and freed together when the set goes. */
class WorkBlocks {
  public:
    static constexpr int32_t kMaxBlocks = 4;
    WorkBlocks() {}
    WorkBlocks(const WorkBlocks&) = delete;
    WorkBlocks& operator=(const WorkBlocks&) = delete;
    ~WorkBlocks();
    /* Adds a block of byteCount bytes to the plan; returns its index. */
    int32_t Plan(uint64_t byteCount);
    /* The heap's cost of the planned blocks, at most, on any build. */
    uint64_t HeldBytes() const;
    /* Allocates every planned block; false (and nothing held) when one fails or a
       size does not fit in memory's addresses. */
    bool AllocateAll();
    void* Block(int32_t index) const { return blocks_[index]; }

  private:
    uint64_t sizes_[kMaxBlocks] = {};
    void* blocks_[kMaxBlocks] = {};
    int32_t count_ = 0;
};

/* Each operation's blocks for an image, planned into blocks; false when the arguments
   are refused. The one place that sizes the working memory, for the calls and for
   ScanfxCleanupWorkBytes alike. */
bool PlanWork(int32_t operation, const ScanfxImage& image, int32_t parameter, WorkBlocks* blocks);

#endif
