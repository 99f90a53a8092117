// SPDX-License-Identifier: MIT
/* Generated pages for the clean-up tests: text-like lines at an angle, on paper of a
   given brightness, with specks, noise and show-through, at every depth. */
#ifndef SCANFX_TESTS_SUPPORT_PAGE_MAKER_H
#define SCANFX_TESTS_SUPPORT_PAGE_MAKER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "scanfx/cleanup.h"

/* An 8-bit grey page being drawn, then turned into an image of any depth. */
struct GreyPage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> grey;

    GreyPage(int32_t w, int32_t h, uint8_t paper);
    uint8_t& At(int32_t x, int32_t y) { return grey[static_cast<size_t>(y) * width + x]; }
    /* Lines of word-like blocks of glyph strokes over the rectangle, turned by
       degrees counter-clockwise about the page's centre; ink is the brightness of the
       strokes. */
    void DrawText(int32_t left, int32_t top, int32_t right, int32_t bottom, double degrees, uint8_t ink,
                  int32_t lineSpacing = 24);
    /* The rectangle turned as DrawText turns its lines, filled with value. */
    void FillTurnedRect(int32_t left, int32_t top, int32_t right, int32_t bottom, double degrees, uint8_t value);
    void FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t value);
    /* Each pixel moved by up to +-amplitude levels, deterministically. */
    void AddNoise(int32_t amplitude, uint32_t seed);
    /* A share (in millionths) of the pixels set to value. */
    void AddPepper(int32_t millionths, uint8_t value, uint32_t seed);
};

/* An image of the page at bitsPerPixel: 1 bit black below 128, 16-bit samples v * 257,
   RGB grey tinted slightly. Owns its rows. */
struct OwnedImage {
    std::vector<uint8_t> rows;
    ScanfxImage image = {};
    OwnedImage(int32_t width, int32_t height, int32_t bitsPerPixel);
    static OwnedImage FromGrey(const GreyPage& page, int32_t bitsPerPixel);
    uint8_t* Row(int32_t y) { return rows.data() + static_cast<size_t>(y) * Stride(); }
    size_t Stride() const;
};

/* The page's brightness at (x, y) for any depth. */
uint32_t GreyOf(const ScanfxImage& image, int32_t x, int32_t y);

#endif
