// SPDX-License-Identifier: MIT
/* The row-streaming resampler behind Scale: its four operations, its status codes,
   its per-axis weight tables and its state. Each axis is resampled on its own:
   reduced by area averaging, enlarged by linear interpolation in 16.16 fixed point,
   or passed through when the sizes are equal. All arithmetic is integer and every
   division truncates.

   Order of calls: ResampleOpen; for each source row in order, ResamplePutRow and then
   as many ResampleGetRow as the ready count says; ResampleClose (also after a failed
   row operation).

   The kernels behind the rows are private to scaling/ (scaling/kernels.h): this
   header names them only as the plan that ResampleOpen stores in the context. */
#ifndef SCANFX_SCALING_RESAMPLE_H
#define SCANFX_SCALING_RESAMPLE_H

#include <stdint.h>

/* Status codes of every resampler operation. */
enum : int32_t {
    kResampleOk = 0,
    kResampleNoMemory = 769,        /* an allocation failed */
    kResampleBadArgument = 1776,    /* a size is 0 or below, the depth is not 8, 16,
                                       24 or 48, the byte count of a row, table or
                                       other buffer does not fit in 32 bits, or a row
                                       call outside the contract (a source row too
                                       many or while destination rows are ready, a
                                       destination row taken while none is ready) */
    kResampleDivisorTooLarge = 1777 /* an axis is reduced from more samples than the
                                       depth's divisor limit */
};

/* Destination sample i of a reduced axis (n destination from m source samples), with
   weights in n-ths of a source sample: firstWeight + n * wholeCount + lastWeight = m. */
struct ReduceSpan {
    int32_t firstSource; /* first source sample covered */
    int32_t firstWeight; /* its weight, 1 to n */
    int32_t wholeCount;  /* source samples after it covered whole, each weighing n */
    int32_t lastWeight;  /* weight of the sample after those, 0 to n - 1 */
};

/* One entry of a per-axis weight table; a table has room for n + 1 entries. A reduced
   axis keeps n ReduceSpans in it. An enlarged axis keeps a stream of m EnlargeGroups
   read as consecutive int32 (m + 2n in all), one group per source sample s:
   pairCount, then pairCount pairs (earlierWeight, laterWeight), each pair one
   destination sample = earlierWeight * source(s - 1) + laterWeight * source(s), the
   weights adding up to 65536. An axis of equal sizes leaves its table unwritten. */
struct AxisWeightTable {
    int32_t entry[4];
};
static_assert(sizeof(AxisWeightTable) == sizeof(ReduceSpan), "a table entry holds one span");

inline ReduceSpan* ReduceSpans(AxisWeightTable* table) { return reinterpret_cast<ReduceSpan*>(table); }
inline const ReduceSpan* ReduceSpans(const AxisWeightTable* table) {
    return reinterpret_cast<const ReduceSpan*>(table);
}
inline int32_t* EnlargeStream(AxisWeightTable* table) { return reinterpret_cast<int32_t*>(table); }
inline const int32_t* EnlargeStream(const AxisWeightTable* table) { return reinterpret_cast<const int32_t*>(table); }

/* The fixed-point value of one whole weight on an enlarged axis, and its divisor. */
constexpr uint32_t kEnlargeUnit = 65536;

struct ResampleContext;

/* The kinds of kernel a context's rows call (see scaling/kernels.h for what each
   computes). */
typedef int32_t (*HorizontalKernel)(const ResampleContext* context, uint32_t* destination, const uint8_t* source);
typedef void (*DivideKernel)(const ResampleContext* context, uint32_t* row);
typedef void (*NarrowKernel)(const ResampleContext* context, uint16_t* destination, uint32_t* scratch,
                             const uint8_t* source);
typedef int32_t (*PutRowKernel)(ResampleContext* context, const uint8_t* source);
typedef void (*GetRowKernel)(ResampleContext* context, uint8_t* destination);

