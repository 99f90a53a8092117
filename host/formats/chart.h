// SPDX-License-Identifier: MIT
/* The tool's own test chart, for trying the library without any input file. */
#ifndef SCANFX_HOST_FORMATS_CHART_H
#define SCANFX_HOST_FORMATS_CHART_H

#include <stdint.h>

#include "host/core/image.h"

/* A chart of width x height at bitsPerPixel (1, 8, 16, 24 or 48), laid out in
   proportion to the size, from top to bottom:
   - four bands of ramps from 0 at the left to full at the right: red, green, blue and
     grey (grey images show the luminance of each);
   - fine black lines on white: vertical lines, horizontal lines and checkerboards,
     each in five columns of pitches 1, 2, 3, 4 and 8 pixels (checkerboards 1, 2, 4, 8
     and 16);
   - flat patches: eleven grey steps from black to white, then black, white, red, green,
     blue, cyan, magenta and yellow.
   1-bit charts are the grey chart by a threshold at half, with 1 for dark (black in a
   PBM file). The maxval is the depth's usual one (1, 255 or 65535). The size must be
   one that ImageSizeProblem accepts. Throws std::bad_alloc. */
Image MakeChart(uint32_t width, uint32_t height, uint32_t bitsPerPixel);

#endif
