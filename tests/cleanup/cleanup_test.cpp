// SPDX-License-Identifier: MIT
// The clean-up calls on generated pages: skew found to a tenth of a degree at every
// depth, the rotation that straightens it, exact quarter turns and mirrors, the page
// against a dark or light lid, specks removed and text kept, blank sheets told from
// sparse pages; each call within its stated memory and whole on every failed
// allocation.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "scanfx/cleanup.h"
#include "support/page_maker.h"
#include "support/test_heap.h"

namespace {

// Depth 1 packs eight pixels to a byte; the other depths take 1, 2, 3 and 6 whole bytes a pixel.
// PixelBytes counts on that: a new depth here must be 1 or a multiple of 8.
const int32_t kDepths[] = {1, 8, 16, 24, 48};

// A page of text at about 100 dpi: small enough to be quick, with lines as long as a
// page's.
constexpr int32_t kPageWidth = 850;
constexpr int32_t kPageHeight = 1100;

// The text keeps clear of the edges by 90 pixels at the sides and 100 at top and bottom. The
// default paper of 235 is also the number the rotation test expects in uncovered corners, so the
// two change together.
GreyPage TextPage(double degrees, uint8_t paper = 235, uint8_t ink = 30) {
    GreyPage page(kPageWidth, kPageHeight, paper);
    page.DrawText(90, 100, kPageWidth - 90, kPageHeight - 100, degrees, ink);
    return page;
}

// The library gives angles in hundredths of a degree. The cast cuts towards zero, so half a unit
// is added away from zero first: -2.25 becomes -225.5 and then -225. Without it a product just
// short of a whole number would lose one.
int32_t Hundredths(double degrees) { return static_cast<int32_t>(degrees * 100 + (degrees < 0 ? -0.5 : 0.5)); }

struct SkewCase {
    double degrees;
    int32_t bitsPerPixel;
};

class SkewAccuracy : public testing::TestWithParam<SkewCase> {};

// The tolerance of 10 is in hundredths, a tenth of a degree. Noise is added to the grey page
// before the conversion, so each depth is made from a page with noise already in it.
TEST_P(SkewAccuracy, FindsTheAngleWithinATenthOfADegree) {
    const SkewCase& c = GetParam();
    GreyPage grey = TextPage(c.degrees);
    grey.AddNoise(6, 3);
    OwnedImage page = OwnedImage::FromGrey(grey, c.bitsPerPixel);
    ScanfxSkew skew = {};
    ASSERT_EQ(ScanfxDetectSkew(&page.image, &skew), kScanfxCleanupOk);
    // A fatal check, because the angle means nothing to compare when no skew was found.
    ASSERT_EQ(skew.found, 1);
    EXPECT_NEAR(skew.angle, Hundredths(c.degrees), 10);
}

// Ten angles of both signs, from 0 up to 10 degrees, run at 8 bits; the other depths take a few
// each, with -10 at 1 bit.
INSTANTIATE_TEST_SUITE_P(Pages, SkewAccuracy,
                         testing::Values(SkewCase{0, 8}, SkewCase{0.3, 8}, SkewCase{-0.65, 8}, SkewCase{1.7, 8},
                                         SkewCase{-2.25, 8}, SkewCase{4.4, 8}, SkewCase{-7.1, 8}, SkewCase{9.5, 8},
                                         SkewCase{-9.8, 8}, SkewCase{10, 8}, SkewCase{-10, 1}, SkewCase{1.35, 1},
                                         SkewCase{-6.05, 1}, SkewCase{3.15, 16}, SkewCase{-0.9, 24},
                                         SkewCase{5.55, 48}),
                         [](const testing::TestParamInfo<SkewCase>& param) {
                             // Test names may not hold a minus sign or a decimal point, so the
                             // angle stays out of them. Several cases share a depth, and the index
                             // keeps the names unique: the case of -10 degrees is 1bit_10.
                             return std::to_string(param.param.bitsPerPixel) + "bit_" + std::to_string(param.index);
                         });

// The sheet and its text are turned by the same -3.4 degrees, so the answer is -340 whether it
// comes from the sheet's edges or from the lines. Noise goes on last, to cover the lid as well as
// the paper.
TEST(Skew, SheetOnADarkLid) {
    GreyPage scan(kPageWidth, kPageHeight, 25);
    scan.FillTurnedRect(60, 60, kPageWidth - 60, kPageHeight - 60, -3.4, 232);
    scan.DrawText(120, 140, kPageWidth - 120, kPageHeight - 140, -3.4, 30);
    scan.AddNoise(6, 11);
    for (int32_t depth : {1, 24}) {
        OwnedImage page = OwnedImage::FromGrey(scan, depth);
        ScanfxSkew skew = {};
        ASSERT_EQ(ScanfxDetectSkew(&page.image, &skew), kScanfxCleanupOk);
        EXPECT_EQ(skew.found, 1);
        EXPECT_NEAR(skew.angle, -340, 10) << depth;
    }
}

TEST(Skew, SparsePage) {
    // Three short lines near the top.
    GreyPage sparse(kPageWidth, kPageHeight, 240);
    // The text has a band only 400 pixels wide and 70 high on a page of 850 by 1100, and the angle
    // must still come out within a tenth of a degree.
    sparse.DrawText(100, 120, 500, 190, 2.6, 20);
    OwnedImage page = OwnedImage::FromGrey(sparse, 8);
    ScanfxSkew skew = {};
    ASSERT_EQ(ScanfxDetectSkew(&page.image, &skew), kScanfxCleanupOk);
    EXPECT_EQ(skew.found, 1);
    EXPECT_NEAR(skew.angle, 260, 10);
}

TEST(Skew, NoSkewFoundWithoutLines) {
    GreyPage blank(kPageWidth, kPageHeight, 230);
    blank.AddNoise(10, 5);
    // The copy is taken after the noise was added, so this page has both the noise and the pepper.
    // The black page below is perfectly even.
    GreyPage pepper = blank;
    pepper.AddPepper(3000, 10, 9);
    GreyPage black(kPageWidth, kPageHeight, 12);
    for (const GreyPage* grey : {&blank, &pepper, &black}) {
        for (int32_t depth : {1, 8}) {
            OwnedImage page = OwnedImage::FromGrey(*grey, depth);
            // Starts with values no right answer has here, so a call that returns success without
            // writing the result fails both checks.
            ScanfxSkew skew = {1, 123};
            ASSERT_EQ(ScanfxDetectSkew(&page.image, &skew), kScanfxCleanupOk);
            EXPECT_EQ(skew.found, 0) << depth;
            EXPECT_EQ(skew.angle, 0);
        }
    }
}

TEST(Rotate, AngleZeroIsACopyAtEveryDepth) {
    // The slanted text and the noise make neighbouring pixels differ, so a copy shifted by one
    // pixel could not pass for an exact one.
    GreyPage grey = TextPage(3);
    grey.AddNoise(20, 1);
    for (int32_t depth : kDepths) {
        OwnedImage page = OwnedImage::FromGrey(grey, depth);
        OwnedImage out(page.image.width, page.image.height, depth);
        ASSERT_EQ(ScanfxRotate(&page.image, &out.image, 0), kScanfxCleanupOk);
        EXPECT_EQ(out.rows, page.rows) << depth;
    }
}

// The angle found is undone by turning through its negative, and a second detection measures what
// is left: about -430 is found, 430 is applied, and the rest must lie within 10 hundredths. This
// ties the sign of ScanfxDetectSkew to that of ScanfxRotate; changing one alone would double the
// skew.
TEST(Rotate, StraightensASkewedPageAndFillsTheCorners) {
    for (int32_t depth : kDepths) {
        GreyPage grey = TextPage(-4.3);
        OwnedImage page = OwnedImage::FromGrey(grey, depth);
        ScanfxSkew skew = {};
        ASSERT_EQ(ScanfxDetectSkew(&page.image, &skew), kScanfxCleanupOk);
        ASSERT_EQ(skew.found, 1);
        OwnedImage straight(page.image.width, page.image.height, depth);
        ASSERT_EQ(ScanfxRotate(&page.image, &straight.image, -skew.angle), kScanfxCleanupOk);
        ScanfxSkew residual = {};
        ASSERT_EQ(ScanfxDetectSkew(&straight.image, &residual), kScanfxCleanupOk);
        ASSERT_EQ(residual.found, 1);
        EXPECT_LE(abs(residual.angle), 10) << depth;
        // A 10 degree turn uncovers the corners: they take the paper's brightness.
        OwnedImage turned(page.image.width, page.image.height, depth);
        ASSERT_EQ(ScanfxRotate(&straight.image, &turned.image, 1000), kScanfxCleanupOk);
        // Paper of 235 becomes white in line art, hence 255 at depth 1. The corners are compared
        // exactly, which works because this page, unlike those of the skew tests, has no noise.
        const uint32_t paper = depth == 1 ? 255 : 235;
        EXPECT_EQ(GreyOf(turned.image, 0, 0), paper) << depth;
        EXPECT_EQ(GreyOf(turned.image, kPageWidth - 1, kPageHeight - 1), paper) << depth;
    }
}

// The bar is 100 pixels long and 20 thick about the centre (100, 100). Each expected value is 0 or
// 255, as a bit can hold no grey between them.
TEST(Rotate, OneBitStaysLineArt) {
    GreyPage grey(200, 200, 255);
    grey.FillRect(50, 90, 150, 110, 0);
    OwnedImage page = OwnedImage::FromGrey(grey, 1);
    OwnedImage out(200, 200, 1);
    ASSERT_EQ(ScanfxRotate(&page.image, &out.image, 4500), kScanfxCleanupOk);
    // The bar's centre stays black; its turned ends lie on the diagonal.
    EXPECT_EQ(GreyOf(out.image, 100, 100), 0u);
    // This point is 35 right and 35 up of the centre, 49.5 pixels along the diagonal and so just
    // within the bar's half length of 50. It fixes the direction too: a positive angle lifts the
    // right end, an anticlockwise turn.
    EXPECT_EQ(GreyOf(out.image, 135, 65), 0u);
    // The same distance down the other diagonal is 49.5 pixels across the bar, far beyond its half
    // thickness of 10. A turn the wrong way would put black here.
    EXPECT_EQ(GreyOf(out.image, 135, 135), 255u);
    EXPECT_EQ(GreyOf(out.image, 150, 100), 255u);
}

// Where destination (x, y) of an orientation comes from in a w x h source.
void OrientedSource(int32_t orientation, int32_t w, int32_t h, int32_t x, int32_t y, int32_t* sx, int32_t* sy) {
    // w and h are the source's size. In cases 5 to 8 the axes trade places, so x runs over the
    // source's height and y over its width. Case 6 in a 37 x 13 source takes (0, 0) from (0, 12):
    // the bottom left corner goes to the top left, a clockwise quarter turn.
    switch (orientation) {
    case 1: *sx = x, *sy = y; break;
    case 2: *sx = w - 1 - x, *sy = y; break;
    case 3: *sx = w - 1 - x, *sy = h - 1 - y; break;
    case 4: *sx = x, *sy = h - 1 - y; break;
    case 5: *sx = y, *sy = x; break;
    case 6: *sx = y, *sy = h - 1 - x; break;
    case 7: *sx = w - 1 - y, *sy = h - 1 - x; break;
    // Stands for orientation 8, the reverse of 6. Another number would land here as well, so
    // callers keep to 1 to 8.
    default: *sx = w - 1 - y, *sy = x; break;
    }
}

// The bytes of pixel (x, y), or its bit.
std::vector<uint8_t> PixelBytes(OwnedImage& image, int32_t x, int32_t y) {
    const int32_t depth = image.image.bitsPerPixel;
    const uint8_t* row = image.Row(y);
    // The leftmost pixel is the byte's top bit: x = 10 is read from byte 1, shifted right by 5.
    if (depth == 1) return {static_cast<uint8_t>((row[x / 8] >> (7 - x % 8)) & 1)};
    const int32_t bytes = depth / 8;
    return std::vector<uint8_t>(row + x * bytes, row + (x + 1) * bytes);
}

OwnedImage RandomImage(int32_t width, int32_t height, int32_t depth) {
    OwnedImage image(width, height, depth);
    // Scrambles the byte's index instead of drawing random numbers, so each run gets the same
    // image and a failure can be repeated.
    for (size_t i = 0; i < image.rows.size(); ++i) image.rows[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    // The rows' padding stays clear, as the calls write it.
    for (int32_t y = 0; y < height; ++y) {
        // Clears the bits from the last pixel to the end of the row. At 37 pixels of 1 bit it
        // starts at bit 37, which is mask 0x04 of byte 4, and leaves the five pixel bits above it
        // alone. Comparing whole rows, as the test of quarter turns does, needs this.
        for (int32_t bit = width * depth; bit < static_cast<int32_t>(image.Stride() * 8); ++bit) {
            image.Row(y)[bit / 8] = static_cast<uint8_t>(image.Row(y)[bit / 8] & ~(0x80 >> (bit % 8)));
        }
    }
    return image;
}

// The sides 37 and 13 differ and neither is a multiple of 8, so swapped axes show up and 1-bit
// mirrors and turns cannot get by with moving whole bytes.
TEST(Orient, EveryOrientationAtEveryDepthPixelForPixel) {
    for (int32_t depth : kDepths) {
        OwnedImage source = RandomImage(37, 13, depth);
        for (int32_t orientation = 1; orientation <= 8; ++orientation) {
            const bool swapped = orientation >= 5;
            OwnedImage out(swapped ? 13 : 37, swapped ? 37 : 13, depth);
            ASSERT_EQ(ScanfxOrient(&source.image, &out.image, orientation), kScanfxCleanupOk);
            for (int32_t y = 0; y < out.image.height; ++y) {
                for (int32_t x = 0; x < out.image.width; ++x) {
                    int32_t sx = 0, sy = 0;
                    OrientedSource(orientation, 37, 13, x, y, &sx, &sy);
                    // A fatal check stops at the first wrong pixel; otherwise one fault could
                    // print a message for each of the 481 pixels.
                    ASSERT_EQ(PixelBytes(out, x, y), PixelBytes(source, sx, sy))
                        << depth << " bit, orientation " << orientation << " at " << x << "," << y;
                }
            }
        }
    }
}

// With a height of 9, orientation 6 takes turned (x, y) from source (y, 8 - x), and 8 takes back
// (x, y) from turned (8 - y, x), which is source (x, y) again. Whole rows are compared, so the
// padding must match too.
TEST(Orient, QuarterTurnsBackAndForth) {
    for (int32_t depth : kDepths) {
        OwnedImage source = RandomImage(41, 9, depth);
        OwnedImage turned(9, 41, depth);
        OwnedImage back(41, 9, depth);
        ASSERT_EQ(ScanfxOrient(&source.image, &turned.image, 6), kScanfxCleanupOk);
        ASSERT_EQ(ScanfxOrient(&turned.image, &back.image, 8), kScanfxCleanupOk);
        EXPECT_EQ(back.rows, source.rows) << depth;
    }
}

TEST(Crop, CopiesTheRectangleAtEveryDepth) {
    for (int32_t depth : kDepths) {
        OwnedImage source = RandomImage(45, 20, depth);
        // The fields are x, y, width and height. A left edge of 3 makes the 1-bit crop start
        // inside a byte, so its bits have to be shifted.
        const ScanfxRect rect = {3, 5, 29, 11};
        OwnedImage out(29, 11, depth);
        ASSERT_EQ(ScanfxCrop(&source.image, &rect, &out.image), kScanfxCleanupOk);
        for (int32_t y = 0; y < 11; ++y) {
            for (int32_t x = 0; x < 29; ++x) ASSERT_EQ(PixelBytes(out, x, y), PixelBytes(source, x + 3, y + 5));
        }
        // Columns 20 to 48 run past the source's 45. The size still fits the destination, so the
        // position is the only thing wrong.
        const ScanfxRect outside = {20, 5, 29, 11};
        EXPECT_EQ(ScanfxCrop(&source.image, &outside, &out.image), kScanfxCleanupBadArgument);
    }
}

struct LidCase {
    const char* name;
    uint8_t lid;
    uint8_t paper;
    bool shadow; // a dark edge round the sheet, as a light lid gives
};

class FindPage : public testing::TestWithParam<LidCase> {};

// The noise goes on before the sheet is drawn, so it lies on the lid alone, and the text goes on
// last. The same page is then looked for at each depth from 8 bits up.
TEST_P(FindPage, FindsTheSheet) {
    const LidCase& c = GetParam();
    GreyPage scan(900, 1200, c.lid);
    scan.AddNoise(5, 2);
    const int32_t left = 61, top = 47, right = 811, bottom = 1130;
    scan.FillRect(left, top, right, bottom, c.paper);
    // The shadow is drawn over the outer three pixels of the sheet and counts as part of it, so
    // the expected edges stay the same. The tolerance of 2 is narrower than the shadow: taking its
    // inner side, 64, for the left edge at 61 fails.
    if (c.shadow) {
        scan.FillRect(left, top, right, top + 3, 120);
        scan.FillRect(left, bottom - 3, right, bottom, 120);
        scan.FillRect(left, top, left + 3, bottom, 120);
        scan.FillRect(right - 3, top, right, bottom, 120);
    }
    GreyPage text = scan;
    text.DrawText(left + 60, top + 80, right - 60, bottom - 80, 0, 25);
    for (int32_t depth : {8, 16, 24, 48}) {
        OwnedImage image = OwnedImage::FromGrey(text, depth);
        ScanfxRect page = {};
        int32_t found = 0;
        ASSERT_EQ(ScanfxFindPage(&image.image, &page, &found), kScanfxCleanupOk);
        EXPECT_EQ(found, 1);
        EXPECT_NEAR(page.x, left, 2) << depth;
        EXPECT_NEAR(page.y, top, 2) << depth;
        EXPECT_NEAR(page.x + page.width, right, 2) << depth;
        EXPECT_NEAR(page.y + page.height, bottom, 2) << depth;
    }
}

// The first two lids are darker than the paper. The white one is lighter than it by only 7 levels,
// and there the shadow is the strong mark of the edge.
INSTANTIATE_TEST_SUITE_P(Lids, FindPage,
                         testing::Values(LidCase{"BlackLid", 18, 232, false}, LidCase{"GreyFeeder", 90, 240, false},
                                         LidCase{"WhiteLidShadow", 245, 238, true}),
                         [](const testing::TestParamInfo<LidCase>& param) { return std::string(param.param.name); });

TEST(FindPageUniform, NothingFound) {
    GreyPage scan(300, 400, 200);
    scan.AddNoise(8, 4);
    OwnedImage image = OwnedImage::FromGrey(scan, 8);
    ScanfxRect page = {};
    // Starts at 1 so that the call has to write the 0. Even then the rectangle is filled in, with
    // the full width and height of the image, so a caller can use it without looking at found.
    int32_t found = 1;
    ASSERT_EQ(ScanfxFindPage(&image.image, &page, &found), kScanfxCleanupOk);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(page.width, 300);
    EXPECT_EQ(page.height, 400);
}

// Line art with text and specks of 1 to 4 pixels (and one of 6) in its gaps.
GreyPage SpeckledPage(int64_t* speckPixels) {
    GreyPage grey(600, 500, 255);
    grey.DrawText(40, 40, 560, 460, 0, 0);
    int64_t count = 0;
    for (int32_t i = 0; i < 60; ++i) {
        const int32_t x = 20 + (i * 37) % 560;
        // 408 is 17 times 24, so the specks fall on 17 rows, 24 apart, from y = 53 to 437.
        // Changing the spacing of the text lines means changing these numbers, or specks would
        // touch letters and no longer be components of their own.
        const int32_t y = 40 + (i * 24) % 408 + 13; // between two lines
        const int32_t size = 1 + i % 4;
        const int32_t w = size >= 2 ? 2 : 1;
        // Fills rows of w pixels: one dot, a pair, an L of three, or a 2 x 2 square. The pixels of
        // a speck join by their sides, so each is one component whether or not diagonal neighbours
        // count as joined.
        for (int32_t k = 0; k < size; ++k) grey.At(x + k % w, y + k / w) = 0;
        // Holds only while no speck overlaps another or the text. The 60 specks have 1, 2, 3 and 4
        // pixels in turn, 15 of each, which makes 150.
        count += size;
    }
    // Larger than four: kept.
    for (int32_t k = 0; k < 6; ++k) grey.At(10 + k % 3, 480 + k / 3) = 0;
    *speckPixels = count;
    return grey;
}

TEST(Despeckle, RemovesSpecksUpToTheSizeAndKeepsText) {
    int64_t speckPixels = 0;
    const GreyPage speckled = SpeckledPage(&speckPixels);
    // The page as it would be had the specks never been there, with the block of six that must
    // survive. A match of whole rows shows both that the text is untouched and that the holes took
    // the paper's exact value.
    GreyPage clean(600, 500, 255);
    clean.DrawText(40, 40, 560, 460, 0, 0);
    for (int32_t k = 0; k < 6; ++k) clean.At(10 + k % 3, 480 + k / 3) = 0;
    for (int32_t depth : {1, 8, 48}) {
        OwnedImage page = OwnedImage::FromGrey(speckled, depth);
        int64_t removed = 0;
        ASSERT_EQ(ScanfxDespeckle(&page.image, 4, &removed), kScanfxCleanupOk);
        EXPECT_EQ(removed, speckPixels) << depth;
        EXPECT_EQ(page.rows, OwnedImage::FromGrey(clean, depth).rows) << depth;
    }
    // A component of exactly maxPixels + 1 stays; of maxPixels goes.
    OwnedImage page = OwnedImage::FromGrey(speckled, 1);
    // Both calls work on the same page, in this order. A limit of 5 takes the 150 speck pixels and
    // leaves the block of six; a limit of 6 then takes the block and reports 6, not 156, as each
    // call counts only its own removals. No part of the text may be as small as six pixels.
    int64_t removed = 0;
    ASSERT_EQ(ScanfxDespeckle(&page.image, 5, &removed), kScanfxCleanupOk);
    EXPECT_EQ(removed, speckPixels);
    ASSERT_EQ(ScanfxDespeckle(&page.image, 6, &removed), kScanfxCleanupOk);
    EXPECT_EQ(removed, 6);
}

struct BlankCase {
    const char* name;
    bool blank;
};

// The name picks what is drawn over the noisy paper and is the test's name as well. A name that
// matches no branch, as Paper does, gives the noisy paper alone, so a new case needs its branch
// here.
GreyPage BlankCasePage(const std::string& name) {
    GreyPage page(1240, 1754, 238); // A4 at 150 dpi
    page.AddNoise(12, 7);
    if (name == "Pepper") page.AddPepper(5000, 40, 8);
    if (name == "Dust") {
        for (int32_t i = 0; i < 40; ++i) page.FillRect(200 + i * 21, 300 + i * 27, 202 + i * 21, 302 + i * 27, 30);
    }
    // The same rectangle as the Text case, with ink of 190 instead of 30. Only the brightness
    // tells the two apart, so this pair fixes that faint print from the back does not count.
    if (name == "ShowThrough") page.DrawText(150, 200, 1090, 1550, 0, 190);
    // Dark ink, yet the sheet is expected to be blank: marks this near the top edge, down to row
    // 140 of 1754, must not count.
    if (name == "MarginMarks") page.DrawText(20, 40, 1200, 140, 0, 20); // a header in the margin
    if (name == "ShortLine") page.FillRect(500, 900, 700, 903, 40);
    if (name == "Signature") {
        for (int32_t x = 0; x < 260; ++x) {
            // The product of sine and cosine stays within 1, so the stroke keeps within 30 rows of
            // y = 1200.
            const int32_t y = 1200 + static_cast<int32_t>(30 * sin(x / 9.0) * cos(x / 31.0));
            page.FillRect(700 + x, y, 702 + x, y + 2, 35);
        }
    }
    if (name == "Stamp") {
        for (int32_t y = -60; y <= 60; ++y) {
            for (int32_t x = -60; x <= 60; ++x) {
                // Squared distances avoid a root. The ring takes radii from 54 to 60, that is 2916
                // to 3600: (57, 0) gives 3249 and is inked, while the middle stays paper.
                const int32_t r2 = x * x + y * y;
                if (r2 >= 54 * 54 && r2 <= 60 * 60) page.At(400 + x, 700 + y) = 90;
            }
        }
    }
    if (name == "OneWord") page.DrawText(600, 800, 640, 812, 0, 30);
    if (name == "Text") page.DrawText(150, 200, 1090, 1550, 0, 30);
    return page;
}

class Blank : public testing::TestWithParam<BlankCase> {};

TEST_P(Blank, ToldApart) {
    const BlankCase& c = GetParam();
    const GreyPage grey = BlankCasePage(c.name);
    for (int32_t depth : {1, 8, 24}) {
        OwnedImage page = OwnedImage::FromGrey(grey, depth);
        ScanfxBlank result = {};
        ASSERT_EQ(ScanfxIsBlank(&page.image, kScanfxBlankDefaultMillionths, &result), kScanfxCleanupOk);
        // The measured dark share is printed on a failure, to show how far the page was from the
        // limit.
        EXPECT_EQ(result.blank, c.blank ? 1 : 0) << depth << " bit, dark share " << result.darkMillionths;
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, Blank,
                         testing::Values(BlankCase{"Paper", true}, BlankCase{"Pepper", true}, BlankCase{"Dust", true},
                                         BlankCase{"ShowThrough", true}, BlankCase{"MarginMarks", true},
                                         BlankCase{"ShortLine", false}, BlankCase{"Signature", false},
                                         BlankCase{"Stamp", false}, BlankCase{"OneWord", false},
                                         BlankCase{"Text", false}),
                         [](const testing::TestParamInfo<BlankCase>& param) { return std::string(param.param.name); });

// The sheet is even, so a measure relative to its own brightness would find no marks on it. A scan
// that is black all over must still not be reported as blank.
TEST(Blank, DarkSheetIsNotBlank) {
    GreyPage dark(300, 400, 15);
    OwnedImage page = OwnedImage::FromGrey(dark, 8);
    ScanfxBlank result = {};
    ASSERT_EQ(ScanfxIsBlank(&page.image, kScanfxBlankDefaultMillionths, &result), kScanfxCleanupOk);
    EXPECT_EQ(result.blank, 0);
}

// Each operation's call, on an image of the depth, for the memory tests.
int32_t CallOperation(int32_t operation, OwnedImage& page, OwnedImage& out) {
    // The results go nowhere, since the memory test looks only at the return code and the heap.
    // The arguments are chosen so that one destination of the page's size serves every operation:
    // orientation 3 keeps the sides, and the crop takes the whole page.
    ScanfxSkew skew = {};
    ScanfxRect rect = {};
    int32_t found = 0;
    ScanfxBlank blank = {};
    switch (operation) {
    case kScanfxCleanupDetectSkew: return ScanfxDetectSkew(&page.image, &skew);
    case kScanfxCleanupRotate: return ScanfxRotate(&page.image, &out.image, 250);
    case kScanfxCleanupOrient: return ScanfxOrient(&page.image, &out.image, 3);
    case kScanfxCleanupFindPage: return ScanfxFindPage(&page.image, &rect, &found);
    case kScanfxCleanupCrop:
        rect = {0, 0, page.image.width, page.image.height};
        return ScanfxCrop(&page.image, &rect, &out.image);
    // The limit of 30 must equal the last argument the memory test gives ScanfxCleanupWorkBytes,
    // or the stated bytes would be for another call. A null count is allowed.
    case kScanfxCleanupDespeckle: return ScanfxDespeckle(&page.image, 30, nullptr);
    default: return ScanfxIsBlank(&page.image, 50, &blank);
    }
}

TEST(Memory, EveryCallWithinItsStatedBytesAndWholeOnFailure) {
    GreyPage grey(333, 271, 230);
    grey.DrawText(20, 20, 313, 251, 1.5, 20, 12);
    for (int32_t depth : kDepths) {
        // Steps through the operations by number, so their constants must be consecutive, with
        // detecting skew first and the blank test last.
        for (int32_t operation = kScanfxCleanupDetectSkew; operation <= kScanfxCleanupBlank; ++operation) {
            const uint64_t stated = ScanfxCleanupWorkBytes(operation, 333, 271, depth, 30);
            OwnedImage page = OwnedImage::FromGrey(grey, depth);
            OwnedImage out(333, 271, depth);
            // Comes after both images are made, so that the peak and the outstanding blocks belong
            // to the call alone.
            test_heap::Reset();
            ASSERT_EQ(CallOperation(operation, page, out), kScanfxCleanupOk);
            EXPECT_LE(static_cast<uint64_t>(test_heap::PeakHeldBytes()), stated) << operation << " at " << depth;
            EXPECT_EQ(test_heap::OutstandingBlocks(), 0);
            // At most one page of the image's size (an 8-bit one for line art) and a
            // few rows.
            const uint64_t pageBytes = 333 * 271 * static_cast<uint64_t>(depth < 8 ? 1 : depth / 8);
            // The room beyond the page is 64 bytes for each of the 333 columns plus 4096, or 25408
            // bytes. At 48 bits the page itself is 541458.
            EXPECT_LE(stated, pageBytes + 64 * 333 + 4096) << operation << " at " << depth;
            // Taken after the first call, because despeckling changes the page in place. Each
            // failed call below must leave the rows equal to this copy.
            const std::vector<uint8_t> before = page.rows;
            test_heap::ForEachFailedAllocation([&] { return CallOperation(operation, page, out); },
                                               [&](int64_t k, int32_t result) {
                                                   // The checks are for runs in which an allocation
                                                   // failed, and k = 0 is not one of them.
                                                   if (k == 0) return;
                                                   EXPECT_EQ(result, kScanfxCleanupNoMemory);
                                                   EXPECT_EQ(test_heap::OutstandingBlocks(), 0);
                                                   EXPECT_EQ(page.rows, before);
                                               });
        }
    }
}

TEST(Arguments, Refused) {
    OwnedImage page(10, 10, 8);
    OwnedImage other(11, 10, 8);
    ScanfxSkew skew = {};
    ScanfxImage badDepth = page.image;
    badDepth.bitsPerPixel = 4;
    ScanfxImage noPixels = page.image;
    noPixels.pixels = nullptr;
    ScanfxImage zeroWidth = page.image;
    zeroWidth.width = 0;
    // Each is a copy of a good image with one field spoilt, so a refusal can only be due to that
    // field.
    for (const ScanfxImage* image : {&badDepth, &noPixels, &zeroWidth}) {
        EXPECT_EQ(ScanfxDetectSkew(image, &skew), kScanfxCleanupBadArgument);
    }
    EXPECT_EQ(ScanfxDetectSkew(&page.image, nullptr), kScanfxCleanupBadArgument);
    EXPECT_EQ(ScanfxRotate(&page.image, &other.image, 0), kScanfxCleanupBadArgument);
    // The destination may not be the source itself, not even for an angle of zero.
    EXPECT_EQ(ScanfxRotate(&page.image, &page.image, 0), kScanfxCleanupBadArgument);
    OwnedImage same(10, 10, 8);
    // One hundredth over 45 degrees. The line art test turns by 4500 and succeeds, so together
    // they mark the exact limit.
    EXPECT_EQ(ScanfxRotate(&page.image, &same.image, 4501), kScanfxCleanupBadArgument);
    EXPECT_EQ(ScanfxOrient(&page.image, &same.image, 9), kScanfxCleanupBadArgument);
    // A quarter turn of a 10 x 10 page needs a 10 x 10 destination, and this one is 11 wide.
    EXPECT_EQ(ScanfxOrient(&page.image, &other.image, 6), kScanfxCleanupBadArgument);
    EXPECT_EQ(ScanfxDespeckle(&page.image, 0, nullptr), kScanfxCleanupBadArgument);
    EXPECT_EQ(ScanfxDespeckle(&page.image, kScanfxDespeckleLimit + 1, nullptr), kScanfxCleanupBadArgument);
    ScanfxBlank blank = {};
    // The share is in millionths, so one over a million is more than the whole page.
    EXPECT_EQ(ScanfxIsBlank(&page.image, 1000001, &blank), kScanfxCleanupBadArgument);
    // This function returns a size and no status, so an unknown operation or depth is reported as
    // 0 bytes.
    EXPECT_EQ(ScanfxCleanupWorkBytes(99, 10, 10, 8, 0), 0u);
    EXPECT_EQ(ScanfxCleanupWorkBytes(kScanfxCleanupBlank, 10, 10, 12, 0), 0u);
}

} // namespace
