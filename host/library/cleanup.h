// SPDX-License-Identifier: MIT
/* Page clean-up with the library's calls (scanfx/cleanup.h), in the tool's one order:
   the orientation (the file's, then --rotate), the crop to the page, the deskew, the
   despeckle and the blank test. The size options of scale come after. */
#ifndef SCANFX_HOST_LIBRARY_CLEANUP_H
#define SCANFX_HOST_LIBRARY_CLEANUP_H

#include <stdint.h>

#include <string>
#include <vector>

#include "host/core/image.h"
#include "scanfx/cleanup.h"

struct CleanupSettings {
    uint32_t rotate = 0;     /* 0, 90, 180 or 270 degrees clockwise */
    bool autoOrient = false; /* the file's orientation applied, and written as 1 */
    bool cropBorder = false; /* cropped to the page found against the lid */
    bool deskew = false;
    int32_t despeckle = 0; /* the largest speck removed, in pixels; 0: none */
    bool skipBlank = false;
    int32_t blankMillionths = kScanfxBlankDefaultMillionths; /* of the central area */

    bool Any() const { return rotate != 0 || autoOrient || cropBorder || deskew || despeckle != 0 || skipBlank; }
};

/* The shape that the orientation steps leave for an image of shape whose file states
   orientation (0 for none): its sides swapped by a quarter turn. The crop can only
   make it smaller. */
ImageShape OrientedShape(const ImageShape& shape, uint16_t orientation, const CleanupSettings& settings);

/* The most bytes CleanPage holds at once for an image of shape: the image, a new page
   as large (a turned, straightened or cropped copy) and the most that one of the
   library's calls works with. */
uint64_t CleanupMemoryBytes(const ImageShape& shape, const CleanupSettings& settings);

/* Cleans image as settings say, in the order above. A note in notes, after prefix
   ("scan.tif: page 3: "), says what each step did ("deskewed by 1.70°"). Applying the
   file's orientation sets details' to 1; a quarter turn swaps its resolution's axes. Returns false when the page is
   blank and settings.skipBlank: it is to be left out. Throws ToolError naming name when the library refuses,
   std::bad_alloc when memory runs out. */
bool CleanPage(Image& image, ImageDetails& details, const CleanupSettings& settings, const std::string& name,
               const std::string& prefix, std::vector<std::string>& notes);

/* The refusal of a document whose every page the clean-up left out as blank, after
   its name. */
inline constexpr char kEveryPageBlank[] = "has no page left to write: every page was left out as blank";

/* The library's view of image's rows. */
ScanfxImage CleanupView(Image& image);

/* The orientation that turns a page by degrees clockwise (90, 180 or 270). */
uint16_t OrientationOfTurn(uint32_t degrees);

#endif
