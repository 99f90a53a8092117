// SPDX-License-Identifier: MIT
/* The test chart: each row is drawn once in 16-bit RGB and then stored at the chart's
   depth. */
#include "host/formats/chart.h"

#include <vector>

namespace {

// Draws the test chart a row at a time: DrawRow picks a band by the row's height and fills a
// buffer of 16-bit RGB, then StoreRow packs that buffer into the image at its depth. Drawing does
// not depend on the depth, so a change to the pattern reaches every depth alike. Bands, columns
// and patches are found by integer proportions of the size, worked out in 64 bits.
constexpr uint32_t kFull = 65535;

struct Rgb {
    uint32_t r, g, b;
};

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{kFull, kFull, kFull};
constexpr Rgb kPatchColours[] = {
    kBlack,           kWhite, {kFull, 0, 0}, {0, kFull, 0}, {0, 0, kFull}, {0, kFull, kFull}, {kFull, 0, kFull},
    {kFull, kFull, 0}};
constexpr uint32_t kLinePitches[] = {1, 2, 3, 4, 8};
constexpr uint32_t kCheckerPitches[] = {1, 2, 4, 8, 16};
// Must equal the length of both pitch tables, which are indexed by column.
constexpr uint32_t kColumns = 5;
constexpr uint32_t kGreySteps = 11;

/* A band of rows [begin, end) split into count equal parts. */
uint32_t PartOf(uint32_t y, uint32_t begin, uint32_t end, uint32_t count) {
    // Needs begin <= y < end, which keeps the result below count: row 69 of [40, 70) in 3 parts is
    // 29 * 3 / 30 = 2.
    return static_cast<uint32_t>(static_cast<uint64_t>(y - begin) * count / (end - begin));
}
uint32_t PartStart(uint32_t part, uint32_t begin, uint32_t end, uint32_t count) {
    // Rounded down, so it is never beyond a row that PartOf places in this part, and y minus it
    // cannot wrap below 0.
    return begin + static_cast<uint32_t>(static_cast<uint64_t>(end - begin) * part / count);
}
uint32_t Scaled(uint32_t x, uint32_t count, uint32_t width) {
    return static_cast<uint32_t>(static_cast<uint64_t>(x) * count / width);
}

/* Draws row y of the chart into rgb (width pixels). */
void DrawRow(uint32_t y, uint32_t width, uint32_t height, Rgb* rgb) {
    // Bands: ramps in the top 40 %, fine detail to 70 %, patches below.
    const uint32_t rampsEnd = static_cast<uint32_t>(static_cast<uint64_t>(height) * 40 / 100);
    // Small charts can have empty bands: height 1 makes both ends 0, and its row goes to the
    // patches. PartOf is thus never asked to divide by an empty band.
    const uint32_t detailEnd = static_cast<uint32_t>(static_cast<uint64_t>(height) * 70 / 100);
    if (y < rampsEnd) {
        const uint32_t channel = PartOf(y, 0, rampsEnd, 4);
        for (uint32_t x = 0; x < width; ++x) {
            // Dividing by width - 1 brings the last pixel to exactly 65535 (width 3 gives 0,
            // 32767, 65535); a width of 1 would divide by 0.
            const uint32_t v = width == 1 ? 0 : static_cast<uint32_t>(uint64_t{x} * kFull / (width - 1));
            // Channel 3 is the grey ramp, which sets all three components.
            rgb[x] = {channel == 0 || channel == 3 ? v : 0, channel == 1 || channel == 3 ? v : 0,
                      channel == 2 || channel == 3 ? v : 0};
        }
    } else if (y < detailEnd) {
        const uint32_t kind = PartOf(y, rampsEnd, detailEnd, 3);
        const uint32_t ly = y - PartStart(kind, rampsEnd, detailEnd, 3);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t column = Scaled(x, kColumns, width);
            const uint32_t lx = x - static_cast<uint32_t>(uint64_t{width} * column / kColumns);
            bool dark;
            if (kind == 0) {
                // Lines and gaps are each one pitch wide, starting dark: at pitch 3, pixels 0 to 2
                // are black and 3 to 5 white.
                dark = (lx / kLinePitches[column]) % 2 == 0;
            } else if (kind == 1) {
                dark = (ly / kLinePitches[column]) % 2 == 0;
            } else {
                const uint32_t pitch = kCheckerPitches[column];
                // A step of one cell either way changes the sum's parity, and so the colour.
                dark = (lx / pitch + ly / pitch) % 2 == 0;
            }
            rgb[x] = dark ? kBlack : kWhite;
        }
    } else {
        const bool greys = PartOf(y, detailEnd, height, 2) == 0;
        for (uint32_t x = 0; x < width; ++x) {
            if (greys) {
                // Step 3 is 3 * 65535 / 10 = 19660 and step 10 exactly 65535; the product stays
                // within 32 bits.
                const uint32_t v = Scaled(x, kGreySteps, width) * kFull / (kGreySteps - 1);
                rgb[x] = {v, v, v};
            } else {
                rgb[x] = kPatchColours[Scaled(x, sizeof(kPatchColours) / sizeof(kPatchColours[0]), width)];
            }
        }
    }
}

/* Luminance in 16 bits, with the Rec. 601 weights in thousandths. */
uint32_t Grey(const Rgb& c) { return (c.r * 299 + c.g * 587 + c.b * 114 + 500) / 1000; }

void Store16(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void StoreRow(const Rgb* rgb, uint32_t width, uint32_t bitsPerPixel, uint8_t* row) {
    for (uint32_t x = 0; x < width; ++x) {
        const Rgb& c = rgb[x];
        switch (bitsPerPixel) {
        case 1:
            // Bits are only set, never cleared, so the row must arrive zeroed. The leftmost pixel
            // is the top bit: x = 10 sets 0x20 in byte 1.
            if (Grey(c) < 32768) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80u >> (x & 7)));
            break;
        case 8: row[x] = static_cast<uint8_t>(Grey(c) >> 8); break;
        case 16: Store16(row + 2 * x, Grey(c)); break;
        case 24:
            row[3 * x] = static_cast<uint8_t>(c.r >> 8);
            row[3 * x + 1] = static_cast<uint8_t>(c.g >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(c.b >> 8);
            break;
        // 48 bits: three 16-bit samples, low byte first. Any depth without a case of its own would
        // also be written as six bytes a pixel.
        default:
            Store16(row + 6 * x, c.r);
            Store16(row + 6 * x + 2, c.g);
            Store16(row + 6 * x + 4, c.b);
            break;
        }
    }
}

} // namespace

Image MakeChart(uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
    Image image = MakeImage(width, height, bitsPerPixel, DefaultMaxval(bitsPerPixel));
    // One row's buffer serves the whole chart, as DrawRow overwrites every pixel of it.
    std::vector<Rgb> rgb(width);
    for (uint32_t y = 0; y < height; ++y) {
        DrawRow(y, width, height, rgb.data());
        StoreRow(rgb.data(), width, bitsPerPixel, image.Row(y));
    }
    return image;
}
