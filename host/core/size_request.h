// SPDX-License-Identifier: MIT
/* The new size of a scale, and the resolution written with it, from what is asked:
   the size request every front end (the command line, the scanner, Python) fills. */
#ifndef SCANFX_HOST_CORE_SIZE_REQUEST_H
#define SCANFX_HOST_CORE_SIZE_REQUEST_H

#include <stdint.h>

#include "host/core/image.h"
#include "host/core/values.h"

/* What was asked: a width, a height or both; a percentage (thousandths of a percent);
   a box to fit in; or a resolution to reach. 0 (0 x 0) for what was not given; only
   width and height go together. */
struct SizeRequest {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t percentThousandths = 0;
    Box fit;              /* the largest size inside it that keeps the aspect ratio */
    bool enlarge = false; /* with fit: an image already inside the box grows to fill it */
    Density dpi;          /* thousandths of dots per inch on each axis */

    /* True when a size, a percentage, a box or a resolution is asked. */
    bool Any() const {
        return width != 0 || height != 0 || percentThousandths != 0 || fit.width != 0 || dpi.xThousandths != 0;
    }
};

/* Throws FieldError for a request whose parts do not go together: dpi with any other,
   fit with width, height or percent, percent with width or height, or enlarge without
   fit. */
void CheckSizeRequest(const SizeRequest& request);

/* A factor of two whole numbers; the denominator is never 0. */
struct Ratio {
    uint64_t numerator = 1;
    uint64_t denominator = 1;
};

/* A size as computed, before it is checked to be one the library can hold, and what
   the resolution is multiplied by on each axis. */
struct TargetSize {
    uint64_t width = 0;
    uint64_t height = 0;
    Ratio xFactor;
    Ratio yFactor;
};

/* The new size of a sourceWidth x sourceHeight image whose resolution is source
   (thousandths of dpi; read only for a dpi request, and then above 0 on both axes).
   A computed side is rounded to the nearest pixel, halves up, and is at least 1:
   - a percentage scales both sides, and both resolutions by it;
   - a dpi request scales each side by the target over the source on its axis;
   - one side alone keeps the aspect ratio, and its factor (new over old) scales both
     resolutions;
   - both sides are taken as given, each resolution following its side;
   - a box gives the side whose factor (box over image) is the smaller exactly and
     rounds the other by that factor, which scales both resolutions; an image already
     inside the box keeps its size and resolution unless enlarge.
   All products stay in 64 bits: sides are below 2^31, percentages at most 10^8
   thousandths and resolutions at most 10^9. */
TargetSize ComputeTargetSize(uint32_t sourceWidth, uint32_t sourceHeight, const SizeRequest& request,
                             const Density& source = Density());

/* resolution in thousandths of dots per inch (dots per cm times 2.54), rounded to the
   nearest, in density; false when it gives nothing to scale from: not present, aspect
   only (unit none), or outside the range of --dpi (above 0 and up to 1000000 dpi). */
bool DensityOfResolution(const Resolution& resolution, Density& density);

/* density (thousandths of dpi) as a resolution in the unit of like when that is inches
   or centimetres, else in inches. */
Resolution ResolutionOfDensity(const Density& density, const Resolution& like);

/* The resolution written with a scale from source: for a dpi request exactly the
   target, in source's unit (inches when source has none); otherwise source times
   size's factors, or none when source has none. */
Resolution ScaledResolution(const Resolution& source, const SizeRequest& request, const TargetSize& size);

#endif
