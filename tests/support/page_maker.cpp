// SPDX-License-Identifier: MIT
#include "support/page_maker.h"

#include <math.h>
#include <string.h>

namespace {

// Draws deterministic grey test pages and converts them to images of several depths. Text,
// rectangles, noise and pepper are written into a GreyPage in call order, later ones over earlier
// ones; FromGrey then packs the page into an OwnedImage, and GreyOf reads a brightness back.
// Randomness comes only from this hash of position and seed, so the same calls give the same page.
uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

} // namespace

GreyPage::GreyPage(int32_t w, int32_t h, uint8_t paper)
    : width(w), height(h), grey(static_cast<size_t>(w) * h, paper) {}

void GreyPage::DrawText(int32_t left, int32_t top, int32_t right, int32_t bottom, double degrees, uint8_t ink,
                        int32_t lineSpacing) {
    const double radians = degrees * M_PI / 180.0;
    const double c = cos(radians);
    const double s = sin(radians);
    const double cx = (width - 1) / 2.0;
    const double cy = (height - 1) / 2.0;
    // Strokes fill the top 5/12 of a line and the rest stays paper: a spacing of 24 gives glyphs
    // 10 high.
    const int32_t glyphHeight = lineSpacing * 5 / 12;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The unturned position of this pixel (turning the content counter-clockwise
            // as seen, y downwards).
            const double dx = x - cx;
            const double dy = y - cy;
            // Maps page pixels back to unturned text, so turning leaves no holes. At 90 degrees, a
            // pixel 10 above the centre has dy = -10 and reads from 10 to the right of it, which
            // is a counter-clockwise turn.
            const double ux = cx + dx * c - dy * s;
            const double uy = cy + dx * s + dy * c;
            if (ux < left || ux >= right || uy < top || uy >= bottom) continue;
            // uy is at least top here, so the cast rounds down and the first line is 0.
            const int32_t line = static_cast<int32_t>((uy - top) / lineSpacing);
            const double inLine = uy - top - line * lineSpacing;
            if (inLine >= glyphHeight) continue;
            // Glyphs 8 units wide, words of 3 to 8 glyphs with a gap of one glyph.
            const int32_t glyph = static_cast<int32_t>((ux - left) / 8);
            const double inGlyph = ux - left - glyph * 8;
            // A word owns 7 glyph slots. The hash fills the first 3 to 6 and leaves the others
            // blank as the gap. The last argument, 1 here and 2 for the shape, keeps the two
            // choices apart.
            const uint32_t word = Hash(static_cast<uint32_t>(line), static_cast<uint32_t>(glyph / 7), 1);
            if (static_cast<uint32_t>(glyph % 7) >= 3 + word % 4) continue;
            const uint32_t shape = Hash(static_cast<uint32_t>(line), static_cast<uint32_t>(glyph), 2);
            // A stem, and a bar at the top, middle or bottom.
            const bool stem = inGlyph >= 1 + (shape % 3) && inGlyph < 3 + (shape % 3);
            // For a glyph height of 10 the bar starts at 0, 4 or 8, and being 2 high it stays
            // within the glyph.
            const double bar = (shape >> 4) % 3 * (glyphHeight - 2) / 2.0;
            const bool barHit = inGlyph >= 1 && inGlyph < 6 && inLine >= bar && inLine < bar + 2;
            if (stem || barHit) At(x, y) = ink;
        }
    }
}

void GreyPage::FillTurnedRect(int32_t left, int32_t top, int32_t right, int32_t bottom, double degrees, uint8_t value) {
    const double radians = degrees * M_PI / 180.0;
    const double cx = (width - 1) / 2.0;
    const double cy = (height - 1) / 2.0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The same backward mapping as in DrawText, so a rectangle and text given equal
            // degrees stay aligned.
            const double ux = cx + (x - cx) * cos(radians) - (y - cy) * sin(radians);
            const double uy = cy + (x - cx) * sin(radians) + (y - cy) * cos(radians);
            if (ux >= left && ux < right && uy >= top && uy < bottom) At(x, y) = value;
        }
    }
}

