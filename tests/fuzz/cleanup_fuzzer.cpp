// SPDX-License-Identifier: MIT
// The clean-up calls of libscanfx.so on an image of any depth, size and content, with
// any angle, orientation, speck size and threshold. Whatever the input, each call
// returns a result of its family; refused arguments are refused before anything is
// touched; a found skew lies within the search's reach, a found page within the image,
// a crop to it and a turn succeed, despeckling removes no more than the image's
// pixels, and a dark share is a share.
#include <string.h>

#include <vector>

#include "fuzz_input.h"
#include "scanfx/cleanup.h"

namespace {

// Images small enough for hundreds of runs a second.
constexpr uint32_t kMaxSide = 512;
constexpr uint64_t kMaxPixels = 1u << 15;

struct Owned {
    std::vector<uint8_t> rows;
    ScanfxImage image = {};
    Owned(int32_t width, int32_t height, int32_t depth) {
        image = {nullptr, width, height, depth};
        const bool usable = ScanfxIsScaleDepth(depth) && width > 0 && height > 0;
        rows.assign(
            usable ? ScanfxStrideBytes(static_cast<uint64_t>(width), depth) * static_cast<uint64_t>(height) : 16, 0);
        image.pixels = rows.data();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t depthChoice = input.Byte();
    const int32_t depth = depthChoice < 250 ? kScanfxScaleDepths[depthChoice % kScanfxScaleDepthCount]
                                            : static_cast<int32_t>(input.U32());
    const int32_t width = static_cast<int32_t>(input.U16() % (kMaxSide + 1));
    const int32_t height = static_cast<int32_t>(input.U16() % (kMaxSide + 1));
    const int32_t angle = static_cast<int16_t>(input.U16());
    const int32_t orientation = input.Byte() % 10;
    const int32_t speck = static_cast<int32_t>(input.U32() % (kScanfxDespeckleLimit + 2));
    const int32_t threshold = static_cast<int32_t>(input.U32() % 1000002);
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) return 0;
    const bool valid = ScanfxIsScaleDepth(depth) && width > 0 && height > 0;

    Owned page(width, height, depth);
    if (input.RestSize() > 0) {
        for (size_t i = 0; i < page.rows.size(); ++i) page.rows[i] = input.Rest()[i % input.RestSize()];
    }
    const std::vector<uint8_t> original = page.rows;

    ScanfxSkew skew = {};
    const int32_t skewResult = ScanfxDetectSkew(&page.image, &skew);
    FUZZ_CHECK(skewResult == (valid ? kScanfxCleanupOk : kScanfxCleanupBadArgument));
    if (valid && skew.found) FUZZ_CHECK(skew.angle >= -kScanfxSkewLimit - 50 && skew.angle <= kScanfxSkewLimit + 50);

    Owned turned(width, height, depth);
    const int32_t rotateResult = ScanfxRotate(&page.image, &turned.image, angle);
    const bool angleTaken = angle >= -kScanfxRotateLimit && angle <= kScanfxRotateLimit;
    FUZZ_CHECK(rotateResult == (valid && angleTaken ? kScanfxCleanupOk : kScanfxCleanupBadArgument));

    const bool swaps = orientation >= 5;
    Owned oriented(swaps ? height : width, swaps ? width : height, depth);
    const int32_t orientResult = ScanfxOrient(&page.image, &oriented.image, orientation);
    FUZZ_CHECK(orientResult ==
               (valid && orientation >= 1 && orientation <= 8 ? kScanfxCleanupOk : kScanfxCleanupBadArgument));

    ScanfxRect rect = {};
    int32_t found = 0;
    const int32_t pageResult = ScanfxFindPage(&page.image, &rect, &found);
    FUZZ_CHECK(pageResult == (valid ? kScanfxCleanupOk : kScanfxCleanupBadArgument));
    if (valid) {
        FUZZ_CHECK(rect.x >= 0 && rect.y >= 0 && rect.width >= 1 && rect.height >= 1);
        FUZZ_CHECK(rect.x + rect.width <= width && rect.y + rect.height <= height);
        Owned cropped(rect.width, rect.height, depth);
        FUZZ_CHECK(ScanfxCrop(&page.image, &rect, &cropped.image) == kScanfxCleanupOk);
    }

    ScanfxBlank blank = {};
    const int32_t blankResult = ScanfxIsBlank(&page.image, threshold, &blank);
    FUZZ_CHECK(blankResult == (valid && threshold <= 1000000 ? kScanfxCleanupOk : kScanfxCleanupBadArgument));
    if (blankResult == kScanfxCleanupOk) FUZZ_CHECK(blank.darkMillionths >= 0 && blank.darkMillionths <= 1000000);

    // The calls above only read the page.
    FUZZ_CHECK(page.rows == original);
    int64_t removed = -1;
    const int32_t speckResult = ScanfxDespeckle(&page.image, speck, &removed);
    const bool speckTaken = speck >= 1 && speck <= kScanfxDespeckleLimit;
    FUZZ_CHECK(speckResult == (valid && speckTaken ? kScanfxCleanupOk : kScanfxCleanupBadArgument));
    if (speckResult == kScanfxCleanupOk) {
        FUZZ_CHECK(removed >= 0 && removed <= static_cast<int64_t>(width) * height);
    } else {
        FUZZ_CHECK(page.rows == original);
    }
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
    std::vector<std::vector<uint8_t>> seeds;
    const uint16_t sides[][2] = {{40, 30}, {1, 1}, {17, 3}, {64, 64}};
    for (uint8_t depthChoice = 0; depthChoice < 5; ++depthChoice) {
        for (const auto& side : sides) {
            SeedWriter seed;
            seed.Byte(depthChoice).U16(side[0]).U16(side[1]).U16(250).Byte(6).U32(4).U32(30);
            for (int i = 0; i < 64; ++i) seed.Byte(static_cast<uint8_t>(i % 7 == 0 ? 0 : 0xE0 + i % 16));
            seeds.push_back(seed.Take());
        }
    }
    return seeds;
}
