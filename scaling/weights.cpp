// SPDX-License-Identifier: MIT
/* The per-axis weight tables of the resampler (spans for a reduced axis, the stream
   of groups for an enlarged one) and the forms the kernels read them in: runs of
   taps and an enlargement's blocks. The tables are computed in 64-bit arithmetic,
   which gives exactly the 32-bit results wherever those do not overflow and stays
   exact for every size the resampler accepts. */
#include "scaling/weights.h"

void BuildReduceWeights(AxisWeightTable* table, int32_t n, int32_t m) {
    // Positions count n-ths of a source sample: destination i covers [i*m, i*m + m).
    // Its beginning, q * n + r, advances by m, a quotient and a remainder of n, so the
    // loop divides nothing (a small call's tables cost more than its rows otherwise,
    // and a 64-bit division is a call of the runtime in the 32-bit build).
    ReduceSpan* spans = ReduceSpans(table);
    const int64_t stepWhole = m / n;
    const int64_t stepRest = m % n;
    int64_t q = 0;
    int64_t r = 0;
    for (int32_t i = 0; i < n; ++i) {
        int64_t endWhole = q + stepWhole;
        int64_t endRest = r + stepRest;
        if (endRest >= n) {
            endRest -= n;
            endWhole += 1;
        }
        ReduceSpan& span = spans[i];
        span.firstSource = static_cast<int32_t>(q);
        span.firstWeight = static_cast<int32_t>(n - r);
        span.lastWeight = static_cast<int32_t>(endRest);
        // Sample q weighs n - r, the samples up to the end's sample whole, and that one
        // endRest: m = (n - r) + n * wholeCount + endRest.
        span.wholeCount = static_cast<int32_t>(endWhole - q - 1);
        q = endWhole;
        r = endRest;
    }
}

void BuildEnlargeWeights(AxisWeightTable* table, int32_t n, int32_t m, uint32_t unit) {
    int32_t* stream = EnlargeStream(table);
    const int32_t whole = static_cast<int32_t>(unit);
    int32_t at = 0;
    if (m == 1) {
        // One group: every destination sample is the single source sample.
        stream[at++] = n;
        for (int32_t j = 0; j < n; ++j) {
            stream[at++] = 0;
            stream[at++] = whole;
        }
        return;
    }
    // Destination j lies at source position j * (m - 1) / (n - 1): the first and the
    // last destination samples fall on the first and the last source samples. Since
    // n > m, positions advance by less than one source sample per step, so every
    // group from 1 to m - 1 receives at least one pair.
    const int64_t span = n - 1;
    stream[at++] = 0;       // group 0: source 0 alone finishes nothing
    int32_t openGroup = at; // index of the open group's pairCount
    stream[at++] = 1;       // group 1 opens with destination 0 = source 0 in full
    stream[at++] = whole;
    stream[at++] = 0;
    int64_t openSource = 0;
    for (int32_t j = 1; j < n; ++j) {
        const int64_t position = static_cast<int64_t>(j) * (m - 1);
        const int64_t q = position / span;
        const int64_t r = position % span;
        if (r == 0) {
            // Exactly on source q, the open group's own sample.
            stream[at++] = 0;
            stream[at++] = whole;
        } else {
            if (q > openSource) {
                openGroup = at;
                stream[at++] = 0;
                openSource = q;
            }
            // The later weight truncates; the earlier one takes the rest, so the pair
            // still adds up to one whole weight.
            const int32_t later = static_cast<int32_t>(r * unit / span);
            stream[at++] = whole - later;
            stream[at++] = later;
        }
        stream[openGroup] += 1;
    }
}

int32_t CountTaps(const AxisWeightTable* table, int32_t n, int32_t m) {
    if (n > m) return m == 1 ? 1 : 2;
    const ReduceSpan* spans = ReduceSpans(table);
    int32_t most = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t taps = 1 + spans[i].wholeCount + (spans[i].lastWeight != 0 ? 1 : 0);
        if (taps > most) most = taps;
    }
    return most;
}

int32_t TapCount(int32_t n, int32_t m) {
    if (n > m) return m == 1 ? 1 : 2;
    // Span i starts (i * m) mod n n-ths into a source sample and covers
    // ceil((start + m) / n) samples. The starts are the multiples of g = gcd(n, m)
    // below n, so the latest is n - g; 64 bits hold m + 2n.
    int64_t a = n;
    int64_t b = m;
    while (b != 0) {
        const int64_t r = a % b;
        a = b;
        b = r;
    }
    const int64_t latest = n - a;
    return static_cast<int32_t>((latest + m + n - 1) / n);
}

namespace {

/* Writes one run of taps: weights[0 .. count) belong to source samples start, start +
   1, ... and the run is padded with zero weights to tapCount. A run that would reach
   past the last source sample starts earlier instead, its leading weights 0, so the
   kernels read only samples of the row; a zero weight adds nothing to a sum. */
void WriteRun(int32_t* run, int32_t tapCount, int32_t m, int32_t start, const int32_t* weights, int32_t count) {
    const int32_t shift = start + tapCount > m ? start + tapCount - m : 0;
    run[0] = start - shift;
    int32_t* out = run + 1;
    for (int32_t t = 0; t < tapCount; ++t) out[t] = 0;
    for (int32_t t = 0; t < count; ++t) out[shift + t] = weights[t];
}

} // namespace

