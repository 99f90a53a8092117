// SPDX-License-Identifier: MIT
#include "support/reference_resampler.h"

#include <algorithm>

namespace reference {

AxisWeights WeightsFor(int32_t n, int32_t m) {
    AxisWeights axis;
    axis.weights.assign(static_cast<size_t>(n), std::vector<uint64_t>(static_cast<size_t>(m), 0));
    if (n < m) {
        // Destination i covers [i m, (i + 1) m) in n-ths of a source sample; source s
        // covers [s n, (s + 1) n). The weight is their overlap.
        axis.divisor = static_cast<uint64_t>(m);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t begin = i * m, end = begin + m;
            for (int64_t s = 0; s < m; ++s) {
                const int64_t lo = std::max(begin, s * n), hi = std::min(end, (s + 1) * n);
                if (hi > lo) axis.weights[i][s] = static_cast<uint64_t>(hi - lo);
            }
        }
    } else if (n > m) {
        // Destination j sits at source position j (m - 1) / (n - 1); the later of the
        // two neighbours gets the fraction, truncated to 16 bits.
        axis.divisor = 65536;
        for (int64_t j = 0; j < n; ++j) {
            if (m == 1) {
                axis.weights[j][0] = 65536;
                continue;
            }
            const int64_t position = j * (m - 1), q = position / (n - 1), r = position % (n - 1);
            const uint64_t later = static_cast<uint64_t>(r * 65536 / (n - 1));
            axis.weights[j][q] += 65536 - later;
            if (later != 0) axis.weights[j][q + 1] += later;
        }
    } else {
        axis.divisor = 1;
        for (int32_t i = 0; i < n; ++i) axis.weights[i][i] = 1;
    }
    return axis;
}

Samples Resample(const Samples& source, int32_t dstWidth, int32_t dstHeight, uint64_t divisorLimit) {
    const AxisWeights x = WeightsFor(dstWidth, source.width);
    const AxisWeights y = WeightsFor(dstHeight, source.height);
    const bool folded = x.divisor * y.divisor <= divisorLimit;
    Samples out;
    out.width = dstWidth;
    out.height = dstHeight;
    out.channels = source.channels;
    out.values.resize(static_cast<size_t>(dstWidth) * dstHeight * source.channels);
    // Each source row resampled along x, then divided unless the divisors fold.
    std::vector<uint64_t> rows(static_cast<size_t>(source.height) * dstWidth * source.channels);
    for (int32_t sy = 0; sy < source.height; ++sy) {
        for (int32_t i = 0; i < dstWidth; ++i) {
            for (int32_t k = 0; k < source.channels; ++k) {
                uint64_t sum = 0;
                for (int32_t sx = 0; sx < source.width; ++sx) sum += x.weights[i][sx] * source.At(sx, sy, k);
                rows[(static_cast<size_t>(sy) * dstWidth + i) * source.channels + k] = folded ? sum : sum / x.divisor;
            }
        }
    }
    const uint64_t yDivisor = folded ? x.divisor * y.divisor : y.divisor;
    for (int32_t j = 0; j < dstHeight; ++j) {
        for (size_t i = 0; i < static_cast<size_t>(dstWidth) * source.channels; ++i) {
            uint64_t sum = 0;
            for (int32_t sy = 0; sy < source.height; ++sy) {
                sum += y.weights[j][sy] * rows[static_cast<size_t>(sy) * dstWidth * source.channels + i];
            }
            out.values[static_cast<size_t>(j) * dstWidth * source.channels + i] = static_cast<uint32_t>(sum / yDivisor);
        }
    }
    return out;
}

} // namespace reference
