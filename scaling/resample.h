/* The row-streaming resampler behind Scale: its state, its per-axis weight tables, its
   status codes and its operations. Each axis is resampled on its own: reduced by area
   averaging, enlarged by linear interpolation in 16.16 fixed point, or passed through
   when the sizes are equal. All arithmetic is integer and every division truncates.

   Order of calls: ResampleOpen; for each source row in order, ResamplePutRow and then
   as many ResampleGetRow as the ready count says; ResampleClose (also after a failed
   row operation). */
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
    uint32_t* rows[2];       /* two rows of (dstWidth + 1) * 3 integer sums */
    int32_t carryRow;        /* vertical reduction: rows[1] also opens the next row */
    int32_t firstWeightLeft; /* vertical reduction: weights of the row being built */
    int32_t wholeRowsLeft;
    int32_t lastWeightLeft;
    /* The horizontal weights unpacked for the fast kernels, built by ResampleOpen after
       the tables and freed by ResampleClose after them. */
    int32_t xKernel;   /* a kHorizontal... value: which kernel the horizontal pass runs */
    int32_t xTapCount; /* kHorizontalTaps: source pixels weighed per destination pixel */
    int32_t* xTaps;    /* kHorizontalTaps: per destination pixel, its first source pixel
                          and then xTapCount weights of consecutive source pixels */
    /* An enlargement's blocks of eight destination samples for the AVX2 kernel. */
    int32_t xBlockCount; /* leading blocks of the row; its other pixels go by xTaps */
    int32_t xBlockShift; /* bytes from a sample to the same sample of the next pixel */
    int32_t* xBlocks;    /* kBlockInts integers per block, see BuildEnlargeBlocks */
    int32_t halveBoth;   /* a kHalve... value: both axes halved exactly; rows[1]
                            then holds what the first source row of a destination row
                            leaves, and rows[0] the finished samples, handed out as
                            they are */
    /* A reduction on both axes with the one division at hand-out sums the source rows
       first and runs the horizontal pass once per destination row. */
    int32_t columnsFirst; /* 1 in that case */
    uint32_t* columnSums; /* columnsFirst: the weighted source rows summed, srcWidth
                             times the channels */
    uint8_t* carrySource; /* columnsFirst: a copy of the source row that also opens the
                             next destination row */
    uint16_t* wholeRows;  /* columnsFirst at 8 and 24 bits: the samples of the rows of
                             the span being built that weigh dstHeight each, summed,
                             not yet weighed into columnSums */
    int32_t wholeRowsSummed; /* how many rows wholeRows holds */
    /* A vertical enlargement at 8 and 24 bits dividing by 65536 (nothing folded into
       it): the horizontal pass has divided every row into the range of samples, so the
       two latest rows are kept as 16-bit lanes, where the vertical pass blends sixteen
       samples at a time. Two rows of samplesPerRow lanes, indexed by rowToggle as
       rows[]; rows[] then serve the horizontal pass as scratch. */
    uint16_t* narrowRows;
};

/* The most whole rows of 8-bit samples that wholeRows sums before weighing them: their
   sum stays within 16 bits. */
constexpr int32_t kMaxWholeRowsSummed = 65535 / 255;

/* The horizontal pass's kernels. Each gives exactly the sums of the plain kernel of
   its axis mode, read from the weight table. */
enum : int32_t {
    kHorizontalPlain = 0, /* the plain kernels, straight from xWeights */
    kHorizontalTaps = 1,  /* a fixed number of weights per destination pixel, from xTaps */
    kHorizontalSpans = 2, /* a reduction with long spans: whole pixels summed, then weighed */
    kHorizontalHalve = 3, /* a reduction to exactly half: pixel pairs summed, then weighed */
};

/* How a context halves both axes exactly, when it does (halveBoth). */
enum : int32_t {
    kHalveNone = 0,
    kHalveFolded = 1,   /* one division at hand-out: a destination sample is its four
                           source samples' sum divided by 4 */
    kHalveEachAxis = 2, /* each axis divides: every pair's sum is halved, truncated,
                           across and then down */
};

/* The most taps of a kHorizontalTaps kernel; a reduction with longer spans sums them. */
constexpr int32_t kMaxTaps = 8;

/* Opens a resampler from srcWidth x srcHeight to dstWidth x dstHeight at depth 8, 16,
   24 or 48, building both weight tables and the final divisors. On success *handle
   holds the context; on every failure *handle is null and nothing stays allocated.
   Checks, in order: a size of 0 or below, or the depth (1776); a byte count past 32
   bits, on every build, of any block these sizes need: the two rows, the tables, the
   taps, the enlargement blocks, the column sums, the carried row, the whole rows or
   the narrow rows (1776, before anything is allocated); the context, the rows, the
   tables, the taps and the blocks (769); an axis reduced from more samples than the
   divisor limit (1777); the column sums, the carried row, the whole rows and the
   narrow rows (769). */
