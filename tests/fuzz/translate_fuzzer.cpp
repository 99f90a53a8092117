// SPDX-License-Identifier: MIT
// TranslateBuffer through a real transform with any pixel count, depth and content.
// The buffer is exactly as long as the caller's: a count whose bytes would not fit it
// is only passed where the library must refuse it (no pixel layout for a length
// above 0, or a byte length past 32 bits). Refusals leave the buffer as it was;
// nothing past the pixels counted is ever written; an object without a transform
// leaves the buffer alone.
#include <string.h>

#include <vector>

#include "colour/icm_func.h"
#include "colour_directory.h"
#include "fuzz_input.h"

namespace {

// The most bytes of a buffer: a few thousand pixels at 48 bits.
constexpr size_t kMaxBytes = 6 * 4096;

CICMFunc* withTransform = nullptr;
CICMFunc* withoutTransform = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzColourDirectory();
    withTransform = new CICMFunc;
    withTransform->Init(0, kFuzzDevice, 0, kWideProfile);
    if (withTransform->CreateTransform(3, 2, 0) != kIcmOk) {
        fprintf(stderr, "no transform from the fuzz colour directory\n");
        abort();
    }
    withoutTransform = new CICMFunc;
    atexit([] {
        delete withTransform;
        delete withoutTransform;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t flags = input.Byte();
    const uint32_t bitsPerPixel = (flags & 1) != 0 ? input.U32() : input.Byte();
    const uint32_t rawCount = input.U32();
    const std::vector<uint8_t> original(input.Rest(), input.Rest() + (input.RestSize() < kMaxBytes ? input.RestSize()
                                                                                                  : kMaxBytes));
    const uint32_t sampleBits = bitsPerPixel / 3;
    const bool layout = sampleBits == 0 || sampleBits == 8 || sampleBits == 16;
    const uint32_t pixelBytes = sampleBits * 3 / 8;
    // A count that fits the buffer, unless the input asks for any count at all.
    uint32_t pixelCount = rawCount;
    if ((flags & 2) == 0 && pixelBytes != 0) pixelCount = rawCount % static_cast<uint32_t>(original.size() / pixelBytes + 1);
    const uint64_t totalBits = uint64_t{pixelCount} * sampleBits * 3;
    const uint32_t length = static_cast<uint32_t>(totalBits) >> 3;
    // A length of 0 is done whatever the depth: the length is checked first.
    const bool refused = (totalBits >> 32) != 0 || (length != 0 && !layout);
    if (!refused && length > original.size()) return 0; // past the caller's buffer: the caller's fault

    CICMFunc* object = (flags & 4) != 0 ? withoutTransform : withTransform;
    std::vector<uint8_t> pixels = original;
    const int32_t result = object->TranslateBuffer(pixels.data(), pixelCount, 0, bitsPerPixel);
    if (refused) {
        FUZZ_CHECK(result == kIcmNotAccepted);
        FUZZ_CHECK(pixels == original);
        return 0;
    }
    if (length == 0) {
        FUZZ_CHECK(result == kIcmOk && pixels == original);
        return 0;
    }
    if (object == withoutTransform) {
        FUZZ_CHECK(result == kIcmServiceRefused && pixels == original);
        return 0;
    }
    FUZZ_CHECK(result == kIcmOk);
    FUZZ_CHECK(memcmp(pixels.data() + length, original.data() + length, original.size() - length) == 0);
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
    std::vector<std::vector<uint8_t>> seeds;
    const std::vector<uint8_t> content = {0, 0, 0, 255, 255, 255, 0x12, 0x80, 0xFE, 0x40, 0x41, 0x42};
    const uint8_t depths[] = {24, 25, 26, 48, 50, 0, 2, 32, 47};
    const uint8_t choices[] = {0, 4};
    for (uint8_t bits : depths)
        for (uint8_t flags : choices)
            seeds.push_back(SeedWriter().Byte(flags).Byte(bits).U32(2).Bytes(content).Take());
    // Counts whose byte length passes 32 bits.
    seeds.push_back(SeedWriter().Byte(2).Byte(48).U32(0x2AAAAAABu).Bytes(content).Take());
    seeds.push_back(SeedWriter().Byte(2).Byte(24).U32(0xFFFFFFFFu).Bytes(content).Take());
    return seeds;
}