/* The horizontal axis's mode, from the widths alone (plan.horizontalMode). */
enum : int32_t {
    kHorizontalWiden = 0,  /* equal widths: the samples as they are */
    kHorizontalTaps = 1,   /* at most kMaxTaps source pixels per destination pixel,
                              weighed from xTaps */
    kHorizontalBlocks = 2, /* an enlargement of two taps whose leading pixels are also
                              laid out in xBlocks, eight samples a block */
    kHorizontalSpans = 3,  /* a reduction with longer spans: whole pixels summed, then
                              weighed */
    kHorizontalHalve = 4,  /* a reduction to exactly half: pixel pairs summed */
};

/* How source rows become destination rows, from the sizes and the divisors
   (plan.verticalMode). */
enum : int32_t {
    kVerticalEqual = 0,         /* equal heights: each row through the horizontal pass */
    kVerticalReduce = 1,        /* rows through the horizontal pass, weighed into rows[0] */
    kVerticalReduceColumns = 2, /* both axes reduced with the one division at hand-out:
                                   source rows weighed into columnSums, the horizontal
                                   pass once per destination row */
    kVerticalEnlarge = 3,       /* the two latest rows of the horizontal pass blended */
    kVerticalEnlargeNarrow = 4, /* the same at 8 and 24 bits dividing by 65536 alone:
                                   the two rows kept in narrowRows */
    kVerticalHalve = 5,         /* both axes halved exactly, two source rows into one */
};

/* Everything about a context's rows that depends on its depth, the mode of each axis,
   the divisors and the processor's instruction set, decided once by ResampleOpen
   (scaling/plan.cpp chooses the kernels): the rows call through it and test none of
   these themselves. */
struct ResamplePlan {
    int32_t horizontalMode; /* a kHorizontal... value */
    int32_t verticalMode;   /* a kVertical... value */
    /* The horizontal weights unpacked for the kernels, built by ResampleOpen after the
       tables and freed by ResampleClose after them. */
    int32_t xTapCount;   /* kHorizontalTaps, kHorizontalBlocks: source pixels weighed per
                            destination pixel */
    int32_t xBlockCount; /* kHorizontalBlocks: leading blocks of the row; its other pixels
                            go by xTaps */
    int32_t xBlockShift; /* kHorizontalBlocks: bytes from a sample to the same sample of
                            the next pixel */
    int32_t* xTaps;      /* per destination pixel, its first source pixel and then
                            xTapCount weights of consecutive source pixels */
    int32_t* xBlocks;    /* kBlockInts integers per block, see BuildEnlargeBlocks */
    uint32_t* xTapPairs; /* kHorizontalTaps at 8 bits, a reduction of up to four taps to
                            at most kMaxPairedWidth pixels: xTaps by groups of eight
                            samples, their windows of the row, shuffles and weights as
                            16-bit pairs, in the same block after them (BuildTapPairs);
                            null otherwise */
    int32_t xTapGroupCount; /* the leading groups of xTapPairs that hold */
    /* The kernels. */
    PutRowKernel putRow;         /* takes a source row (ResamplePutRow) */
    GetRowKernel getRow;         /* writes the next destination row (ResampleGetRow) */
    HorizontalKernel horizontal; /* the horizontal pass's sums of one row, or at
                                    kVerticalReduceColumns of the column sums */
    DivideKernel divide;         /* then what is left to divide by xDivisor */
    NarrowKernel narrow;         /* kVerticalEnlargeNarrow: the horizontal pass into
                                    16-bit lanes; null otherwise */
};

