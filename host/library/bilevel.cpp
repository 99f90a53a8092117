// SPDX-License-Identifier: MIT
/* 1-bit pages opened out to grey and grey pages diffused back to 1 bit. */
#include "host/library/bilevel.h"

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

namespace {

/* Levels in sixteenths, the unit of the diffused values and errors. */
constexpr int32_t kWhite16 = 16 * 255;
constexpr int32_t kHalf16 = 16 * 128;

/* A clamped value is 0 .. kWhite16, so an error is within -2032 .. 2047 sixteenths. A
   pixel is given 7, 3, 5 and 1 sixteenths of four neighbours' errors, at most one whole
   error, and one share's truncation remainders (under 3): before clamping a value stays
   within -2050 .. kWhite16 + 2050, which would fit even 16 bits. */
constexpr int32_t kLargestError16 = kHalf16 - 1;
static_assert(kWhite16 + kLargestError16 + 3 <= INT16_MAX, "diffused values fit easily in int32_t");

/* Columns added to each row of errors, one on each side, for the shares that fall off
   the page. */
constexpr uint64_t kGuardColumns = 2;

} // namespace

Image BilevelToGrey(const Image& bilevel) {
    Image grey = MakeImage(bilevel.width, bilevel.height, 8, 255);
    for (uint32_t y = 0; y < bilevel.height; ++y) {
        const uint8_t* in = bilevel.Row(y);
        uint8_t* out = grey.Row(y);
        for (uint32_t x = 0; x < bilevel.width; ++x) {
            const bool black = (in[x / 8] >> (7 - x % 8) & 1) != 0;
            out[x] = black ? 0 : 255;
        }
    }
    return grey;
}

Image DitherToBilevel(const Image& grey) {
    Image bits = MakeImage(grey.width, grey.height, 1, 1);
    const size_t columns = static_cast<size_t>(grey.width) + kGuardColumns;
    // here[x + 1] is what pixel x of the current row has been given; below[x + 1] what
    // pixel x of the next row has been given so far.
    std::vector<int32_t> here(columns, 0);
    std::vector<int32_t> below(columns, 0);
    for (uint32_t y = 0; y < grey.height; ++y) {
        const bool leftToRight = y % 2 == 0;
        const ptrdiff_t ahead = leftToRight ? 1 : -1;
        const uint8_t* in = grey.Row(y);
        uint8_t* out = bits.Row(y);
        std::fill(below.begin(), below.end(), 0);
        for (uint32_t i = 0; i < grey.width; ++i) {
            const uint32_t x = leftToRight ? i : grey.width - 1 - i;
            const ptrdiff_t at = static_cast<ptrdiff_t>(x) + 1;
            const int32_t value = std::clamp(16 * int32_t{in[x]} + here[static_cast<size_t>(at)], 0, kWhite16);
            const bool black = value < kHalf16;
            const int32_t error = black ? value : value - kWhite16;
            // Division truncates toward zero, so every share has the error's sign and
            // the last takes what the others leave.
            const int32_t next = error * 7 / 16;
            const int32_t behindBelow = error * 3 / 16;
            const int32_t justBelow = error * 5 / 16;
            here[static_cast<size_t>(at + ahead)] += next;
            below[static_cast<size_t>(at - ahead)] += behindBelow;
            below[static_cast<size_t>(at)] += justBelow;
            below[static_cast<size_t>(at + ahead)] += error - next - behindBelow - justBelow;
            if (black) out[x / 8] = static_cast<uint8_t>(out[x / 8] | 0x80u >> (x % 8));
        }
        here.swap(below);
    }
    return bits;
}

uint64_t DitherMemoryBytes(uint64_t width, uint64_t height) {
    return ImageBytes(width, height, 1) + 2 * (width + kGuardColumns) * sizeof(int32_t);
}
