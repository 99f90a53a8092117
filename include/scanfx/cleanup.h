// SPDX-License-Identifier: MIT
/* Page clean-up, as a scanner driver does it in software after a scan: the skew of a
   page's lines and the rotation that straightens it, exact rotation by quarter turns
   and mirroring (a file's orientation applied), the page found against the lid or
   feeder background and cropped, black specks removed, and blank pages told apart.

   Every call works on an image given as a ScanfxImage: 1, 8, 16, 24 or 48 bits per
   pixel (bit 1 black; grey; RGB; 16-bit samples in the machine's order, as Scale's),
   rows ScanfxStrideBytes(width, bitsPerPixel) apart (scanfx/scanfx.h). The arithmetic
   is integer only, so every processor gives the same bytes. A call allocates at most
   ScanfxCleanupWorkBytes for its operation, frees it before it returns, and returns a
   kScanfxCleanup... result; the library keeps nothing between calls. Linux only: the
   Windows DLL does not hold these calls. */
#ifndef SCANFX_CLEANUP_H
#define SCANFX_CLEANUP_H

#include <stdint.h>

#include "scanfx/scanfx.h"

/* An image the caller owns. */
struct ScanfxImage {
    uint8_t* pixels;      /* first byte of the first row */
    int32_t width;        /* pixels per row, 1 or more */
    int32_t height;       /* rows, 1 or more */
    int32_t bitsPerPixel; /* 1, 8, 16, 24 or 48 */
};

/* A rectangle of an image, in pixels. */
struct ScanfxRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

/* The results of every call. */
enum : int32_t {
    kScanfxCleanupOk = 0,
    kScanfxCleanupBadArgument = 1, /* a null pointer, a size of 0 or below, a depth
                                      not taken, a row whose stride does not fit in 32
                                      bits, a destination of the wrong size or depth, or
                                      a parameter out of its range */
    kScanfxCleanupNoMemory = 2,    /* the working memory could not be allocated; the
                                      images are as they were */
};

/* The operations, for ScanfxCleanupWorkBytes. */
enum : int32_t {
    kScanfxCleanupDetectSkew = 1,
    kScanfxCleanupRotate = 2,
    kScanfxCleanupOrient = 3,
    kScanfxCleanupFindPage = 4,
    kScanfxCleanupCrop = 5,
    kScanfxCleanupDespeckle = 6,
    kScanfxCleanupBlank = 7,
};

/* The angles of ScanfxDetectSkew and ScanfxRotate, in hundredths of a degree. */
const int32_t kScanfxSkewLimit = 1000;        /* skew is looked for within +-10 degrees */
const int32_t kScanfxRotateLimit = 4500;      /* ScanfxRotate turns by at most 45 degrees */
const int32_t kScanfxDespeckleLimit = 100000; /* the largest speck ScanfxDespeckle takes */
/* ScanfxIsBlank's default threshold, in millionths of the central area: a page whose
   dark share is below 0.003 % is blank. One short word, a line, a signature or a
   stamp at 150 dpi or more lies above it (a word of five letters 2 mm high, about
   0.006 %); scanner noise, dust and faint show-through below. */
const int32_t kScanfxBlankDefaultMillionths = 30;

struct ScanfxSkew {
    int32_t found; /* 1: the page's lines have the angle below; 0: no skew found (too
                      little content, no lines, or lines beyond the limit) */
    int32_t angle; /* hundredths of a degree, positive when the lines rise to the right
                      (turned counter-clockwise as seen); 0 when not found */
};

struct ScanfxBlank {
    int32_t blank;          /* 1 when darkMillionths is below the threshold */
    int32_t darkMillionths; /* the dark share of the central area, in millionths */
};

