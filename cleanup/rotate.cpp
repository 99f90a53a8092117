// SPDX-License-Identifier: MIT
/* Rotation by a small angle: every destination pixel is the source bilinearly
   interpolated at its position turned back about the centre. Positions are in 2^-30
   pixels, the interpolation weights in 256ths; a 1-bit image is interpolated as 0 or
   255 per pixel and thresholded at half. */
#include "cleanup/page_access.h"
#include "cleanup/trig.h"

namespace {

/* Where a destination row starts in the source and how far each next pixel moves, in
   2^-30 pixels. */
struct SourceWalk {
    int64_t x;
    int64_t y;
    int64_t stepX;
    int64_t stepY;
};

/* A position's whole pixel and its fraction in 256ths. */
struct Tap {
    int32_t whole;
    uint32_t fraction;
};

inline Tap TapOf(int64_t position) {
    return {static_cast<int32_t>(position >> 30), static_cast<uint32_t>((position >> 22) & 255)};
}

/* The content turns counter-clockwise (as seen, y downwards) by the angle, so the
   destination pixel at d from the centre shows the source at (dx cos - dy sin,
   dx sin + dy cos) from it. */
SourceWalk WalkOfRow(const ScanfxImage& image, int64_t sine, int64_t cosine, int32_t y) {
    // The centre, in 2^-30 pixels: ((size - 1) / 2.
    const int64_t centreX = (int64_t{image.width} - 1) * (kTrigOne / 2);
    const int64_t centreY = (int64_t{image.height} - 1) * (kTrigOne / 2);
    const int64_t dy = int64_t{y} * kTrigOne - centreY;
    // |d| < 2^31 pixels and |sin|, |cos| <= 2^30: the products fit when taken apart.
    const int64_t dyHigh = dy / kTrigOne;
    const int64_t dyLow = dy % kTrigOne;
    const int64_t dySine = dyHigh * sine + dyLow * sine / kTrigOne;
    const int64_t dyCosine = dyHigh * cosine + dyLow * cosine / kTrigOne;
    const int64_t dx = -centreX;
    const int64_t dxHigh = dx / kTrigOne;
    const int64_t dxLow = dx % kTrigOne;
    const int64_t dxSine = dxHigh * sine + dxLow * sine / kTrigOne;
    const int64_t dxCosine = dxHigh * cosine + dxLow * cosine / kTrigOne;
    return {centreX + dxCosine - dySine, centreY + dxSine + dyCosine, cosine, sine};
}

inline uint32_t Blend(uint32_t a, uint32_t b, uint32_t fraction) { return a * (256 - fraction) + b * fraction; }

/* The bilinear value of samples a b (row above) and c d (row below), rounded; below
   2^32 for 16-bit samples: 65535 * 65536 + 32768. */
inline uint32_t Bilinear(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fx, uint32_t fy) {
    return (Blend(a, b, fx) * (256 - fy) + Blend(c, d, fx) * fy + 32768) >> 16;
}

template <int32_t kChannels, int32_t kSampleBytes>
void RotateRows(const ScanfxImage& source, ScanfxImage& destination, int64_t sine, int64_t cosine,
                const Background& background) {
    constexpr int32_t kPixelBytes = kChannels * kSampleBytes;
    const int32_t width = source.width;
    const int32_t height = source.height;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* out = RowOf(destination, y);
        SourceWalk walk = WalkOfRow(source, sine, cosine, y);
        for (int32_t x = 0; x < width; ++x, walk.x += walk.stepX, walk.y += walk.stepY) {
            const Tap tx = TapOf(walk.x);
            const Tap ty = TapOf(walk.y);
            uint8_t* pixel = out + static_cast<size_t>(x) * kPixelBytes;
            if (walk.x < 0 || walk.y < 0 || tx.whole >= width || ty.whole >= height) {
                for (int32_t c = 0; c < kChannels; ++c) {
                    if constexpr (kSampleBytes == 2) {
                        Store16(pixel + 2 * c, background.sample[c]);
                    } else {
                        pixel[c] = static_cast<uint8_t>(background.sample[c]);
                    }
                }
                continue;
            }
            // At the last row or column the next one is the same.
            const int32_t x1 = tx.whole + 1 < width ? tx.whole + 1 : tx.whole;
            const uint8_t* above = RowOf(source, ty.whole);
            const uint8_t* below = ty.whole + 1 < height ? RowOf(source, ty.whole + 1) : above;
            const size_t left = static_cast<size_t>(tx.whole) * kPixelBytes;
            const size_t right = static_cast<size_t>(x1) * kPixelBytes;
            for (int32_t c = 0; c < kChannels; ++c) {
                if constexpr (kSampleBytes == 2) {
                    const size_t at = 2 * static_cast<size_t>(c);
                    Store16(pixel + at,
                            Bilinear(Load16(above + left + at), Load16(above + right + at), Load16(below + left + at),
                                     Load16(below + right + at), tx.fraction, ty.fraction));
                } else {
                    pixel[c] = static_cast<uint8_t>(Bilinear(above[left + c], above[right + c], below[left + c],
                                                             below[right + c], tx.fraction, ty.fraction));
                }
            }
        }
    }
}

