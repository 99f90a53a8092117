// SPDX-License-Identifier: MIT
/* The per-axis weight tables and the forms the kernels read them in (weights.cpp),
   private to scaling/: the spans of a reduced axis, the stream of groups of an
   enlarged one, the fixed runs of taps unpacked from either, and the enlargement's
   blocks of eight samples. */
#ifndef SCANFX_SCALING_WEIGHTS_H
#define SCANFX_SCALING_WEIGHTS_H

#include <stdint.h>

#include "scaling/resample.h"

/* The most taps of the taps kernels; a reduction with longer spans sums them. */
constexpr int32_t kMaxTaps = 8;

/* Fills n ReduceSpans for n destination from m source samples, n < m. */
void BuildReduceWeights(AxisWeightTable* table, int32_t n, int32_t m);

/* Fills the EnlargeGroup stream for n destination from m source samples, n > m, with
   unit the fixed-point value of one whole weight. */
void BuildEnlargeWeights(AxisWeightTable* table, int32_t n, int32_t m, uint32_t unit);

/* The number of consecutive source samples that the n destination samples of an axis
   each weigh at most (zero weights left out), for n != m, from the axis's table. */
int32_t CountTaps(const AxisWeightTable* table, int32_t n, int32_t m);

/* CountTaps of an axis from its sizes alone (n != m), without a table: what
   ResampleOpen decides the horizontal mode and its byte counts by before it
   allocates anything. */
int32_t TapCount(int32_t n, int32_t m);

/* Unpacks the axis's table (n != m) into n runs of 1 + tapCount integers: the first
   source sample, then the weights of it and the tapCount - 1 samples after it, all
   within the m source samples. tapCount is at least CountTaps, at most m and at most
   kMaxTaps. */
void BuildTaps(int32_t* taps, int32_t tapCount, const AxisWeightTable* table, int32_t n, int32_t m);

/* The widest reduction whose weights, at most its width, BuildTapPairs keeps as signed
   16-bit values. */
constexpr int32_t kMaxPairedWidth = 32767;

/* Integers of one group of eight destination samples in BuildTapPairs's table. */
constexpr int32_t kTapGroupInts = 26;

/* The 8-bit taps with their weights as 16-bit pairs, for the whole groups of eight
   destination samples of a reduction to n <= kMaxPairedWidth samples of a row of m
   with tapCount <= 4: per group, the byte offsets of two 16-byte windows of the row,
   one holding every tap of samples 0 to 3 and the other of samples 4 to 7; 32 bytes of
   shuffle control, 16 a window, that put sample j's taps 0 and 1 at bytes 2j and
   2j + 1 and its taps 2 and 3 at bytes 8 + 2j and 9 + 2j (a control byte with its top
   bit set, for a tap past tapCount, writes 0); then 8 integers of each sample's
   weights 0 and 1 (weight 0 in the low half), then 8 of its weights 2 and 3, 0 where
   the run has no such tap. kTapGroupInts integers a group, room for n / 8 of them.
   Returns how many leading groups hold: each window lies in the row and holds its four
   samples' taps. */
int32_t BuildTapPairs(uint32_t* pairs, const int32_t* taps, int32_t tapCount, int32_t n, int32_t m);

/* Integers of one block of eight destination samples: the byte offset in the source
   row of a 16-byte window, the shuffle control that moves each lane's earlier sample
   from it into the lane's low bytes (two 16-byte halves, the same window in each),
   and the eight later weights; each earlier weight is 65536 less its later one, so
   the kernel needs none of them. The later samples come from the window shifted by
   one pixel. */
constexpr int32_t kBlockInts = 17;

/* Fills blocks for an enlarged axis with two taps per destination pixel (n > m >= 2)
   at the given channel count and sample size, from its taps, and returns how many
   leading blocks hold: each lane's sample lies in its window, both windows lie in the
   row's m pixels, and the blocks end on a pixel. blocks has room for
   (n * channels) / 8 blocks. */
int32_t BuildEnlargeBlocks(int32_t* blocks, const int32_t* taps, int32_t n, int32_t m, int32_t channels,
                           int32_t sampleBytes);

#endif