#if !defined(_WIN32)
extern "C" {

/* The most bytes the library allocates during one call of operation on a width x
   height image of bitsPerPixel (parameter: ScanfxDespeckle's maxPixels, ignored by the
   others), the heap's own cost per block included; the caller's images are not
   counted. 0 for an operation or arguments the call refuses. At most one page of the
   image's size and a few rows. */
SCANFX_API uint64_t ScanfxCleanupWorkBytes(int32_t operation, int32_t width, int32_t height, int32_t bitsPerPixel,
                                           int32_t parameter);

/* The skew of the page's text lines or rules, to a hundredth of a degree, within
   kScanfxSkewLimit and up to a quarter of a degree beyond (so that lines at the limit
   are found). Found from projection profiles over a reduced page: its dark pixels
   (darker than half the paper's brightness) at the top or bottom edge of a stroke, so
   that a dark lid or a black area counts only along its edge, counted in cells of
   16 x 1 pixels (coarser above 4096 rows), projected along trial angles in quarter
   degrees, then twentieths and hundredths around the best, whose sum of squared
   bins is the largest. No skew is found when the page has too little dark content
   (under 1 pixel in 20000), when no angle's profile stands out from the others by a
   quarter, or when the best lies beyond the reach. */
SCANFX_API int32_t ScanfxDetectSkew(const ScanfxImage* page, ScanfxSkew* skew);

/* Turns source by angle hundredths of a degree counter-clockwise (as seen) about its
   centre into destination, of the same size and depth, by bilinear interpolation in
   fixed point; a 1-bit image is interpolated as grey and thresholded at half, so line
   art stays line art. What the source does not cover is filled with the page's
   background: the most common colour of its outer frame. |angle| at most
   kScanfxRotateLimit. Deskewing is ScanfxRotate by minus the skew. */
SCANFX_API int32_t ScanfxRotate(const ScanfxImage* source, ScanfxImage* destination, int32_t angle);

/* Writes source as an image stored with TIFF/EXIF orientation 1 to 8 is seen: 1 as it
   is, 2 mirrored left to right, 3 turned by 180 degrees, 4 mirrored top to bottom, 5
   transposed, 6 turned 90 degrees clockwise, 7 transverse, 8 turned 90 degrees
   counter-clockwise. destination has the source's size for 1 to 4, width and height
   swapped for 5 to 8, and its depth. Exact at every depth. */
SCANFX_API int32_t ScanfxOrient(const ScanfxImage* source, ScanfxImage* destination, int32_t orientation);

/* The page within a scan against a dark or light lid or feeder background: the colour
   of the image's outer frame is taken as the background, and the page is the bounding
   box of the rows and columns of which more than 1/64 differs from it. Against a dark
   lid that is the sheet; against a light one, its shadow edge or, without one, its
   content. *found is 0, and *page the whole image, when nothing differs. */
SCANFX_API int32_t ScanfxFindPage(const ScanfxImage* image, ScanfxRect* page, int32_t* found);

/* Copies the rectangle of source into destination, of the rectangle's size and the
   source's depth. The rectangle must lie within source. */
SCANFX_API int32_t ScanfxCrop(const ScanfxImage* source, const ScanfxRect* rect, ScanfxImage* destination);

/* Removes, in place, every 8-connected black speck of 1 to maxPixels pixels
   (kScanfxDespeckleLimit at most). On line art a speck's pixels turn white. On grey
   and colour pages the dark pixels (darker than half the background's brightness,
   the background as ScanfxRotate finds it) form the specks, and a speck's pixels take
   the background's colour; the grey fringe around one stays. *removed (may be null)
   receives the number of pixels changed. */
SCANFX_API int32_t ScanfxDespeckle(ScanfxImage* page, int32_t maxPixels, int64_t* removed);

/* Whether the page is blank: the share of dark pixels in its central area (a tenth of
   the width and of the height left out on each side), a pixel counting when it is
   darker than half the paper's brightness and at least four of its eight neighbours
   are too, so that scanner noise, dust and faint show-through from the back do not
   count while a stroke of a pen does. blank when that share is below
   thresholdMillionths (0 to 1000000). */
SCANFX_API int32_t ScanfxIsBlank(const ScanfxImage* page, int32_t thresholdMillionths, ScanfxBlank* result);
}
#endif

#endif
