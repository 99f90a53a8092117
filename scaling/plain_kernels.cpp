// SPDX-License-Identifier: MIT
/* The plain level: the plain templates of plain_kernels.h compiled for the build's
   baseline processor, as the kernels of every job, and the general horizontal
   kernels HorizontalResample8 ... 48. The levels above fall back to these. */
#include "scaling/plain_kernels.h"

namespace {

// Gives the always_inline GeneralRow an address of the type the tables store, as the wrappers
// below do for the other templates. The row itself cannot fail, so the status is constant.
template <class D>
int32_t HorizontalGeneral(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    GeneralRow<D>(context, destination, source);
    return kResampleOk;
}

// Each run in plan.xTaps is kTaps + 1 integers, the first source pixel and then the weights, so
// kTaps must be the count the runs were laid out with. With 3 taps, pixel 5's run starts at
// integer 20; another kTaps would read weights as positions.
template <class D, int32_t kTaps>
int32_t HorizontalTaps(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    TapRow<D, kTaps>(context, destination, source, 0);
    return kResampleOk;
}

// Needs at least one destination pixel, since SpanRow handles the last span outside its loop.
template <class D>
int32_t HorizontalSpans(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    SpanRow<D>(context, destination, source, 0);
    return kResampleOk;
}

// Leaves sums that still need dividing: at dstWidth 4, samples 10 and 13 give 4 * 23 = 92, which
// xDivisor 8 later turns into 11.
template <class D>
int32_t HorizontalHalve(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    HalveRow<D>(context, destination, source, 0);
    return kResampleOk;
}

// Gives the finished 11 for the same pair, as 23 >> 1, so it must be paired with a division that
// keeps the row, or the row would be divided twice.
template <class D>
int32_t HorizontalHalveDivided(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    HalveDividedRow<D>(context, destination, source, 0);
    return kResampleOk;
}

// HorizontalResampleRow calls plan.divide without a test, so a row that needs no division still
// needs a kernel to call.
void DivideNothing(const ResampleContext*, uint32_t*) {}

template <class Q> void DivideSamples(const ResampleContext* context, uint32_t* row) { DivideRow<Q>(context, row, 0); }

// Runs whatever horizontal and divide kernels the plan holds, so both must be chosen before this
// is called. The cast to 16 bits drops high bits, so the values must already be divided.
void NarrowPlain(const ResampleContext* context, uint16_t* destination, uint32_t* scratch, const uint8_t* source) {
    NarrowThroughScratch(context, destination, scratch, source);
}

// The two forms can differ: rows (0, 1) and (1, 2) give 4 >> 2 = 1 with one division, but halves 0
// and 1, and then 0, with kEachAxis.
template <class D, bool kEachAxis> int32_t PutRowHalveBothPlain(ResampleContext* context, const uint8_t* source) {
    return PutRowHalveBoth<D, kEachAxis>(context, source);
}

int32_t PutRowEqualPlain(ResampleContext* context, const uint8_t* source) { return PutRowEqual(context, source); }

// Runs the horizontal pass on every source row. A carried row is weighed out of rows[1] before
// Prepare overwrites it with the new one.
int32_t PutRowReducePlain(ResampleContext* context, const uint8_t* source) {
    return PutRowReduce(context, ResampledRows{context, source});
}

// Runs the horizontal pass only when a destination row is finished, over columnSums. S must match
// the depth's sample size, as it also sets the size of the carried copy.
template <class S> int32_t PutRowReduceColumnsPlain(ResampleContext* context, const uint8_t* source) {
    return PutRowReduce(context, SummedColumns<S>{context, source});
}

// Writes at rowToggle, then flips it, so afterwards the newest row is at 1 - rowToggle, where the
// enlarging get-row kernels look for it.
int32_t PutRowEnlargePlain(ResampleContext* context, const uint8_t* source) { return PutRowEnlarge(context, source); }

int32_t PutRowEnlargeNarrowPlain(ResampleContext* context, const uint8_t* source) {
    return PutRowEnlargeNarrow(context, source);
}

template <class S, class Q> void GetRowStoredPlain(ResampleContext* context, uint8_t* destination) {
    StoreRow<S, Q>(context, destination, 0);
}

// Each call uses up one weight pair by moving streamCursor two integers on, so it must run once
// per ready row, before the next source row is put.
template <class S, class Q> void GetRowEnlargedPlain(ResampleContext* context, uint8_t* destination) {
    StoreEnlargedRow<S, Q>(context, destination);
}

// The inputs are read at streamCursor before StoreBlendedRow moves it. A falling step wraps and
// still comes out right: from 20 to 10 at weight 16384 the sum is 1310720 - 163840 = 1146880, and
// the shift gives 17.
void GetRowBlendedPlain(ResampleContext* context, uint8_t* destination) {
    StoreBlendedRow(context, destination, NarrowBlendInputs(context), 0);
}

template <class S> void GetRowHalvedPlain(ResampleContext* context, uint8_t* destination) {
    CopyHalvedRow<S>(context, destination);
}

/* The tables, filled per depth and per tap count. */
template <class D, int32_t kTaps = kMaxTaps> constexpr void OfferTaps(HorizontalKernel (&taps)[kMaxTaps]) {
    taps[kTaps - 1] = &HorizontalTaps<D, kTaps>;
    // The if constexpr ends the recursion at one tap; a plain if would go on instantiating kTaps 0
    // and below.
    if constexpr (kTaps > 1) OfferTaps<D, kTaps - 1>(taps);
}

template <class D> constexpr void OfferDepth(HorizontalKernels& k, HorizontalKernel general) {
    constexpr int32_t d = DepthIndex(D::kBitsPerPixel);
    k.widen[d] = general;
    OfferTaps<D>(k.taps[d]);
    k.spans[d] = &HorizontalSpans<D>;
    k.halve[d] = &HorizontalHalve<D>;
    k.halveDivided[d] = &HorizontalHalveDivided<D>;
}

constexpr HorizontalKernels PlainHorizontalKernels() {
    // Entries not set below, such as blocks, blocksShifted and narrowBlocks, stay null at this
    // level.
    HorizontalKernels k = {};
    OfferDepth<Depth8>(k, &HorizontalResample8);
    OfferDepth<Depth16>(k, &HorizontalResample16);
    OfferDepth<Depth24>(k, &HorizontalResample24);
    OfferDepth<Depth48>(k, &HorizontalResample48);
    // The kernels over column sums only ask how many sums make a pixel.
    OfferTaps<SummedDepth<Depth8>>(k.sumTaps[0]);
    OfferTaps<SummedDepth<Depth24>>(k.sumTaps[1]);
    k.sumSpans[0] = &HorizontalSpans<SummedDepth<Depth8>>;
    k.sumSpans[1] = &HorizontalSpans<SummedDepth<Depth24>>;
    k.divide[kQuotientKeep] = &DivideNothing;
    k.divide[kQuotientShift] = &DivideSamples<ShiftQuotient>;
    k.divide[kQuotientSample] = &DivideSamples<SampleQuotient>;
    k.divide[kQuotientFixed] = &DivideSamples<FixedQuotient>;
    k.narrow = &NarrowPlain;
    return k;
}

template <class D> constexpr void OfferHalveBoth(HalveBothKernels& k) {
    // A constexpr index, so a depth that DepthIndex cannot evaluate at compile time fails to
    // build.
    constexpr int32_t d = DepthIndex(D::kBitsPerPixel);
    k.putRow[d][0] = &PutRowHalveBothPlain<D, false>;
    k.putRow[d][1] = &PutRowHalveBothPlain<D, true>;
}

constexpr HalveBothKernels PlainHalveBothKernels() {
    HalveBothKernels k = {};
    OfferHalveBoth<Depth8>(k);
    OfferHalveBoth<Depth16>(k);
    OfferHalveBoth<Depth24>(k);
    OfferHalveBoth<Depth48>(k);
    return k;
}

// s must be 0 for uint8_t and 1 for uint16_t. The compiler does not check the pairing, and a swap
// would store samples of the wrong size.
template <class S> constexpr void OfferStores(VerticalKernels& k, int32_t s) {
    k.store[s][kQuotientKeep] = &GetRowStoredPlain<S, KeepQuotient>;
    k.store[s][kQuotientShift] = &GetRowStoredPlain<S, ShiftQuotient>;
    k.store[s][kQuotientSample] = &GetRowStoredPlain<S, SampleQuotient>;
    k.store[s][kQuotientFixed] = &GetRowStoredPlain<S, FixedQuotient>;
    k.enlargeStore[s][kQuotientKeep] = &GetRowEnlargedPlain<S, KeepQuotient>;
    k.enlargeStore[s][kQuotientShift] = &GetRowEnlargedPlain<S, ShiftQuotient>;
    k.enlargeStore[s][kQuotientSample] = &GetRowEnlargedPlain<S, SampleQuotient>;
    k.enlargeStore[s][kQuotientFixed] = &GetRowEnlargedPlain<S, FixedQuotient>;
    k.copy[s] = &GetRowHalvedPlain<S>;
    k.reduceColumns[s] = &PutRowReduceColumnsPlain<S>;
}

constexpr VerticalKernels PlainVerticalKernels() {
    VerticalKernels k = {};
    k.equal = &PutRowEqualPlain;
    k.reduce = &PutRowReducePlain;
    k.enlarge = &PutRowEnlargePlain;
    k.enlargeNarrow = &PutRowEnlargeNarrowPlain;
    OfferStores<uint8_t>(k, 0);
    OfferStores<uint16_t>(k, 1);
    k.blend = &GetRowBlendedPlain;
    return k;
}

} // namespace

// Outside the unnamed namespace because kernels.h declares these four for use from other files.
int32_t HorizontalResample8(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    return HorizontalGeneral<Depth8>(context, destination, source);
}
int32_t HorizontalResample16(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    return HorizontalGeneral<Depth16>(context, destination, source);
}
int32_t HorizontalResample24(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    return HorizontalGeneral<Depth24>(context, destination, source);
}
int32_t HorizontalResample48(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    return HorizontalGeneral<Depth48>(context, destination, source);
}

// constinit makes the build fail unless the table is computed at compile time, so it is ready
// before any start-up code runs. The filling functions must therefore stay constexpr.
constinit const HorizontalKernels kHorizontalPlain = PlainHorizontalKernels();
constinit const HalveBothKernels kHalveBothPlain = PlainHalveBothKernels();
constinit const VerticalKernels kVerticalPlain = PlainVerticalKernels();
