// SPDX-License-Identifier: MIT
/* Pages reduced to fewer bits per pixel: 16-bit samples to 8, grey to 1 bit. */
#include "host/library/depth.h"

#include "host/library/bilevel.h"

namespace {

// Checks and carries out the reduction of a page to fewer bits per pixel. ReduceDepth brings
// samples to 8 bits of maxval 255 through EightBits, and a 1-bit result is then made from those
// values by Threshold or DitherToBilevel. OutputDepthProblem decides which pairs of depths are
// allowed, and ReduceDepth does not repeat that check, so it has to be asked first. ReducedShape
// and ReduceDepthMemoryBytes foretell the result's shape and the memory needed without touching
// pixels.
bool IsColour(uint32_t bitsPerPixel) { return bitsPerPixel == 24 || bitsPerPixel == 48; }

/* image's samples at 8 bits of maxval 255, as ReduceDepth says. */
Image EightBits(const Image& image) {
    const bool colour = IsColour(image.bitsPerPixel);
    const bool twoBytes = image.bitsPerPixel == 16 || image.bitsPerPixel == 48;
    Image reduced = MakeImage(image.width, image.height, colour ? 24 : 8, 255);
    const uint64_t maxval = image.maxval;
    const size_t samples = static_cast<size_t>(image.width) * (colour ? 3 : 1);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = image.Row(y);
        uint8_t* out = reduced.Row(y);
        for (size_t i = 0; i < samples; ++i) {
            // Two-byte samples are stored low byte first.
            const uint64_t value = twoBytes ? in[2 * i] | (uint64_t{in[2 * i + 1]} << 8) : in[i];
            // Adding half of maxval before dividing rounds to the nearest: 2048 of maxval 4095
            // gives (522240 + 2047) / 4095 = 128. The 64-bit value keeps the product from
            // overflowing.
            out[i] = static_cast<uint8_t>((value * 255 + maxval / 2) / maxval);
        }
    }
    return reduced;
}

/* 8-bit grey of maxval 255 at 1 bit (1 = black): black below 128. */
Image Threshold(const Image& grey) {
    Image bits = MakeImage(grey.width, grey.height, 1, 1);
    for (uint32_t y = 0; y < grey.height; ++y) {
        const uint8_t* in = grey.Row(y);
        uint8_t* out = bits.Row(y);
        for (uint32_t x = 0; x < grey.width; ++x) {
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. White pixels are
            // not written, so the rows must start out as zeros.
            if (in[x] < 128) out[x / 8] = static_cast<uint8_t>(out[x / 8] | 0x80 >> (x % 8));
        }
    }
    return bits;
}

} // namespace

std::string OutputDepthProblem(uint32_t from, uint32_t to) {
    const std::string page = "a " + std::to_string(from) + "-bit " +
                             (IsColour(from) ? "RGB "
                              : from == 1    ? ""
                                             : "grey ") +
                             "page";
    const std::string flag = "--output-depth " + std::to_string(to);
    // Colour is compared before depth, so 8 to 24 is reported as grey turned into colour and not
    // as more bits.
    if (IsColour(from) && !IsColour(to)) {
        return page + " is never written as grey (" + flag + " is for grey pages, 24 for colour ones)";
    }
    if (!IsColour(from) && IsColour(to)) return page + " is never written as colour (" + flag + " is for RGB pages)";
    if (to > from) return page + " is never given more bits (" + flag + ")";
    return std::string();
}

ImageShape ReducedShape(const ImageShape& shape, uint32_t to) {
    if (to == shape.bitsPerPixel) return shape;
    ImageShape reduced = shape;
    reduced.bitsPerPixel = to;
    reduced.maxval = DefaultMaxval(to);
    return reduced;
}

Image ReduceDepth(const Image& image, uint32_t to, bool dither) {
    if (to == image.bitsPerPixel) return image;
    // 1-bit pages stay as they are, so what is reduced has 8 or 16 bits a sample.
    const Image eight = image.bitsPerPixel == 8 && image.maxval == 255 ? image : EightBits(image);
    // A colour page ends here, since OutputDepthProblem lets it go only to 24 or 48 bits.
    if (to != 1) return eight;
    return dither ? DitherToBilevel(eight) : Threshold(eight);
}

uint64_t ReduceDepthMemoryBytes(const ImageShape& shape, uint32_t to, bool dither) {
    const uint64_t page = ImageBytes(shape.width, shape.height, shape.bitsPerPixel);
    if (to == shape.bitsPerPixel) return page;
    // Counted for an 8-bit page too, because ReduceDepth then holds a copy of it.
    const uint64_t eight = ImageBytes(shape.width, shape.height, IsColour(shape.bitsPerPixel) ? 24 : 8);
    if (to != 1) return page + eight;
    const uint64_t bits =
        dither ? DitherMemoryBytes(shape.width, shape.height) : ImageBytes(shape.width, shape.height, 1);
    return page + eight + bits;
}
