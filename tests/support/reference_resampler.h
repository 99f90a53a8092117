// SPDX-License-Identifier: MIT
/* A slow resampler written from the definition of the weights, for comparison with
   the streaming one: each destination sample is computed on its own, in 64-bit
   arithmetic, with the same truncating divisions. */
#ifndef SCANFX_TESTS_SUPPORT_REFERENCE_RESAMPLER_H
#define SCANFX_TESTS_SUPPORT_REFERENCE_RESAMPLER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace reference {

/* One axis's weight on each source sample for destination sample i, n from m. */
struct AxisWeights {
    std::vector<std::vector<uint64_t>> weights; /* [destination][source] */
    uint64_t divisor;                           /* what each destination's weights add up to */
};
AxisWeights WeightsFor(int32_t n, int32_t m);

/* An image as plain samples: rows of width * channels values. */
struct Samples {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 1;
    std::vector<uint32_t> values; /* row-major, channels interleaved */
    uint32_t At(int32_t x, int32_t y, int32_t k) const {
        return values[(static_cast<size_t>(y) * width + x) * channels + k];
    }
};

/* The image resampled to dstWidth x dstHeight with the divisor limit of its depth:
   the horizontal divisor is folded into the vertical one when their product is at
   most the limit (one division), and applied first otherwise (two). */
Samples Resample(const Samples& source, int32_t dstWidth, int32_t dstHeight, uint64_t divisorLimit);

} // namespace reference

#endif
