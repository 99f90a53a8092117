// SPDX-License-Identifier: MIT
/* Building and reading rows of samples at the resampler's depths, for tests. */
#ifndef SCANFX_TESTS_SUPPORT_ROWS_H
#define SCANFX_TESTS_SUPPORT_ROWS_H

#include <stdint.h>
#include <string.h>

#include <vector>

#include "scanfx/scanfx.h"

namespace rows {

/* Bytes of a row of width pixels at depth bits: the stride rule. */
inline size_t Stride(int64_t width, uint32_t depth) {
    return static_cast<size_t>(ScanfxStrideBytes(static_cast<uint64_t>(width), depth));
}

inline size_t BytesPerSample(uint32_t depth) { return (depth == 16 || depth == 48) ? 2 : 1; }

/* One row at depth 8, 16, 24 or 48: the samples, then padding up to the stride. */
inline std::vector<uint8_t> Pack(uint32_t depth, int64_t width, const std::vector<uint32_t>& samples,
                                 uint32_t padding) {
    const size_t size = BytesPerSample(depth);
    std::vector<uint8_t> row(Stride(width, depth));
    for (size_t i = 0; i * size < row.size(); ++i) {
        const uint32_t v = i < samples.size() ? samples[i] : padding;
        row[i * size] = static_cast<uint8_t>(v);
        if (size == 2) row[i * size + 1] = static_cast<uint8_t>(v >> 8);
    }
    return row;
}

/* count samples of a row at depth, little-endian for 16-bit samples. */
inline std::vector<uint32_t> Unpack(uint32_t depth, const uint8_t* row, size_t count) {
    std::vector<uint32_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = BytesPerSample(depth) == 2 ? row[2 * i] | (uint32_t{row[2 * i + 1]} << 8) : row[i];
    }
    return samples;
}

} // namespace rows

#endif
