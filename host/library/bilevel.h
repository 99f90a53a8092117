// SPDX-License-Identifier: MIT
/* The pixel work around the library's Scale for 1-bit pages scaled as grey: a page
   opened out to 8-bit grey before Scale, and a grey result diffused back to 1 bit
   after it. */
#ifndef SCANFX_HOST_LIBRARY_BILEVEL_H
#define SCANFX_HOST_LIBRARY_BILEVEL_H

#include <stdint.h>

#include "host/core/image.h"

/* bilevel (1 bit per pixel, 1 = black) as 8-bit grey of maxval 255: black is 0 and
   white 255. Throws std::bad_alloc. */
Image BilevelToGrey(const Image& bilevel);

/* grey (8 bits per pixel, maxval 255) as 1 bit per pixel (1 = black) by Floyd-Steinberg
   error diffusion. Rows are taken in serpentine order, the even ones (0, 2, ...) left to
   right and the odd ones right to left, the weights mirrored with the direction: 7/16
   of a pixel's error to the next pixel of its row, 3/16 below the previous one, 5/16
   below it and the rest (1/16 and the remainders) below the next. A pixel's value is
   its sample plus what it was given, kept in sixteenths of a level and clamped to 0 ..
   255; it is black below 128, and its error is that value less 0 or 255. Each share is
   truncated toward zero, so the four add up to the whole error; shares that would
   fall off the page are dropped. The same grey always gives the same bits; an image of
   only 0 and 255 comes back unchanged. Throws std::bad_alloc. */
Image DitherToBilevel(const Image& grey);

/* The most bytes DitherToBilevel holds beside grey for a width x height image: the
   1-bit result and its two rows of errors. */
uint64_t DitherMemoryBytes(uint64_t width, uint64_t height);

#endif
