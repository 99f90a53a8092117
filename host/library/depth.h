// SPDX-License-Identifier: MIT
/* Pages written at fewer bits than they have (--output-depth): 16-bit samples to 8,
   and grey to 1 bit, so that a master becomes a preview that JPEG holds. Depths are
   bits per pixel, as the library counts them: 1, 8 or 16 for grey, 24 or 48 for RGB. */
#ifndef SCANFX_HOST_LIBRARY_DEPTH_H
#define SCANFX_HOST_LIBRARY_DEPTH_H

#include <stdint.h>

#include <string>

#include "host/core/image.h"

/* Why a page of `from` bits per pixel cannot be written at `to`, for a message: colour
   never becomes grey nor grey colour, and the depth never grows. Empty when it can,
   the same depth among them. */
std::string OutputDepthProblem(uint32_t from, uint32_t to);

/* The shape of a page of shape written at `to` bits per pixel: maxval 255 at 8 or 24,
   1 at 1 bit; shape itself at its own depth. */
ImageShape ReducedShape(const ImageShape& shape, uint32_t to);

/* image at `to` bits per pixel, which OutputDepthProblem takes. A sample v of maxval m
   becomes (v x 255 + m / 2) / m at 8 bits, in integers: for 16 bits of full range
   (v x 255 + 32767) / 65535, which is v / 257 rounded to the nearest, 32767 giving 127
   and 32768 128. A grey page to 1 bit takes its 8-bit values, black below 128, or with
   dither their error diffused (DitherToBilevel). The same depth gives image as it is.
   Throws std::bad_alloc. */
Image ReduceDepth(const Image& image, uint32_t to, bool dither);

/* The most bytes ReduceDepth holds at once for a page of shape, the page included. */
uint64_t ReduceDepthMemoryBytes(const ImageShape& shape, uint32_t to, bool dither);

#endif