void BuildTaps(int32_t* taps, int32_t tapCount, const AxisWeightTable* table, int32_t n, int32_t m) {
    int32_t weights[kMaxTaps];
    const int32_t runLength = tapCount + 1;
    if (n < m) {
        const ReduceSpan* spans = ReduceSpans(table);
        for (int32_t i = 0; i < n; ++i) {
            const ReduceSpan& span = spans[i];
            int32_t count = 0;
            weights[count++] = span.firstWeight;
            for (int32_t j = 0; j < span.wholeCount; ++j) weights[count++] = n;
            if (span.lastWeight != 0) weights[count++] = span.lastWeight;
            WriteRun(taps + static_cast<int64_t>(i) * runLength, tapCount, m, span.firstSource, weights, count);
        }
        return;
    }
    // Group p's pairs weigh source samples p - 1 and p; group 0's earlier weights are 0
    // and weigh nothing, so its runs hold source sample 0 alone.
    const int32_t* stream = EnlargeStream(table);
    int32_t* run = taps;
    for (int32_t p = 0; p < m; ++p) {
        const int32_t pairCount = *stream++;
        for (int32_t pair = 0; pair < pairCount; ++pair, stream += 2, run += runLength) {
            if (p == 0) {
                weights[0] = stream[1];
                WriteRun(run, tapCount, m, 0, weights, 1);
            } else {
                weights[0] = stream[0];
                weights[1] = stream[1];
                WriteRun(run, tapCount, m, p - 1, weights, 2);
            }
        }
    }
}

int32_t BuildEnlargeBlocks(int32_t* blocks, const int32_t* taps, int32_t n, int32_t m, int32_t channels,
                           int32_t sampleBytes) {
    const int64_t samples = static_cast<int64_t>(n) * channels;
    const int64_t rowBytes = static_cast<int64_t>(m) * channels * sampleBytes;
    const int64_t shift = static_cast<int64_t>(channels) * sampleBytes;
    int32_t good = 0;
    for (int64_t b = 0; 8 * (b + 1) <= samples; ++b) {
        int64_t offsets[8];
        int64_t base = INT64_MAX;
        for (int32_t lane = 0; lane < 8; ++lane) {
            const int64_t q = 8 * b + lane;
            const int32_t* run = taps + (q / channels) * 3;
            offsets[lane] = (static_cast<int64_t>(channels) * run[0] + q % channels) * sampleBytes;
            if (offsets[lane] < base) base = offsets[lane];
        }
        bool fits = base + shift + 16 <= rowBytes;
        for (int32_t lane = 0; lane < 8; ++lane) fits = fits && offsets[lane] - base + sampleBytes <= 16;
        if (!fits) break;
        int32_t* block = blocks + b * kBlockInts;
        block[0] = static_cast<int32_t>(base);
        uint8_t* control = reinterpret_cast<uint8_t*>(block + 1);
        for (int32_t lane = 0; lane < 8; ++lane) {
            // A control byte with its top bit set writes 0: the lane's upper bytes.
            const uint8_t at = static_cast<uint8_t>(offsets[lane] - base);
            uint8_t* laneBytes = control + 4 * lane;
            laneBytes[0] = at;
            laneBytes[1] = sampleBytes == 2 ? static_cast<uint8_t>(at + 1) : 0x80;
            laneBytes[2] = 0x80;
            laneBytes[3] = 0x80;
            const int32_t* run = taps + ((8 * b + lane) / channels) * 3;
            block[9 + lane] = run[2];
        }
        good = static_cast<int32_t>(b + 1);
    }
    // Keep whole pixels: eight blocks of samples end on a pixel every channels blocks.
    return good - good % channels;
}

int32_t BuildTapPairs(uint32_t* pairs, const int32_t* taps, int32_t tapCount, int32_t n, int32_t m) {
    const int32_t runLength = tapCount + 1;
    if (m < 16) return 0;
    for (int32_t g = 0; g < n / 8; ++g) {
        uint32_t* group = pairs + static_cast<int64_t>(g) * kTapGroupInts;
        uint8_t* control = reinterpret_cast<uint8_t*>(group + 2);
        for (int32_t half = 0; half < 2; ++half) {
            const int32_t* first = taps + static_cast<int64_t>(8 * g + 4 * half) * runLength;
            // The window starts at the half's first tap, or earlier so as to end in the
            // row; the runs' starts only grow along the row.
            const int32_t base = first[0] < m - 16 ? first[0] : m - 16;
            group[half] = static_cast<uint32_t>(base);
            for (int32_t j = 0; j < 4; ++j) {
                const int32_t* run = first + static_cast<int64_t>(j) * runLength;
                for (int32_t t = 0; t < 4; ++t) {
                    const int32_t at = run[0] + t - base;
                    if (t < tapCount && (at < 0 || at >= 16)) return g;
                    const int32_t byte = 16 * half + (t < 2 ? 2 * j + t : 8 + 2 * j + t - 2);
                    control[byte] = t < tapCount ? static_cast<uint8_t>(at) : 0x80;
                }
            }
        }
        for (int32_t lane = 0; lane < 8; ++lane) {
            const int32_t* run = taps + static_cast<int64_t>(8 * g + lane) * runLength;
            uint32_t weights[4] = {};
            for (int32_t t = 0; t < tapCount; ++t) weights[t] = static_cast<uint32_t>(run[1 + t]);
            group[10 + lane] = weights[0] | weights[1] << 16;
            group[18 + lane] = weights[2] | weights[3] << 16;
        }
    }
    return n / 8;
}
