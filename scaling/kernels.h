// SPDX-License-Identifier: MIT
/* The resampler's kernels, private to scaling/: what each kind of kernel computes,
   the tables of kernels that each instruction-set level offers, and the choice among
   them. Callers of the resampler need only resample.h; the files of kernels, the
   choice (plan.cpp) and the tests that compare the levels include this.

   The levels are layers (scaling/cpu.h). The plain level (plain_kernels.cpp) has a
   kernel for every job, all of them the plain templates of plain_kernels.h; the AVX2
   level (the *_avx2.cpp files) has its own kernels where it is faster, each the plain
   template's bit-exact equal, and leaves the rest null, to be taken from the level
   below. */
#ifndef SCANFX_SCALING_KERNELS_H
#define SCANFX_SCALING_KERNELS_H

#include <stdint.h>

#include "scaling/cpu.h"
#include "scaling/depth.h"
#include "scaling/divide.h"
#include "scaling/resample.h"
#include "scaling/weights.h"

/* What each kind of kernel computes:

   HorizontalKernel: one source row (srcWidth pixels, at least its stride long)
   resampled along x into samplesPerRow integers, the weighted sums of the horizontal
   mode undivided, unless the kernel's table entry says it divides. At
   kVerticalReduceColumns the "row" is columnSums read as bytes. Always 0.

   DivideKernel: divides the samplesPerRow integers of a row by xDivisor, each
   quotient truncated.

   NarrowKernel: the horizontal pass of one source row, divided by xDivisor (65536 or
   1 on the enlarged axis, so every value is a sample below 256), into samplesPerRow
   16-bit lanes; scratch holds samplesPerRow integers.

   PutRowKernel: ResamplePutRow's work once the call is known to be in order: takes
   the row, counts it in rowsIn and sets readyCount. Returns the horizontal pass's
   status.

   GetRowKernel: ResampleGetRow's work once a row is known to be ready: writes the
   next destination row's samples and moves streamCursor past its weights. */

/* The horizontal pass's kernels of one level, per depth (DepthIndex). Unless said,
   the sums come out undivided and the plan divides them by xDivisor afterwards. */
struct HorizontalKernels {
    HorizontalKernel widen[kDepthCount];
    HorizontalKernel taps[kDepthCount][kMaxTaps]; /* [depth][xTapCount - 1] */
    HorizontalKernel blocks[kDepthCount];         /* xDivisor 1 */
    HorizontalKernel blocksShifted[kDepthCount];  /* xDivisor 65536: divide themselves */
    HorizontalKernel spans[kDepthCount];
    HorizontalKernel halve[kDepthCount];
    HorizontalKernel halveDivided[kDepthCount]; /* xDivisor 2 dstWidth: divide themselves */
    /* On column sums, per pixel of one sample (index 0) or three (index 1). */
    HorizontalKernel sumTaps[2][kMaxTaps];
    HorizontalKernel sumSpans[2];
    DivideKernel divide[kQuotientCount]; /* by QuotientIndex(xDivisor, the largest
                                            sample) */
    NarrowKernel narrow;                 /* through horizontal and divide */
    NarrowKernel narrowBlocks[2];        /* 8 and 24 bits, kHorizontalBlocks
                                            with xDivisor 65536 */
};

/* Both axes halved: the put-row kernels, per depth, for xDivisor 1 (index 0: one
   division, the four samples' sum divided by 4) or not (index 1: each axis halves its
   pairs, truncated). */
struct HalveBothKernels {
    PutRowKernel putRow[kDepthCount][2];
};

/* The other vertical modes' kernels, per sample of one byte (index 0) or two (1)
   where they depend on it. */
struct VerticalKernels {
    PutRowKernel equal;
    PutRowKernel reduce;
    PutRowKernel reduceColumns[2];
    PutRowKernel enlarge;
    PutRowKernel enlargeNarrow;
    GetRowKernel store[2][kQuotientCount];        /* rows[0] by QuotientIndex(yDivisor, ...) */
    GetRowKernel enlargeStore[2][kQuotientCount]; /* the two latest rows blended */
    GetRowKernel blend;                           /* the two narrow rows, 8-bit samples */
    GetRowKernel copy[2];                         /* kVerticalHalve's finished samples */
};

/* One level's kernels. */
struct KernelLevel {
    const HorizontalKernels* horizontal;
    const HalveBothKernels* halveBoth;
    const VerticalKernels* vertical;
};

extern const HorizontalKernels kHorizontalPlain;
extern const HalveBothKernels kHalveBothPlain;
extern const VerticalKernels kVerticalPlain;
extern const HorizontalKernels kHorizontalAvx2;
extern const HalveBothKernels kHalveBothAvx2;
extern const VerticalKernels kVerticalAvx2;

/* The general horizontal kernels, one per depth: any widths, straight from the
   weight table, undivided. They are the reference that every other horizontal kernel
   is tested against, and the plain level's kernels for equal widths, which they only
   widen. Always 0. */
int32_t HorizontalResample8(const ResampleContext* context, uint32_t* destination, const uint8_t* source);
int32_t HorizontalResample16(const ResampleContext* context, uint32_t* destination, const uint8_t* source);
int32_t HorizontalResample24(const ResampleContext* context, uint32_t* destination, const uint8_t* source);
int32_t HorizontalResample48(const ResampleContext* context, uint32_t* destination, const uint8_t* source);

/* Chooses every kernel of the plan of an open context, whose modes and divisors are
   set, at level (at most ProcessorCpuLevel()): for each job the kernel of the highest
   level up to level that has one. Calling it again after a divisor changed chooses
   again. */
void ChooseKernels(ResampleContext* context, int32_t level);

/* ResampleOpen with the kernels chosen at level, for tests that compare the levels;
   a level above the processor's (kCpuHighest, say) is taken as the processor's, which
   is what ResampleOpen asks for. */
int32_t ResampleOpenAtLevel(ResampleContext** handle, int32_t dstWidth, int32_t dstHeight, int32_t srcWidth,
                            int32_t srcHeight, uint32_t depth, int32_t level);

/* The horizontal pass of one row as the plan runs it: its kernel, then its division.
   Always 0. */
inline int32_t HorizontalResampleRow(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    const int32_t status = context->plan.horizontal(context, destination, source);
    context->plan.divide(context, destination);
    return status;
}

/* The most whole rows of 8-bit samples that wholeRows sums before weighing them: their
   sum stays within 16 bits. */
constexpr int32_t kMaxWholeRowsSummed = 65535 / 255;

#endif
