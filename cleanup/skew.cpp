// SPDX-License-Identifier: MIT
/* Skew detection by projection profiles. The page's dark pixels are counted in cells
   (16 x 1 pixels on a page of up to 4096 rows); for a trial angle every cell's count
   goes into the bin of the line through it at that angle, and the sum of the squared
   bins is largest when the bins follow the text lines. The angle is searched within
   +-10.5 degrees in quarter degrees, then around the best in twentieths and in
   hundredths of a degree. */
#include "cleanup/skew.h"

#include "cleanup/page_access.h"
#include "cleanup/trig.h"

SkewGrid SkewGridFor(int32_t width, int32_t height) {
    constexpr int32_t kMaxRows = 4096;
    SkewGrid grid = {};
    grid.cellHeight = (height + kMaxRows - 1) / kMaxRows;
    grid.cellWidth = 16 * grid.cellHeight;
    grid.columns = static_cast<int32_t>((int64_t{width} + grid.cellWidth - 1) / grid.cellWidth);
    grid.rows = (height + grid.cellHeight - 1) / grid.cellHeight;
    // tan(10.5 degrees) < 0.19: a line across the whole width moves by less than that
    // many rows at any angle searched.
    grid.margin = static_cast<int32_t>(int64_t{width} * 19 / 100 / grid.cellHeight + 2);
    grid.bins = grid.rows + 2 * grid.margin;
    return grid;
}

namespace {

/* Bins whose squares are summed: a bin holds at most a row of cells, each count below
   2^16, so a square is below 2^96 and the sum of 2^31 of them fits in 128 bits. */
using Score = WideCount;

struct SkewSearch {
    SkewGrid grid;
    const uint16_t* cells; /* rows x columns counts */
    uint64_t* bins;        /* grid.bins */
    int32_t* offsets;      /* per column, the shear of the trial angle in rows */
};

/* The score of angle (hundredths of a degree): the sum of the squared bins of the
   profile along lines rising to the right by that angle. A dark pixel at (x, y) lies on
   the line y + x tan(angle) = constant. */
Score ScoreAngle(const SkewSearch& search, int32_t angle) {
    const SkewGrid& grid = search.grid;
    int64_t sine = 0;
    int64_t cosine = 0;
    SineCosine(angle, &sine, &cosine);
    const int64_t tangent = sine * kTrigOne / cosine;
    for (int32_t column = 0; column < grid.columns; ++column) {
        // The cell's centre, in rows of the grid, rounded to the nearest (the shift
        // floors: C++20's right shift of a negative value is arithmetic).
        const int64_t centre = int64_t{column} * grid.cellWidth + grid.cellWidth / 2;
        const int64_t shear = centre * tangent / grid.cellHeight;
        search.offsets[column] = static_cast<int32_t>((shear + kTrigOne / 2) >> 30) + grid.margin;
    }
    for (int32_t i = 0; i < grid.bins; ++i) search.bins[i] = 0;
    for (int32_t row = 0; row < grid.rows; ++row) {
        const uint16_t* cells = search.cells + static_cast<size_t>(row) * static_cast<size_t>(grid.columns);
        uint64_t* bins = search.bins + row;
        for (int32_t column = 0; column < grid.columns; ++column) {
            if (cells[column] != 0) bins[search.offsets[column]] += cells[column];
        }
    }
    Score score = 0;
    for (int32_t i = 0; i < grid.bins; ++i) score += static_cast<Score>(search.bins[i]) * search.bins[i];
    return score;
}

/* The best angle from first to last in steps of step hundredths (first on a tie), and
   its score. */
int32_t BestAngle(const SkewSearch& search, int32_t first, int32_t last, int32_t step, Score* bestScore,
                  Score* lowestScore) {
    int32_t best = first;
    *bestScore = 0;
    *lowestScore = ~Score(0);
    for (int32_t angle = first; angle <= last; angle += step) {
        const Score score = ScoreAngle(search, angle);
        if (score > *bestScore) {
            *bestScore = score;
            best = angle;
        }
        if (score < *lowestScore) *lowestScore = score;
    }
    return best;
}

int32_t Clamp(int32_t value, int32_t low, int32_t high) { return value < low ? low : value > high ? high : value; }

/* The dark share below which a page has too little content to tell a skew from: one
   pixel in 20000, and 64 pixels. */
bool HasEnoughDark(uint64_t darkPixels, int64_t pixels) {
    return darkPixels >= 64 && darkPixels * 20000 >= static_cast<uint64_t>(pixels);
}

} // namespace

