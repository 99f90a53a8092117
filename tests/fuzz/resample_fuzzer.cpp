// SPDX-License-Identifier: MIT
// The resampler's open, put, get and close in any order, at any sizes and depth. Rows
// are exactly as long as the contract says, so any access past them is found. Open
// either succeeds with a context or fails with a null one; a row call outside the
// contract is refused; a sequence that gives every source row and takes every ready
// row hands out exactly the destination height.
#include <vector>

#include "fuzz_input.h"
#include "scaling/resample.h"
#include "scanfx/scanfx.h"

namespace {

constexpr int32_t kMaxSide = 4096;
constexpr int64_t kMaxPixels = int64_t{1} << 18; // images small enough for hundreds of runs a second

int32_t Side(FuzzInput& input, bool negative) {
    const int32_t side = static_cast<int32_t>(input.U16() % (kMaxSide + 1));
    return negative ? -side : side;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    static const uint32_t kDepths[] = {8, 16, 24, 48};
    const uint8_t depthChoice = input.Byte();
    const uint32_t depth = depthChoice < 250 ? kDepths[depthChoice % 4] : input.U32();
    const uint8_t signs = input.Byte();
    const int32_t dstWidth = Side(input, (signs & 1) != 0);
    const int32_t dstHeight = Side(input, (signs & 2) != 0);
    const int32_t srcWidth = Side(input, (signs & 4) != 0);
    const int32_t srcHeight = Side(input, (signs & 8) != 0);
    if (int64_t{srcWidth} * srcHeight > kMaxPixels || int64_t{dstWidth} * dstHeight > kMaxPixels) return 0;

    ResampleContext* context = reinterpret_cast<ResampleContext*>(&input); // not null
    const int32_t opened = ResampleOpen(&context, dstWidth, dstHeight, srcWidth, srcHeight, depth);
    // The resampler takes Scale's depths but 1, which Scale widens to 8.
    const bool valid = depth != 1 && ScanfxIsScaleDepth(static_cast<int32_t>(depth)) && dstWidth > 0 && dstHeight > 0 &&
                       srcWidth > 0 && srcHeight > 0;
    if (opened != kResampleOk) {
        FUZZ_CHECK(opened == kResampleBadArgument || opened == kResampleNoMemory ||
                   opened == kResampleDivisorTooLarge);
        FUZZ_CHECK(context == nullptr);
        FUZZ_CHECK(!valid || opened != kResampleBadArgument);
        return 0;
    }
    FUZZ_CHECK(valid && context != nullptr);

    const uint32_t samples = depth == 24 || depth == 48 ? 3 : 1;
    const size_t sampleBytes = depth == 16 || depth == 48 ? 2 : 1;
    const size_t srcStride = ScanfxStrideBytes(static_cast<uint32_t>(srcWidth), depth);
    std::vector<uint8_t> source(srcStride);
    std::vector<uint8_t> destination(size_t{static_cast<uint32_t>(dstWidth)} * samples * sampleBytes);
    const uint8_t* content = input.Rest();
    const size_t contentSize = input.RestSize();
    size_t contentAt = 0;
    auto fillSource = [&] {
        for (uint8_t& b : source) b = contentSize == 0 ? 0 : content[contentAt++ % contentSize];
    };

    int32_t rowsIn = 0;
    int32_t rowsOut = 0;
    int32_t ready = 0;
    bool closed = false;
    // Each operation byte: put a row, take a row, or close early; then the rest of the
    // sequence in order.
    const size_t operations = input.RestSize();
    for (size_t i = 0; i < operations && !closed; ++i) {
        const uint8_t operation = content[i];
        if (operation % 4 < 2) {
            fillSource();
            const int32_t waiting = ready;
            const int32_t status = ResamplePutRow(context, source.data(), &ready);
            if (rowsIn == srcHeight || waiting > 0) {
                FUZZ_CHECK(status == kResampleBadArgument && ready == waiting);
            } else {
                FUZZ_CHECK(status == kResampleOk && ready >= 0);
                ++rowsIn;
            }
        } else if (operation % 4 == 2) {
            const int32_t waiting = ready;
            const int32_t status = ResampleGetRow(context, destination.data(), &ready);
            if (rowsOut == dstHeight) {
                FUZZ_CHECK(status == kResampleOk && ready == waiting);
            } else if (waiting > 0) {
                FUZZ_CHECK(status == kResampleOk && ready == waiting - 1);
                ++rowsOut;
            } else {
                FUZZ_CHECK(status == kResampleBadArgument && ready == waiting);
            }
        } else if (operation == 0xFF) {
            FUZZ_CHECK(ResampleClose(&context) == kResampleOk && context == nullptr);
            closed = true;
        }
    }
    if (!closed) {
        // Drain what is ready, then give the remaining rows and take every row.
        int32_t status = kResampleOk;
        while (ready > 0 && status == kResampleOk) {
            status = ResampleGetRow(context, destination.data(), &ready);
            if (status == kResampleOk) ++rowsOut;
            FUZZ_CHECK(rowsOut <= dstHeight);
        }
        FUZZ_CHECK(status == kResampleOk);
        while (rowsIn < srcHeight) {
            fillSource();
            FUZZ_CHECK(ResamplePutRow(context, source.data(), &ready) == kResampleOk);
            ++rowsIn;
            while (ready > 0) {
                FUZZ_CHECK(ResampleGetRow(context, destination.data(), &ready) == kResampleOk);
                ++rowsOut;
            }
        }
        FUZZ_CHECK(rowsOut == dstHeight);
        // Nothing is ready after the last row: a further take writes nothing.
        FUZZ_CHECK(ResampleGetRow(context, destination.data(), &ready) == kResampleOk);
        FUZZ_CHECK(ResamplePutRow(context, source.data(), &ready) == kResampleBadArgument);
        FUZZ_CHECK(ResampleClose(&context) == kResampleOk && context == nullptr);
    }
    FUZZ_CHECK(ResampleClose(&context) == kResampleOk);
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
    std::vector<std::vector<uint8_t>> seeds;
    struct Sizes {
        uint16_t dw, dh, sw, sh;
    };
    const Sizes sizes[] = {{4, 11, 9, 5}, {8, 8, 16, 16}, {7, 5, 3, 2}, {40, 3, 40, 3}, {1, 1, 1, 1}};
    for (uint8_t depthChoice = 0; depthChoice < 4; ++depthChoice)
        for (const Sizes& s : sizes)
            seeds.push_back(SeedWriter()
                                .Byte(depthChoice)
                                .Byte(0)
                                .U16(s.dw)
                                .U16(s.dh)
                                .U16(s.sw)
                                .U16(s.sh)
                                .Bytes({0, 2, 1, 2, 2, 2, 0, 0, 2, 2, 2, 1, 2, 2})
                                .Take());
    seeds.push_back(SeedWriter().Byte(255).U32(12).Byte(0).U16(2).U16(2).U16(3).U16(3).Take());
    seeds.push_back(SeedWriter().Byte(0).Byte(5).U16(2).U16(2).U16(3).U16(3).Take());
    return seeds;
}