/* The state of one open resampler, in this field order. */
struct ResampleContext {
    uint32_t depth; /* 8, 16, 24 or 48 bits per pixel */
    int32_t srcWidth;
    int32_t srcHeight;
    int32_t dstWidth;
    int32_t dstHeight;
    int32_t samplesPerRow; /* dstWidth, or 3 * dstWidth for depths 24 and 48 */
    int32_t rowsIn;        /* source rows given so far */
    int32_t rowsOut;       /* destination rows handed out so far */
    int32_t readyCount;    /* finished destination rows not yet handed out */
    int32_t streamCursor;  /* vertical enlargement: next unread integer of yWeights */
    AxisWeightTable* xWeights;
    AxisWeightTable* yWeights;
    uint32_t xDivisor;       /* applied by the horizontal pass; 1 means none */
    uint32_t yDivisor;       /* applied when a destination row is handed out */
    int32_t rowToggle;       /* vertical enlargement: rows[] index of the next source row */
    uint32_t* rows[2];       /* two rows of (dstWidth + 1) * 3 integer sums; at
                                kVerticalHalve rows[1] holds what the first source row
                                of a destination row leaves and rows[0] the finished
                                samples */
    int32_t carryRow;        /* vertical reduction: rows[1] also opens the next row */
    int32_t firstWeightLeft; /* vertical reduction: weights of the row being built */
    int32_t wholeRowsLeft;
    int32_t lastWeightLeft;
    ResamplePlan plan;
    /* kVerticalReduceColumns. */
    uint32_t* columnSums;    /* the weighted source rows summed, srcWidth times the
                                channels */
    uint8_t* carrySource;    /* a copy of the source row that also opens the next
                                destination row */
    uint16_t* wholeRows;     /* at 8 and 24 bits: the samples of the rows of the span
                                being built that weigh dstHeight each, summed, not yet
                                weighed into columnSums */
    int32_t wholeRowsSummed; /* how many rows wholeRows holds */
    /* kVerticalEnlargeNarrow: the horizontal pass has divided every row into the range
       of samples, so the two latest rows are kept as 16-bit lanes, where the vertical
       pass blends sixteen samples at a time. Two rows of samplesPerRow lanes, indexed
       by rowToggle as rows[]; rows[] then serve the horizontal pass as scratch. */
    uint16_t* narrowRows;
};

/* Opens a resampler from srcWidth x srcHeight to dstWidth x dstHeight at depth 8, 16,
   24 or 48, building both weight tables, the final divisors and the plan of its rows
   at the processor's CPU level. On success *handle holds the context; on every failure
   *handle is null and nothing stays allocated. Checks, in order: a size of 0 or
   below, or the depth (1776); a byte count past 32 bits, on every build, of any block
   these sizes need: the two rows, the tables, the taps, the enlargement blocks, the
   column sums, the carried row, the whole rows or the narrow rows (1776, before
   anything is allocated); the context, the rows, the tables, the taps and the blocks
   (769); an axis reduced from more samples than the divisor limit (1777); the column
   sums, the carried row, the whole rows and the narrow rows (769). */
int32_t ResampleOpen(ResampleContext** handle, int32_t dstWidth, int32_t dstHeight, int32_t srcWidth, int32_t srcHeight,
                     uint32_t depth);

/* Frees the context and whatever parts of it exist, and nulls *handle. Accepts a null
 *handle, so a second close does nothing. Always 0. */
int32_t ResampleClose(ResampleContext** handle);

/* Takes the next source row (srcWidth pixels at the context's depth, at least its
   stride long) and sets *readyCount to the number of destination rows to take now.
   1776 for a row beyond srcHeight or while destination rows are still ready, with
   nothing touched. */
int32_t ResamplePutRow(ResampleContext* context, const uint8_t* source, int32_t* readyCount);

/* Writes the next destination row (bytes at depths 8 and 24, 16-bit samples in the
   machine's order at 16 and 48) and sets *readyCount to the rows still waiting. After
   the last row it returns 0 and writes nothing; while no row is ready it returns 1776
   and writes nothing. */
int32_t ResampleGetRow(ResampleContext* context, uint8_t* destination, int32_t* readyCount);

#endif
