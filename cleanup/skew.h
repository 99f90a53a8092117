// SPDX-License-Identifier: MIT
/* The reduced page that the skew search works on: the dark pixels counted in cells of
   cellWidth x cellHeight pixels, and the bins of its projection profiles. */
#ifndef SCANFX_CLEANUP_SKEW_H
#define SCANFX_CLEANUP_SKEW_H

#include <stdint.h>

struct SkewGrid {
    int32_t cellWidth;  /* pixels; 16 cell heights */
    int32_t cellHeight; /* pixels: 1 up to 4096 rows, then so that the grid has at most
                           4096 rows */
    int32_t columns;
    int32_t rows;
    int32_t margin; /* bins on each side of the rows for lines sheared by up to the
                       search's widest angle */
    int32_t bins;   /* rows + 2 * margin */
};

SkewGrid SkewGridFor(int32_t width, int32_t height);

#endif
