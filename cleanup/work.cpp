// SPDX-License-Identifier: MIT
/* The working memory of every clean-up operation, planned in one place for the calls
   themselves and for ScanfxCleanupWorkBytes. */
#include "cleanup/page_access.h"
#include "cleanup/skew.h"

bool PlanWork(int32_t operation, const ScanfxImage& image, int32_t parameter, WorkBlocks* blocks) {
    const uint64_t width = static_cast<uint64_t>(image.width);
    const uint64_t height = static_cast<uint64_t>(image.height);
    switch (operation) {
    case kScanfxCleanupDetectSkew: {
        const SkewGrid grid = SkewGridFor(image.width, image.height);
        blocks->Plan(3 * width);                                                                  // three grey rows
        blocks->Plan(2 * static_cast<uint64_t>(grid.rows) * static_cast<uint64_t>(grid.columns)); // the cells
        blocks->Plan(8 * static_cast<uint64_t>(grid.bins));                                       // the profile
        blocks->Plan(4 * static_cast<uint64_t>(grid.columns));                                    // the shears
        return true;
    }
    case kScanfxCleanupRotate:
    case kScanfxCleanupOrient:
    case kScanfxCleanupCrop: return true;
    case kScanfxCleanupFindPage:
        blocks->Plan(width);      // a grey row
        blocks->Plan(4 * height); // per row, the pixels that differ from the background
        blocks->Plan(4 * width);  // per column
        return true;
    case kScanfxCleanupDespeckle:
        if (parameter < 1 || parameter > kScanfxDespeckleLimit) return false;
        blocks->Plan(ScanfxStrideBytes(width, 1) * height);        // the bitmap of large components
        blocks->Plan(16 * (static_cast<uint64_t>(parameter) + 1)); // the pixels followed
        return true;
    case kScanfxCleanupBlank: blocks->Plan(4 * width); return true; // a grey row, three rows of flags
    default: return false;
    }
}

extern "C" uint64_t ScanfxCleanupWorkBytes(int32_t operation, int32_t width, int32_t height, int32_t bitsPerPixel,
                                           int32_t parameter) {
    // Only the sizes matter: any address stands for the pixels.
    uint8_t anywhere = 0;
    const ScanfxImage image = {&anywhere, width, height, bitsPerPixel};
    WorkBlocks blocks;
    if (!IsUsableImage(&image) || !PlanWork(operation, image, parameter, &blocks)) return 0;
    return blocks.HeldBytes();
}