int32_t ResampleOpen(ResampleContext** handle, int32_t dstWidth, int32_t dstHeight, int32_t srcWidth, int32_t srcHeight,
                     uint32_t depth);

/* Frees the context and whatever parts of it exist, and nulls *handle. Accepts a null
 *handle, so a second close does nothing. Always 0. */
int32_t ResampleClose(ResampleContext** handle);

/* Fills n ReduceSpans for n destination from m source samples, n < m. */
void BuildReduceWeights(AxisWeightTable* table, int32_t n, int32_t m);

/* Fills the EnlargeGroup stream for n destination from m source samples, n > m, with
   unit the fixed-point value of one whole weight. */
void BuildEnlargeWeights(AxisWeightTable* table, int32_t n, int32_t m, uint32_t unit);

/* The number of consecutive source samples that the n destination samples of an axis
   each weigh at most (zero weights left out), for n != m, from the axis's table. */
int32_t CountTaps(const AxisWeightTable* table, int32_t n, int32_t m);

/* CountTaps of an axis from its sizes alone (n != m), without a table: what
   ResampleOpen decides the horizontal kernel and its byte counts by before it
   allocates anything. */
int32_t TapCount(int32_t n, int32_t m);

/* Unpacks the axis's table (n != m) into n runs of 1 + tapCount integers: the first
   source sample, then the weights of it and the tapCount - 1 samples after it, all
   within the m source samples. tapCount is at least CountTaps, at most m and at most
   kMaxTaps. */
void BuildTaps(int32_t* taps, int32_t tapCount, const AxisWeightTable* table, int32_t n, int32_t m);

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

/* Resamples one source row (srcWidth pixels at the context's depth, at least its
   stride long) along x into samplesPerRow integers and divides them by xDivisor.
   Always 0. */
int32_t HorizontalResampleRow(const ResampleContext* context, uint32_t* destination, const uint8_t* source);

/* HorizontalResampleRow for a context with narrowRows, into 16-bit lanes, each value
   below 256; scratch holds samplesPerRow integers. Always 0. */
int32_t HorizontalResampleRowNarrow(const ResampleContext* context, uint16_t* destination, uint32_t* scratch,
                                    const uint8_t* source);

/* The per-depth kernels behind HorizontalResampleRow: the weighted sums, undivided. */
int32_t HorizontalResample8(const ResampleContext* context, uint32_t* destination, const uint8_t* source);
int32_t HorizontalResample16(const ResampleContext* context, uint32_t* destination, const uint8_t* source);
int32_t HorizontalResample24(const ResampleContext* context, uint32_t* destination, const uint8_t* source);
int32_t HorizontalResample48(const ResampleContext* context, uint32_t* destination, const uint8_t* source);

/* The horizontal pass on a row of 32-bit sums of source samples (srcWidth pixels at
   the depth's channel count) instead of a row of samples, undivided. Always 0. */
int32_t HorizontalResampleSums(const ResampleContext* context, uint32_t* destination, const uint32_t* sums);

/* Both axes halved exactly (halveBoth): the first source row of a destination row
   leaves in pairs each destination sample's two source samples added (halved, for
   kHalveEachAxis), in 16-bit lanes, or 32-bit ones for the unhalved sums at 16 and
   48; the second adds its own pairs to them and writes the destination row's
   samples, exactly those of the horizontal and vertical passes with their divisors.
   pairs holds samplesPerRow 32-bit lanes. Always 0. */
int32_t HalveBothFirstRow(const ResampleContext* context, void* pairs, const uint8_t* source);
int32_t HalveBothSecondRow(const ResampleContext* context, uint8_t* samples, const void* pairs, const uint8_t* source);

/* The plain kernels behind HorizontalResampleRow, whatever xKernel says, undivided:
   the reference that every faster kernel is tested against. Always 0. */
int32_t HorizontalResampleReference(const ResampleContext* context, uint32_t* destination, const uint8_t* source);

/* Takes the next source row and sets *readyCount to the number of destination rows
   to take now. 1776 for a row beyond srcHeight or while destination rows are still
   ready, with nothing touched. */
int32_t ResamplePutRow(ResampleContext* context, const uint8_t* source, int32_t* readyCount);

/* Writes the next destination row (bytes at depths 8 and 24, 16-bit samples in the
   machine's order at 16 and 48) and sets *readyCount to the rows still waiting. After
   the last row it returns 0 and writes nothing; while no row is ready it returns 1776
   and writes nothing. */
int32_t ResampleGetRow(ResampleContext* context, uint8_t* destination, int32_t* readyCount);

#endif
