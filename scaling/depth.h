// SPDX-License-Identifier: MIT
/* The four sample depths of the resampler, each described once. The passes are
   written once as templates over these traits, so each depth gets a kernel of its own
   with no test of sample width or channel count in its loops; DepthIndex is where a
   depth becomes the index of its kernels, once per resampler. */
#ifndef SCANFX_SCALING_DEPTH_H
#define SCANFX_SCALING_DEPTH_H

#include <stdint.h>
#include <string.h>

struct Depth8 {  /* one byte per pixel */
    using Sample = uint8_t;
    static constexpr uint32_t kBitsPerPixel = 8;
    static constexpr int32_t kSamplesPerPixel = 1;
    static constexpr uint32_t kDivisorLimit = 16777216;
};
struct Depth16 { /* one 16-bit sample per pixel */
    using Sample = uint16_t;
    static constexpr uint32_t kBitsPerPixel = 16;
    static constexpr int32_t kSamplesPerPixel = 1;
    static constexpr uint32_t kDivisorLimit = 65536;
};
struct Depth24 { /* three bytes per pixel */
    using Sample = uint8_t;
    static constexpr uint32_t kBitsPerPixel = 24;
    static constexpr int32_t kSamplesPerPixel = 3;
    static constexpr uint32_t kDivisorLimit = 16777216;
};
struct Depth48 { /* three 16-bit samples per pixel */
    using Sample = uint16_t;
    static constexpr uint32_t kBitsPerPixel = 48;
    static constexpr int32_t kSamplesPerPixel = 3;
    static constexpr uint32_t kDivisorLimit = 65536;
};

/* Below the limit no weighted sum passes 2^32: a sum is at most the largest sample
   times its divisor. */
template <class D>
constexpr bool SumsFitIn32Bits() {
    using S = typename D::Sample;
    return static_cast<uint64_t>(static_cast<S>(~S(0))) * D::kDivisorLimit <= UINT32_MAX;
}
static_assert(SumsFitIn32Bits<Depth8>() && SumsFitIn32Bits<Depth16>() && SumsFitIn32Bits<Depth24>() &&
                  SumsFitIn32Bits<Depth48>(),
              "every divisor limit keeps the sums within 32 bits");

/* Sample number i of a row, zero-extended. 16-bit samples are in the machine's order
   (little-endian) and may sit at any address. */
template <class S>
inline uint32_t LoadSample(const uint8_t* row, int32_t i) {
    S value;
    memcpy(&value, row + static_cast<size_t>(i) * sizeof(S), sizeof(S));
    return value;
}

/* Stores the low bits of value as sample number i of a row. */
template <class S>
inline void StoreSample(uint8_t* row, int32_t i, uint32_t value) {
    const S sample = static_cast<S>(value);
    memcpy(row + static_cast<size_t>(i) * sizeof(S), &sample, sizeof(S));
}

/* The index of a depth among the four, in the order above, or -1 for a depth the
   resampler does not take. */
constexpr int32_t kDepthCount = 4;
constexpr int32_t DepthIndex(uint32_t depth) {
    switch (depth) {
    case 8: return 0;
    case 16: return 1;
    case 24: return 2;
    case 48: return 3;
    default: return -1;
    }
}

/* The divisor limit of a depth, or 0 for a depth the resampler does not take. */
inline uint32_t DivisorLimit(uint32_t depth) {
    constexpr uint32_t kLimits[kDepthCount] = {Depth8::kDivisorLimit, Depth16::kDivisorLimit, Depth24::kDivisorLimit,
                                               Depth48::kDivisorLimit};
    const int32_t index = DepthIndex(depth);
    return index < 0 ? 0 : kLimits[index];
}

/* The largest sample of a depth the resampler takes: 255 or 65535. */
inline uint32_t LargestSample(uint32_t depth) { return depth == 16 || depth == 48 ? 65535 : 255; }

/* A depth's pixels as 32-bit sums of its samples, for the kernels over summed columns,
   which ask only how many sums make a pixel. */
template <class D> struct SummedDepth {
    using Sample = uint32_t;
    static constexpr int32_t kSamplesPerPixel = D::kSamplesPerPixel;
};

#endif
