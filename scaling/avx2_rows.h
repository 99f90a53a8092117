// SPDX-License-Identifier: MIT
/* The one place where an AVX2 kernel and a plain template share a row, for the
   *_avx2.cpp files. An AVX2 kernel proper (the "bulk" below) does the leading part of
   a row that its wide loads and stores can reach without passing the row or the
   buffers, and returns where it stopped: a destination pixel, or a sample for
   VerticalBlendAvx2. The plain template of the same job, compiled here for AVX2 as
   well, does the rest from there, so the two meet on exact integers. A job without a
   vector kernel takes NoBulk: the plain template does the whole row, compiled for
   AVX2, which lets the compiler use the wide lanes on its own. */
#ifndef SCANFX_SCALING_AVX2_ROWS_H
#define SCANFX_SCALING_AVX2_ROWS_H

#include <immintrin.h>
#include <stdint.h>

#include "scaling/plain_kernels.h"

/* How far ahead of its loads a kernel asks for the source row. A page's rows come from
   memory, not the cache, and a row read one vector after another waits on each line
   as it reaches it (a 600 dpi 48-bit page took twice OpenCV's time in the halving,
   stalled on the loads, and the taps of a 37 % shrink grew 1.6 times per pixel from
   300 to 600 dpi, where the page no longer fits the cache); asked for this far ahead,
   the lines are there when the loads come (4 KiB was 10 % slower at 48 bits, 16 KiB
   no faster). A prefetch never faults, so one past the row's end does no harm; its
   address is made as an integer, never as a pointer past the row. The kernels that
   read rows already in the cache (the column sums, the halved pairs) ask for nothing. */
constexpr uintptr_t kPrefetchBytes = 8192;

[[gnu::target("avx2"), gnu::always_inline]] inline void PrefetchSource(const uint8_t* bytes) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(bytes) + kPrefetchBytes), _MM_HINT_T0);
}

/* A bulk that does nothing: the tail does the row. */
struct NoBulk {
    template <class... Args> [[gnu::always_inline]] static int32_t Run(Args...) { return 0; }
};

/* The horizontal pass: Bulk::Run(context, destination, source) does the leading
   destination pixels and returns how many; Tail::Run(context, destination, source,
   firstPixel) the rest. */
template <class Bulk, class Tail>
[[gnu::target("avx2")]] int32_t HorizontalRowAvx2(const ResampleContext* context, uint32_t* destination,
                                                  const uint8_t* source) {
    Tail::Run(context, destination, source, Bulk::Run(context, destination, source));
    return kResampleOk;
}

/* The plain tails of the horizontal pass. */
template <class D> struct WidenTail {
    [[gnu::always_inline]] static void Run(const ResampleContext* context, uint32_t* destination, const uint8_t* source,
                                           int32_t firstPixel) {
        WidenRow<D>(context, destination, source, firstPixel);
    }
};
template <class D, int32_t kTaps> struct TapsTail {
    [[gnu::always_inline]] static void Run(const ResampleContext* context, uint32_t* destination, const uint8_t* source,
                                           int32_t firstPixel) {
        TapRow<D, kTaps>(context, destination, source, firstPixel);
    }
};
/* An enlargement whose bulk divided by 65536 as it went: the tail's two taps, divided
   the same way. */
template <class D> struct TapsShiftedTail {
    [[gnu::always_inline]] static void Run(const ResampleContext* context, uint32_t* destination, const uint8_t* source,
                                           int32_t firstPixel) {
        TapRow<D, 2>(context, destination, source, firstPixel);
        DivideRow<ShiftQuotient>(context, destination, D::kSamplesPerPixel * firstPixel);
    }
};
template <class D> struct SpansTail {
    [[gnu::always_inline]] static void Run(const ResampleContext* context, uint32_t* destination, const uint8_t* source,
                                           int32_t firstPixel) {
        SpanRow<D>(context, destination, source, firstPixel);
    }
};
template <class D> struct HalveTail {
    [[gnu::always_inline]] static void Run(const ResampleContext* context, uint32_t* destination, const uint8_t* source,
                                           int32_t firstPixel) {
        HalveRow<D>(context, destination, source, firstPixel);
    }
};
template <class D> struct HalveDividedTail {
    [[gnu::always_inline]] static void Run(const ResampleContext* context, uint32_t* destination, const uint8_t* source,
                                           int32_t firstPixel) {
        HalveDividedRow<D>(context, destination, source, firstPixel);
    }
};

/* The horizontal pass into 16-bit lanes of an enlargement dividing by 65536:
   Bulk::Run(context, destination, source) writes the leading lanes and returns the
   destination pixels done; the rest go through the two taps into scratch, are
   divided there and narrowed. */
template <class D, class Bulk>
[[gnu::target("avx2")]] void NarrowRowAvx2(const ResampleContext* context, uint16_t* destination, uint32_t* scratch,
                                           const uint8_t* source) {
    const int32_t firstPixel = Bulk::Run(context, destination, source);
    const int32_t firstSample = D::kSamplesPerPixel * firstPixel;
    TapRow<D, 2>(context, scratch, source, firstPixel);
    DivideRow<ShiftQuotient>(context, scratch, firstSample);
    NarrowRow(context, destination, scratch, firstSample);
}

/* Both axes halved: each of the two rows' bulks, FirstBulk::Run(context, pairs,
   source) and SecondBulk::Run(context, samples, pairs, source), returns the
   destination pixels it did, and the plain template does the rest. */
template <class D, bool kEachAxis, class FirstBulk, class SecondBulk>
[[gnu::target("avx2")]] int32_t PutRowHalveBothAvx2(ResampleContext* context, const uint8_t* source) {
    const HalvedRows rows = HalvedRowsOf(context);
    if (rows.second) {
        const int32_t firstPixel = SecondBulk::Run(context, rows.samples, rows.pairs, source);
        HalveSecondRow<D, kEachAxis>(context, rows.samples, rows.pairs, source, firstPixel);
    } else {
        HalveFirstRow<D, kEachAxis>(context, rows.pairs, source, FirstBulk::Run(context, rows.pairs, source));
    }
    return CountHalvedRow(context, rows);
}

/* A blended destination row of an enlarged height: Bulk::Run(destination, inputs,
   count) does the leading samples and returns how many. */
template <class Bulk> [[gnu::target("avx2")]] void GetRowBlendedAvx2(ResampleContext* context, uint8_t* destination) {
    const BlendInputs in = NarrowBlendInputs(context);
    StoreBlendedRow(context, destination, in, Bulk::Run(destination, in, context->samplesPerRow));
}

#endif
