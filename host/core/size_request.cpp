// SPDX-License-Identifier: MIT
/* Computing the new size of a scale and its resolution. Sizes are worked out in whole
   numbers; only the resolution written, which files hold as fractions, is a double. */
#include "host/core/size_request.h"

#include <math.h>

#include "host/core/problem.h"

namespace {

constexpr uint64_t kWholePercent = 100 * 1000;   /* 100 %, in thousandths */
constexpr double kMaxDensityThousandths = 1e9;   /* --dpi's largest, 1000000 dpi */
constexpr double kThousandthsPerDotPerCm = 2540; /* 1 dot per cm is 2.54 dpi */

/* numerator / denominator rounded to the nearest whole number, halves up, at least 1. */
uint64_t RoundedAtLeastOne(uint64_t numerator, uint64_t denominator) {
    const uint64_t value = (2 * numerator + denominator) / (2 * denominator);
    return value == 0 ? 1 : value;
}

/* One side scaled by numerator / denominator, and that factor on both axes. */
TargetSize KeepingAspect(uint64_t width, uint64_t height, uint64_t numerator, uint64_t denominator) {
    const Ratio factor{numerator, denominator};
    return TargetSize{RoundedAtLeastOne(width * numerator, denominator),
                      RoundedAtLeastOne(height * numerator, denominator), factor, factor};
}

/* Thousandths of dpi to the nearest, or 0 when out of --dpi's range. */
uint64_t Thousandths(double dotsPerInch) {
    const double thousandths = round(dotsPerInch * 1000);
    return isfinite(thousandths) && thousandths >= 1 && thousandths <= kMaxDensityThousandths
               ? static_cast<uint64_t>(thousandths)
               : 0;
}

} // namespace

TargetSize ComputeTargetSize(uint32_t sourceWidth, uint32_t sourceHeight, const SizeRequest& request,
                             const Density& source) {
    const uint64_t width = sourceWidth;
    const uint64_t height = sourceHeight;
    if (request.percentThousandths != 0) return KeepingAspect(width, height, request.percentThousandths, kWholePercent);
    if (request.dpi.xThousandths != 0) {
        const Ratio x{request.dpi.xThousandths, source.xThousandths};
        const Ratio y{request.dpi.yThousandths, source.yThousandths};
        return TargetSize{RoundedAtLeastOne(width * x.numerator, x.denominator),
                          RoundedAtLeastOne(height * y.numerator, y.denominator), x, y};
    }
    if (request.fit.width != 0) {
        const uint64_t boxWidth = request.fit.width;
        const uint64_t boxHeight = request.fit.height;
        if (!request.enlarge && width <= boxWidth && height <= boxHeight) return TargetSize{width, height, {}, {}};
        // boxWidth / width against boxHeight / height, cross-multiplied. The limiting
        // side comes out exactly; the other, rounded by the same factor, cannot pass
        // its side of the box, which is whole.
        if (boxWidth * height <= boxHeight * width) return KeepingAspect(width, height, boxWidth, width);
        return KeepingAspect(width, height, boxHeight, height);
    }
    if (request.width != 0 && request.height != 0) {
        return TargetSize{request.width, request.height, Ratio{request.width, width}, Ratio{request.height, height}};
    }
    if (request.width != 0) return KeepingAspect(width, height, request.width, width);
    return KeepingAspect(width, height, request.height, height);
}

bool DensityOfResolution(const Resolution& resolution, Density& density) {
    if (!resolution.present || resolution.unit == ResolutionUnit::kNone) return false;
    const double toInches = resolution.unit == ResolutionUnit::kCentimetre ? kThousandthsPerDotPerCm / 1000 : 1;
    const Density found{Thousandths(resolution.x * toInches), Thousandths(resolution.y * toInches)};
    if (found.xThousandths == 0 || found.yThousandths == 0) return false;
    density = found;
    return true;
}

Resolution ResolutionOfDensity(const Density& density, const Resolution& like) {
    Resolution resolution;
    resolution.present = true;
    const bool centimetres = like.present && like.unit == ResolutionUnit::kCentimetre;
    resolution.unit = centimetres ? ResolutionUnit::kCentimetre : ResolutionUnit::kInch;
    const double thousandthsPerDot = centimetres ? kThousandthsPerDotPerCm : 1000;
    resolution.x = static_cast<double>(density.xThousandths) / thousandthsPerDot;
    resolution.y = static_cast<double>(density.yThousandths) / thousandthsPerDot;
    return resolution;
}

Resolution ScaledResolution(const Resolution& source, const SizeRequest& request, const TargetSize& size) {
    if (request.dpi.xThousandths != 0) return ResolutionOfDensity(request.dpi, source);
    Resolution scaled = source;
    if (!source.present) return scaled;
    scaled.x = source.x * static_cast<double>(size.xFactor.numerator) / static_cast<double>(size.xFactor.denominator);
    scaled.y = source.y * static_cast<double>(size.yFactor.numerator) / static_cast<double>(size.yFactor.denominator);
    return scaled;
}

void CheckSizeRequest(const SizeRequest& request) {
    const bool width = request.width != 0;
    const bool height = request.height != 0;
    const bool percent = request.percentThousandths != 0;
    const bool fit = request.fit.width != 0;
    if (request.dpi.xThousandths != 0 && (width || height || percent || fit)) {
        throw FieldError({Field("dpi"), " cannot be combined with ", Field("width"), ", ", Field("height"), ", ",
                          Field("percent"), " or ", Field("fit")});
    }
    if (fit && (width || height || percent)) {
        throw FieldError({Field("fit"), " cannot be combined with ", Field("width"), ", ", Field("height"), " or ",
                          Field("percent")});
    }
    if (percent && (width || height)) {
        throw FieldError({Field("percent"), " cannot be combined with ", Field("width"), " or ", Field("height")});
    }
    if (request.enlarge && !fit) throw FieldError({Field("enlarge"), " is for ", Field("fit")});
}
