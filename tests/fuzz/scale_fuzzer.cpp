// SPDX-License-Identifier: MIT
// Scale through the exported class on a host record of any depth, size and content.
// Whatever the input, the result is 0 or 1; 0 leaves the record at the new size with
// rows of the new stride handed over once, and a flat source stays flat; 1 leaves the
// record, its rows and SetData as they were. Sizes within the limits below at a depth
// the library takes must succeed.
#include <string.h>

#include <vector>

#include "fuzz_input.h"
#include "scanfx/scanfx.h"
#include "support/test_record.h"

namespace {

// The largest side, and the most pixels of a source or destination, tried: a few
// thousand pixels a side, and images small enough for hundreds of runs a second.
constexpr uint32_t kMaxSide = 4096;
constexpr uint64_t kMaxPixels = 1u << 16;

uint32_t Stride(uint32_t width, uint32_t depth) { return static_cast<uint32_t>(ScanfxStrideBytes(width, depth)); }

bool IsScalable(int32_t depth) { return ScanfxIsScaleDepth(depth); }

// Bits [bit, bit + count) of the row, most significant bit of each byte first.
uint32_t PixelBits(const uint8_t* row, uint32_t bit, uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i, ++bit) value = value << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return value;
}

// A flat image: every pixel the first pixel of pattern (one bit at depth 1).
void FillFlat(std::vector<uint8_t>& rows, uint32_t width, uint32_t height, uint32_t depth, const uint8_t* pattern) {
    const uint32_t stride = Stride(width, depth);
    if (rows.empty()) return;
    if (depth == 1) {
        memset(rows.data(), (pattern[0] & 1) != 0 ? 0xFF : 0x00, rows.size());
        return;
    }
    const uint32_t pixelBytes = depth / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) memcpy(&rows[size_t{y} * stride + size_t{x} * pixelBytes], pattern, pixelBytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t depthChoice = input.Byte();
    const int32_t depth = depthChoice < 250 ? kScanfxScaleDepths[depthChoice % kScanfxScaleDepthCount]
                                            : static_cast<int32_t>(input.U32());
    const uint8_t flags = input.Byte();
    const bool flat = (flags & 1) != 0;
    const uint32_t width = input.U16() % (kMaxSide + 1);
    const uint32_t height = input.U16() % (kMaxSide + 1);
    uint32_t newWidth = input.U16() % (kMaxSide + 1);
    uint32_t newHeight = input.U16() % (kMaxSide + 1);
    // Sizes no host could hold: a negative record width, new sizes of 2^31 and more.
    const bool negativeWidth = (flags & 2) != 0;
    if ((flags & 4) != 0) newWidth |= 0x80000000u;
    if ((flags & 8) != 0) newHeight |= 0x80000000u;
    if (uint64_t{width} * height > kMaxPixels || uint64_t{newWidth} * newHeight > kMaxPixels) return 0;

    const bool valid = IsScalable(depth) && width > 0 && height > 0 && newWidth > 0 && newHeight > 0 &&
                       newWidth < 0x80000000u && newHeight < 0x80000000u && !negativeWidth;
    // A record the library must refuse gets a small buffer: reading it as if the sizes
    // held would run past it.
    const size_t bytes = IsScalable(depth) ? size_t{Stride(width, static_cast<uint32_t>(depth))} * height : 16;
    std::vector<uint8_t> rows(bytes, 0);
    uint8_t pattern[6] = {0, 0, 0, 0, 0, 0};
    memcpy(pattern, input.Rest(), input.RestSize() < 6 ? input.RestSize() : 6);
    if (flat && IsScalable(depth)) {
        FillFlat(rows, width, height, static_cast<uint32_t>(depth), pattern);
    } else if (input.RestSize() > 0) {
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = input.Rest()[i % input.RestSize()];
    }

    TestRecord record(negativeWidth ? -static_cast<int32_t>(width) : static_cast<int32_t>(width),
                      static_cast<int32_t>(height), depth, rows, 0x7777);
    const auto fields = record.Fields();
    CS_ImageEnhance enhance;
    const int32_t result = enhance.Scale(&record, newWidth, newHeight);
    FUZZ_CHECK(result == 0 || result == 1);
    FUZZ_CHECK(record.hostCalls == 0);
    FUZZ_CHECK(record.hostField16 == 0x1616 && record.hostField24 == 0x2424);
    FUZZ_CHECK(record.bitsPerPixel == depth);
    if (result == 1) {
        FUZZ_CHECK(!valid);
        FUZZ_CHECK(record.Fields() == fields);
        FUZZ_CHECK(record.data == rows);
        FUZZ_CHECK(record.setDataCalls == 0);
        return 0;
    }
    FUZZ_CHECK(valid);
    const uint32_t stride = Stride(newWidth, static_cast<uint32_t>(depth));
    FUZZ_CHECK(record.setDataCalls == 1 && record.lastFlag == 1);
    FUZZ_CHECK(record.width == static_cast<int32_t>(newWidth) && record.height == static_cast<int32_t>(newHeight));
    FUZZ_CHECK(record.bytesPerLine == static_cast<int32_t>(stride));
    FUZZ_CHECK(record.data.size() == size_t{stride} * newHeight);
    FUZZ_CHECK(record.pixels == record.data.data());
    if (flat) {
        const uint32_t pixelBits = static_cast<uint32_t>(depth);
        for (uint32_t y = 0; y < newHeight; ++y) {
            const uint8_t* row = &record.data[size_t{y} * stride];
            for (uint32_t x = 0; x < newWidth; ++x) {
                if (pixelBits == 1)
                    FUZZ_CHECK(PixelBits(row, x, 1) == (pattern[0] & 1u));
                else
                    FUZZ_CHECK(memcmp(row + size_t{x} * (pixelBits / 8), pattern, pixelBits / 8) == 0);
            }
        }
    }
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
    std::vector<std::vector<uint8_t>> seeds;
    // Every depth, flat and not, reduced, enlarged, mixed and kept.
    struct Sizes {
        uint16_t w, h, nw, nh;
    };
    const Sizes sizes[] = {{9, 5, 4, 11}, {16, 16, 8, 8}, {3, 2, 7, 5}, {40, 3, 40, 3}, {1, 1, 1, 1}};
    for (uint8_t depthChoice = 0; depthChoice < 5; ++depthChoice)
        for (const Sizes& s : sizes)
            for (uint8_t flags = 0; flags < 2; ++flags)
                seeds.push_back(SeedWriter()
                                    .Byte(depthChoice)
                                    .Byte(flags)
                                    .U16(s.w)
                                    .U16(s.h)
                                    .U16(s.nw)
                                    .U16(s.nh)
                                    .Bytes({0x12, 0xF0, 0x7F, 0x80, 0x01, 0xFE, 0x33})
                                    .Take());
    // Refusals: another depth, a negative width, a new size of 2^31.
    seeds.push_back(SeedWriter().Byte(255).U32(32).Byte(0).U16(4).U16(4).U16(2).U16(2).Take());
    seeds.push_back(SeedWriter().Byte(1).Byte(2).U16(4).U16(4).U16(2).U16(2).Take());
    seeds.push_back(SeedWriter().Byte(3).Byte(4).U16(4).U16(4).U16(2).U16(2).Take());
    return seeds;
}
