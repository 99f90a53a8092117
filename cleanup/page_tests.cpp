// SPDX-License-Identifier: MIT
/* What is on a page: where the sheet lies against the lid or feeder background, and
   whether it is blank. */
#include "cleanup/page_access.h"

namespace {

/* A brightness differs from the background's when more than this many levels apart:
   above a scanner's noise, below the step from a black lid to paper or from paper to
   a shadow edge. */
constexpr uint32_t kBackgroundTolerance = 40;

/* The first and last index (of count) whose value exceeds limit; false when none. */
bool ExceedingSpan(const uint32_t* values, int32_t count, uint64_t limit, int32_t* first, int32_t* last) {
    *first = -1;
    for (int32_t i = 0; i < count; ++i) {
        if (values[i] > limit) {
            if (*first < 0) *first = i;
            *last = i;
        }
    }
    return *first >= 0;
}

} // namespace

extern "C" int32_t ScanfxFindPage(const ScanfxImage* image, ScanfxRect* page, int32_t* found) {
    if (!IsUsableImage(image) || page == nullptr || found == nullptr) return kScanfxCleanupBadArgument;
    WorkBlocks blocks;
    if (!PlanWork(kScanfxCleanupFindPage, *image, 0, &blocks)) return kScanfxCleanupBadArgument;
    if (!blocks.AllocateAll()) return kScanfxCleanupNoMemory;
    uint8_t* grey = static_cast<uint8_t*>(blocks.Block(0));
    uint32_t* rowCounts = static_cast<uint32_t*>(blocks.Block(1));
    uint32_t* columnCounts = static_cast<uint32_t*>(blocks.Block(2));
    const int32_t width = image->width;
    const int32_t height = image->height;

    const uint32_t background = FindBackground(*image).grey;
    for (int32_t x = 0; x < width; ++x) columnCounts[x] = 0;
    for (int32_t y = 0; y < height; ++y) {
        ReadGreyRow(*image, y, grey);
        uint32_t count = 0;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t level = grey[x];
            const bool differs = level > background + kBackgroundTolerance || level + kBackgroundTolerance < background;
            count += differs;
            columnCounts[x] += differs;
        }
        rowCounts[y] = count;
    }
    int32_t top = 0, bottom = 0, left = 0, right = 0;
    // More than a 64th of a row or column differs: a sheet's edge, not the lid's dust.
    if (!ExceedingSpan(rowCounts, height, static_cast<uint64_t>(width) / 64, &top, &bottom) ||
        !ExceedingSpan(columnCounts, width, static_cast<uint64_t>(height) / 64, &left, &right)) {
        *page = {0, 0, width, height};
        *found = 0;
        return kScanfxCleanupOk;
    }
    *page = {left, top, right - left + 1, bottom - top + 1};
    *found = 1;
    return kScanfxCleanupOk;
}

extern "C" int32_t ScanfxIsBlank(const ScanfxImage* page, int32_t thresholdMillionths, ScanfxBlank* result) {
    if (!IsUsableImage(page) || result == nullptr || thresholdMillionths < 0 || thresholdMillionths > 1000000)
        return kScanfxCleanupBadArgument;
    WorkBlocks blocks;
    if (!PlanWork(kScanfxCleanupBlank, *page, 0, &blocks)) return kScanfxCleanupBadArgument;
    if (!blocks.AllocateAll()) return kScanfxCleanupNoMemory;
    const int32_t width = page->width;
    const int32_t height = page->height;
    uint8_t* grey = static_cast<uint8_t*>(blocks.Block(0));
    // Three rows of dark flags, one a pixel, the row y at (y % 3).
    uint8_t* dark = grey + width;

    // The central area, a tenth of each side left out.
    const int32_t x0 = width / 10;
    const int32_t x1 = width - width / 10;
    const int32_t y0 = height / 10;
    const int32_t y1 = height - height / 10;
    uint64_t histogram[256] = {};
    for (int32_t y = y0; y < y1; ++y) {
        ReadGreyRow(*page, y, grey);
        for (int32_t x = x0; x < x1; ++x) ++histogram[grey[x]];
    }
    // Dark: below half the paper's brightness, the paper at least mid-grey, so that
    // a sheet dark all over is not taken for blank paper.
    uint32_t paper = HistogramPeak(histogram);
    if (paper < 128) paper = 128;
    auto readDark = [&](int32_t y) {
        uint8_t* flags = dark + static_cast<size_t>(y % 3) * static_cast<size_t>(width);
        ReadGreyRow(*page, y, grey);
        for (int32_t x = 0; x < width; ++x) flags[x] = 2 * uint32_t{grey[x]} < paper;
    };
    uint64_t counted = 0;
    if (y0 > 0) readDark(y0 - 1);
    readDark(y0);
    for (int32_t y = y0; y < y1; ++y) {
        if (y + 1 < height) readDark(y + 1);
        const uint8_t* rows[3] = {y > 0 ? dark + static_cast<size_t>((y - 1) % 3) * width : nullptr,
                                  dark + static_cast<size_t>(y % 3) * width,
                                  y + 1 < height ? dark + static_cast<size_t>((y + 1) % 3) * width : nullptr};
        for (int32_t x = x0; x < x1; ++x) {
            if (!rows[1][x]) continue;
            int32_t neighbours = 0;
            for (int32_t r = 0; r < 3; ++r) {
                if (rows[r] == nullptr) continue;
                if (x > 0) neighbours += rows[r][x - 1];
                if (r != 1) neighbours += rows[r][x];
                if (x + 1 < width) neighbours += rows[r][x + 1];
            }
            counted += neighbours >= 4;
        }
    }
    const uint64_t area = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
    result->darkMillionths = area == 0 ? 0 : static_cast<int32_t>(static_cast<WideCount>(counted) * 1000000 / area);
    result->blank = result->darkMillionths < thresholdMillionths;
    return kScanfxCleanupOk;
}