// Nothing is clipped, so the rectangle must lie within the page; right and bottom are exclusive.
void GreyPage::FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t value) {
    for (int32_t y = top; y < bottom; ++y) {
        for (int32_t x = left; x < right; ++x) At(x, y) = value;
    }
}

void GreyPage::AddNoise(int32_t amplitude, uint32_t seed) {
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // An amplitude of 5 takes the hash modulo 11, 0 to 10, and shifts it to -5 to 5. An
            // amplitude of 0 changes nothing.
            const int32_t delta = static_cast<int32_t>(Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) %
                                                       static_cast<uint32_t>(2 * amplitude + 1)) -
                                  amplitude;
            const int32_t v = At(x, y) + delta;
            // Clamped because a plain cast would wrap: 250 + 10 would become 4, a dark speck on
            // bright paper.
            At(x, y) = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

void GreyPage::AddPepper(int32_t millionths, uint8_t value, uint32_t seed) {
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // A value of 1000 hits about one pixel in a thousand. AddNoise hashes the same inputs,
            // so give the two different seeds if their patterns should be unrelated.
            if (Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) % 1000000 <
                static_cast<uint32_t>(millionths))
                At(x, y) = value;
        }
    }
}

OwnedImage::OwnedImage(int32_t width, int32_t height, int32_t bitsPerPixel) {
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bitsPerPixel;
    // Stride() reads image.width and image.bitsPerPixel, so they are set first. The zero fill
    // matters at 1 bit, where FromGrey only ever sets bits.
    rows.assign(Stride() * static_cast<size_t>(height), 0);
    // Points into rows, so whatever reallocates rows must set this again.
    image.pixels = rows.data();
}

size_t OwnedImage::Stride() const {
    return static_cast<size_t>(ScanfxStrideBytes(static_cast<uint64_t>(image.width), image.bitsPerPixel));
}

OwnedImage OwnedImage::FromGrey(const GreyPage& page, int32_t bitsPerPixel) {
    OwnedImage out(page.width, page.height, bitsPerPixel);
    for (int32_t y = 0; y < page.height; ++y) {
        uint8_t* row = out.Row(y);
        for (int32_t x = 0; x < page.width; ++x) {
            const uint32_t v = page.grey[static_cast<size_t>(y) * page.width + x];
            switch (bitsPerPixel) {
            case 1:
                // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1. A set bit is
                // black.
                if (v < 128) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
                break;
            case 8: row[x] = static_cast<uint8_t>(v); break;
            case 16: {
                // Multiplying by 257 repeats v in both bytes, so 255 becomes 65535.
                const uint16_t s = static_cast<uint16_t>(v * 257);
                memcpy(row + 2 * x, &s, 2);
                break;
            }
            case 24:
                // The first channel keeps v unchanged, which GreyOf relies on; the others are
                // slightly darker: 100 gives 100, 98, 94.
                row[3 * x] = static_cast<uint8_t>(v);
                row[3 * x + 1] = static_cast<uint8_t>(v * 250 / 255);
                row[3 * x + 2] = static_cast<uint8_t>(v * 240 / 255);
                break;
            default: {
                const uint16_t rgb[3] = {static_cast<uint16_t>(v * 257), static_cast<uint16_t>(v * 250 * 257 / 255),
                                         static_cast<uint16_t>(v * 240 * 257 / 255)};
                memcpy(row + 6 * x, rgb, 6);
                break;
            }
            }
        }
    }
    return out;
}

uint32_t GreyOf(const ScanfxImage& image, int32_t x, int32_t y) {
    const uint8_t* row = image.pixels + static_cast<size_t>(y) *
                                            ScanfxStrideBytes(static_cast<uint64_t>(image.width), image.bitsPerPixel);
    switch (image.bitsPerPixel) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    case 8: return row[x];
    // The second byte of the first sample equals v for pages from FromGrey. On a little-endian
    // machine it is the high byte, so other 16-bit samples are cut to their top 8 bits.
    case 16: return row[2 * x + 1];
    case 24: return row[3 * x];
    default: return row[6 * x + 1];
    }
}