extern "C" int32_t ScanfxDetectSkew(const ScanfxImage* page, ScanfxSkew* skew) {
    if (!IsUsableImage(page) || skew == nullptr) return kScanfxCleanupBadArgument;
    WorkBlocks blocks;
    if (!PlanWork(kScanfxCleanupDetectSkew, *page, 0, &blocks)) return kScanfxCleanupBadArgument;
    if (!blocks.AllocateAll()) return kScanfxCleanupNoMemory;
    uint8_t* grey = static_cast<uint8_t*>(blocks.Block(0));
    uint16_t* cells = static_cast<uint16_t*>(blocks.Block(1));
    SkewSearch search = {SkewGridFor(page->width, page->height), cells, static_cast<uint64_t*>(blocks.Block(2)),
                         static_cast<int32_t*>(blocks.Block(3))};
    const SkewGrid& grid = search.grid;

    // Dark: below half the paper's brightness, the paper being the most common
    // brightness of a sample of rows.
    uint64_t histogram[256] = {};
    const int32_t sampleStep = page->height / 256 > 1 ? page->height / 256 : 1;
    for (int32_t y = 0; y < page->height; y += sampleStep) {
        ReadGreyRow(*page, y, grey);
        for (int32_t x = 0; x < page->width; ++x) ++histogram[grey[x]];
    }
    const uint32_t paper = HistogramPeak(histogram);
    skew->found = 0;
    skew->angle = 0;
    if (paper < 64) return kScanfxCleanupOk; // a dark page: no dark lines to follow

    // A dark pixel counts where the pixel above or below it is light: the tops and
    // bottoms of strokes make the text lines, and a dark lid or a black area counts
    // only along its edge with the paper, never along the image's own border.
    const size_t cellCount = static_cast<size_t>(grid.rows) * static_cast<size_t>(grid.columns);
    for (size_t i = 0; i < cellCount; ++i) cells[i] = 0;
    const size_t width = static_cast<size_t>(page->width);
    auto greyRow = [&](int32_t y) { return grey + static_cast<size_t>(y % 3) * width; };
    uint64_t darkPixels = 0;
    ReadGreyRow(*page, 0, greyRow(0));
    for (int32_t y = 0; y < page->height; ++y) {
        if (y + 1 < page->height) ReadGreyRow(*page, y + 1, greyRow(y + 1));
        const uint8_t* above = y > 0 ? greyRow(y - 1) : nullptr;
        const uint8_t* here = greyRow(y);
        const uint8_t* below = y + 1 < page->height ? greyRow(y + 1) : nullptr;
        uint16_t* row = cells + static_cast<size_t>(y / grid.cellHeight) * static_cast<size_t>(grid.columns);
        for (int32_t x = 0; x < page->width; ++x) {
            if (2 * uint32_t{here[x]} >= paper) continue;
            const bool lightAbove = above != nullptr && 2 * uint32_t{above[x]} >= paper;
            const bool lightBelow = below != nullptr && 2 * uint32_t{below[x]} >= paper;
            if (!lightAbove && !lightBelow) continue;
            uint16_t& cell = row[x / grid.cellWidth];
            if (cell != UINT16_MAX) ++cell;
            ++darkPixels;
        }
    }
    if (!HasEnoughDark(darkPixels, int64_t{page->width} * page->height)) return kScanfxCleanupOk;

    // The search reaches a quarter degree beyond the limit on each side, so that lines
    // at the limit itself are found; a best angle at the search's ends lies beyond.
    constexpr int32_t kReach = kScanfxSkewLimit + 50;
    Score best = 0;
    Score lowest = 0;
    int32_t angle = BestAngle(search, -kReach, kReach, 25, &best, &lowest);
    // Lines give a profile whose best angle stands out: its score at least 5/4 of the
    // lowest. Noise, photographs and scattered marks score about alike at every angle.
    if (best / 5 * 4 < lowest || angle == -kReach || angle == kReach) return kScanfxCleanupOk;
    Score ignored = 0;
    angle =
        BestAngle(search, Clamp(angle - 25, -kReach, kReach), Clamp(angle + 25, -kReach, kReach), 5, &best, &ignored);
    angle = BestAngle(search, Clamp(angle - 4, -kReach, kReach), Clamp(angle + 4, -kReach, kReach), 1, &best, &ignored);
    skew->found = 1;
    skew->angle = angle;
    return kScanfxCleanupOk;
}