void RotateBits(const ScanfxImage& source, ScanfxImage& destination, int64_t sine, int64_t cosine,
                const Background& background) {
    const int32_t width = source.width;
    const int32_t height = source.height;
    const size_t stride = RowBytes(destination);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* out = RowOf(destination, y);
        for (size_t i = 0; i < stride; ++i) out[i] = 0;
        SourceWalk walk = WalkOfRow(source, sine, cosine, y);
        for (int32_t x = 0; x < width; ++x, walk.x += walk.stepX, walk.y += walk.stepY) {
            const Tap tx = TapOf(walk.x);
            const Tap ty = TapOf(walk.y);
            if (walk.x < 0 || walk.y < 0 || tx.whole >= width || ty.whole >= height) {
                if (background.sample[0] != 0) SetBit(out, x, true);
                continue;
            }
            const int32_t x1 = tx.whole + 1 < width ? tx.whole + 1 : tx.whole;
            const uint8_t* above = RowOf(source, ty.whole);
            const uint8_t* below = ty.whole + 1 < height ? RowOf(source, ty.whole + 1) : above;
            // Black as 255: black where the interpolated ink reaches half.
            const uint32_t ink =
                Bilinear(BitAt(above, tx.whole) ? 255 : 0, BitAt(above, x1) ? 255 : 0, BitAt(below, tx.whole) ? 255 : 0,
                         BitAt(below, x1) ? 255 : 0, tx.fraction, ty.fraction);
            if (ink >= 128) SetBit(out, x, true);
        }
    }
}

bool SameShape(const ScanfxImage& a, const ScanfxImage& b) {
    return a.width == b.width && a.height == b.height && a.bitsPerPixel == b.bitsPerPixel;
}

} // namespace

extern "C" int32_t ScanfxRotate(const ScanfxImage* source, ScanfxImage* destination, int32_t angle) {
    if (!IsUsableImage(source) || !IsUsableImage(destination) || !SameShape(*source, *destination))
        return kScanfxCleanupBadArgument;
    if (angle < -kScanfxRotateLimit || angle > kScanfxRotateLimit || source->pixels == destination->pixels)
        return kScanfxCleanupBadArgument;
    int64_t sine = 0;
    int64_t cosine = 0;
    SineCosine(angle, &sine, &cosine);
    const Background background = FindBackground(*source);
    switch (source->bitsPerPixel) {
    case 1: RotateBits(*source, *destination, sine, cosine, background); break;
    case 8: RotateRows<1, 1>(*source, *destination, sine, cosine, background); break;
    case 16: RotateRows<1, 2>(*source, *destination, sine, cosine, background); break;
    case 24: RotateRows<3, 1>(*source, *destination, sine, cosine, background); break;
    default: RotateRows<3, 2>(*source, *destination, sine, cosine, background); break;
    }
    return kScanfxCleanupOk;
}
