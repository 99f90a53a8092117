// SPDX-License-Identifier: MIT
/* The exact operations: quarter turns and mirrors (a file's orientation applied) and
   crops, pixel for pixel at every depth, 1-bit rows bit by bit. */
#include "cleanup/page_access.h"

namespace {

/* Where destination pixel (x, y) comes from: source (x0 + xx * x + xy * y,
   y0 + yx * x + yy * y). */
struct PixelMap {
    // xx and yx are the source step for one destination pixel to the right, xy and yy the step for
    // one row down. In the maps built here, one step of each pair is zero and the other is 1 or
    // -1.
    int32_t x0, xx, xy;
    int32_t y0, yx, yy;
};

/* The map of each orientation, for a width x height source. Orientations 5 to 8 swap
   the axes: their destination is height x width. */
PixelMap MapOfOrientation(int32_t orientation, int32_t width, int32_t height) {
    const int32_t right = width - 1;
    const int32_t bottom = height - 1;
    switch (orientation) {
    case 2: return {right, -1, 0, 0, 0, 1};
    case 3: return {right, -1, 0, bottom, 0, -1};
    case 4: return {0, 1, 0, bottom, 0, -1};
    case 5: return {0, 0, 1, 0, 1, 0};
    case 6: return {0, 0, 1, bottom, -1, 0};
    case 7: return {right, 0, -1, bottom, -1, 0};
    case 8: return {right, 0, -1, 0, 1, 0};
    // Orientation 1, the identity; ScanfxOrient has already refused values outside 1 to 8.
    default: return {0, 1, 0, 0, 0, 1};
    }
}

// The pixel size is a template parameter so that the memcpy for each pixel has a constant length.
template <int32_t kPixelBytes>
void MapPixels(const ScanfxImage& source, ScanfxImage& destination, const PixelMap& map) {
    // Signed, because the step may be negative: -3 bytes for orientation 2 at 24 bits, minus one
    // whole row for orientation 6.
    const int64_t stride = static_cast<int64_t>(RowBytes(source));
    // The source moves by this many bytes per destination pixel along a row.
    const int64_t step = int64_t{map.xx} * kPixelBytes + int64_t{map.yx} * stride;
    for (int32_t y = 0; y < destination.height; ++y) {
        const int64_t sx = int64_t{map.x0} + int64_t{map.xy} * y;
        const int64_t sy = int64_t{map.y0} + int64_t{map.yy} * y;
        const uint8_t* from = source.pixels + sy * stride + sx * kPixelBytes;
        uint8_t* to = RowOf(destination, y);
        for (int32_t x = 0; x < destination.width; ++x, from += step, to += kPixelBytes) {
            memcpy(to, from, kPixelBytes);
        }
    }
}

void MapBits(const ScanfxImage& source, ScanfxImage& destination, const PixelMap& map) {
    const size_t stride = RowBytes(destination);
    for (int32_t y = 0; y < destination.height; ++y) {
        uint8_t* to = RowOf(destination, y);
        // The loop below writes only the set bits, so the row, padding included, must start at
        // zero.
        for (size_t i = 0; i < stride; ++i) to[i] = 0;
        int32_t sx = map.x0 + map.xy * y;
        int32_t sy = map.y0 + map.yy * y;
        for (int32_t x = 0; x < destination.width; ++x, sx += map.xx, sy += map.yx) {
            if (BitAt(RowOf(source, sy), sx)) SetBit(to, x, true);
        }
    }
}

} // namespace

extern "C" int32_t ScanfxOrient(const ScanfxImage* source, ScanfxImage* destination, int32_t orientation) {
    if (!IsUsableImage(source) || !IsUsableImage(destination) || orientation < 1 || orientation > 8)
        return kScanfxCleanupBadArgument;
    // A 2480 x 3508 source therefore needs a 3508 x 2480 destination for orientations 5 to 8.
    const bool swapped = orientation >= 5;
    const int32_t width = swapped ? source->height : source->width;
    const int32_t height = swapped ? source->width : source->height;
    // The caller supplies a destination of exactly the mapped size, which keeps every mapped
    // coordinate inside the source. Sharing the source's pixels is refused because a turn would
    // overwrite pixels it has yet to read.
    if (destination->width != width || destination->height != height ||
        destination->bitsPerPixel != source->bitsPerPixel || destination->pixels == source->pixels)
        return kScanfxCleanupBadArgument;
    const PixelMap map = MapOfOrientation(orientation, source->width, source->height);
    switch (source->bitsPerPixel) {
    case 1: MapBits(*source, *destination, map); break;
    case 8: MapPixels<1>(*source, *destination, map); break;
    case 16: MapPixels<2>(*source, *destination, map); break;
    case 24: MapPixels<3>(*source, *destination, map); break;
    default: MapPixels<6>(*source, *destination, map); break;
    }
    return kScanfxCleanupOk;
}

extern "C" int32_t ScanfxCrop(const ScanfxImage* source, const ScanfxRect* rect, ScanfxImage* destination) {
    if (!IsUsableImage(source) || !IsUsableImage(destination) || rect == nullptr) return kScanfxCleanupBadArgument;
    // Subtracting the offset, already known not to be negative, avoids the overflow that x + width
    // could cause. With a source width of 100 and x of 90, a width of 10 passes and 11 fails.
    if (rect->x < 0 || rect->y < 0 || rect->width < 1 || rect->height < 1 || rect->width > source->width - rect->x ||
        rect->height > source->height - rect->y)
        return kScanfxCleanupBadArgument;
    if (destination->width != rect->width || destination->height != rect->height ||
        destination->bitsPerPixel != source->bitsPerPixel)
        return kScanfxCleanupBadArgument;
    if (source->bitsPerPixel == 1) {
        // An identity map shifted to the rectangle's corner; going bit by bit lets x fall anywhere
        // within a byte.
        const PixelMap map = {rect->x, 1, 0, rect->y, 0, 1};
        MapBits(*source, *destination, map);
        return kScanfxCleanupOk;
    }
    const size_t pixelBytes = static_cast<size_t>(source->bitsPerPixel / 8);
    for (int32_t y = 0; y < rect->height; ++y) {
        // memmove permits the two rows to overlap. Only the rectangle's pixels are written, so any
        // padding at the end of a destination row keeps its old bytes.
        memmove(RowOf(*destination, y), RowOf(*source, rect->y + y) + static_cast<size_t>(rect->x) * pixelBytes,
                static_cast<size_t>(rect->width) * pixelBytes);
    }
    return kScanfxCleanupOk;
}
