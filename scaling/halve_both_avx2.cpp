// SPDX-License-Identifier: MIT
/* The AVX2 level's halving of both axes: two source rows into one destination row.
   The vector kernels take the first row's pairs and the second row's samples in
   groups, at 8 and 24 bits in 16-bit lanes either way, at 16 and 48 bits with each
   axis dividing in 32-bit lanes; each runs with its plain template on what it leaves
   of a row (avx2_rows.h), and above 8 bits asks for the source row's lines ahead of
   its loads (PrefetchSource). The 8-bit halvings ask for nothing: their rows, a
   quarter of a 48-bit page's, are read fast enough without (and a 1-bit page's
   widened rows are in the cache), where the requests cost 10-20 %. The 16- and 48-bit
   halvings with one division are their plain templates compiled for AVX2. */
#include <immintrin.h>
#include <stddef.h>
#include <string.h>

#include "scaling/avx2_rows.h"
#include "scaling/pairs_avx2.h"

namespace {

/* ---- 8 bits ---- */

/* Sixteen destination samples from 32 source bytes at a time: a multiply-add by ones
   adds each byte pair into a 16-bit lane. */
template <bool kEachAxis> [[gnu::target("avx2"), gnu::always_inline]] inline __m256i PairSums8(const uint8_t* bytes) {
    const __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i sums = _mm256_maddubs_epi16(window, _mm256_set1_epi8(1));
    return kEachAxis ? _mm256_srli_epi16(sums, 1) : sums;
}

template <bool kEachAxis> struct HalveBothFirst8Avx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(const ResampleContext* context, void* pairs,
                                                                   const uint8_t* source) {
        uint8_t* out = static_cast<uint8_t*>(pairs);
        const int32_t groups = context->dstWidth / 16;
        for (int32_t g = 0; g < groups; ++g) {
            const ptrdiff_t at = 32 * static_cast<ptrdiff_t>(g);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), PairSums8<kEachAxis>(source + at));
        }
        return 16 * groups;
    }
};

/* Thirty-two destination samples from two windows; the pack interleaves the two
   halves of its 256-bit lanes, and the permutation puts them back in order. */
template <bool kEachAxis> struct HalveBothSecond8Avx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(const ResampleContext* context, uint8_t* samples,
                                                                   const void* pairs, const uint8_t* source) {
        const uint8_t* first = static_cast<const uint8_t*>(pairs);
        const int32_t groups = context->dstWidth / 32;
        for (int32_t g = 0; g < groups; ++g) {
            const ptrdiff_t at = 64 * static_cast<ptrdiff_t>(g);
            __m256i low = _mm256_add_epi16(PairSums8<kEachAxis>(source + at),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + at)));
            __m256i high = _mm256_add_epi16(PairSums8<kEachAxis>(source + at + 32),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + at + 32)));
            // At most 1020 before the shift and 255 after it: the pack keeps every value.
            low = _mm256_srli_epi16(low, kEachAxis ? 1 : 2);
            high = _mm256_srli_epi16(high, kEachAxis ? 1 : 2);
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + 32 * static_cast<ptrdiff_t>(g)), bytes);
        }
        return 32 * groups;
    }
};

/* ---- 24 bits ---- */

/* Four destination pixels (twelve samples) from 24 source bytes at a time. Each half
   of them, two destination pixels from 12 bytes, comes from one 16-byte window: a
   byte shuffle puts each sample beside its partner three bytes on, and a multiply-add
   by ones adds the pairs into 16-bit lanes, six of them, at most 510 each. */
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i PairSums24(const uint8_t* bytes) {
    const __m128i control = _mm_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1);
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    return _mm_maddubs_epi16(_mm_shuffle_epi8(window, control), _mm_set1_epi8(1));
}

/* The twelve pair sums of four destination pixels, lanes 0 to 7 in low and 8 to 11 in
   the low half of high, halved for kEachAxis. */
template <bool kEachAxis>
[[gnu::target("avx2"), gnu::always_inline]] inline void PairSums24x4(const uint8_t* bytes, __m128i* low,
                                                                     __m128i* high) {
    __m128i first = PairSums24(bytes);
    __m128i second = PairSums24(bytes + 12);
    if constexpr (kEachAxis) {
        first = _mm_srli_epi16(first, 1);
        second = _mm_srli_epi16(second, 1);
    }
    *low = _mm_or_si128(first, _mm_slli_si128(second, 12));
    *high = _mm_srli_si128(second, 4);
}

/* Groups of four destination pixels whose second window, 12 + 16 bytes into the
   group's 24, lies within the row's 6 dstWidth bytes. */
inline int32_t Groups24(const ResampleContext* context) {
    const int64_t rowBytes = 6 * static_cast<int64_t>(context->dstWidth);
    return rowBytes < 28 ? 0 : static_cast<int32_t>((rowBytes - 28) / 24 + 1);
}

template <bool kEachAxis> struct HalveBothFirst24Avx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(const ResampleContext* context, void* pairs,
                                                                   const uint8_t* source) {
        uint8_t* out = static_cast<uint8_t*>(pairs);
        const int32_t groups = Groups24(context);
        for (int32_t g = 0; g < groups; ++g) {
            __m128i low, high;
            PrefetchSource(source + 24 * static_cast<ptrdiff_t>(g));
            PairSums24x4<kEachAxis>(source + 24 * static_cast<ptrdiff_t>(g), &low, &high);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24 * static_cast<ptrdiff_t>(g)), low);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 24 * static_cast<ptrdiff_t>(g) + 16), high);
        }
        return 4 * groups;
    }
};

template <bool kEachAxis> struct HalveBothSecond24Avx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(const ResampleContext* context, uint8_t* samples,
                                                                   const void* pairs, const uint8_t* source) {
        const uint8_t* first = static_cast<const uint8_t*>(pairs);
        const int32_t groups = Groups24(context);
        for (int32_t g = 0; g < groups; ++g) {
            __m128i low, high;
            PrefetchSource(source + 24 * static_cast<ptrdiff_t>(g));
            PairSums24x4<kEachAxis>(source + 24 * static_cast<ptrdiff_t>(g), &low, &high);
            const uint8_t* above = first + 24 * static_cast<ptrdiff_t>(g);
            low = _mm_add_epi16(low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above)));
            high = _mm_add_epi16(high, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(above + 16)));
            // At most 1020 before the shift and 255 after it: the pack keeps every value.
            low = _mm_srli_epi16(low, kEachAxis ? 1 : 2);
            high = _mm_srli_epi16(high, kEachAxis ? 1 : 2);
            const __m128i bytes = _mm_packus_epi16(low, high);
            uint8_t* out = samples + 12 * static_cast<ptrdiff_t>(g);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
            const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
            memcpy(out + 8, &last, 4);
        }
        return 4 * groups;
    }
};

/* ---- 16 and 48 bits, each axis dividing ---- */

/* The second row's halved pairs are averaged with the first's in 16-bit lanes,
   rounding down: (a + b) >> 1 is the rounding-up average less the bit it rounded up. */
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i AverageDown16(__m256i a, __m256i b) {
    const __m256i roundedUp = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi16(1));
    return _mm256_sub_epi16(_mm256_avg_epu16(a, b), roundedUp);
}

/* Sixteen halved pairs of a 16-bit row, in order, from 64 source bytes. The pack
   interleaves the halves of its 256-bit lanes and the permutation restores the order;
   every value is at most 65535, so the pack keeps it. */
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i HalvedPairs16(const uint8_t* bytes) {
    const __m256i low = HalvedPairs(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)));
    const __m256i high = HalvedPairs(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32)));
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
}

/* Twelve halved pairs of four 48-bit destination pixels from 48 source bytes (56
   read), as two 128-bit halves of six samples each followed by two spare lanes. */
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i HalvedPairs48(const uint8_t* bytes) {
    // The pack gives the pixels as 64-bit units 0, 2, 1, 3 (three samples and a spare
    // lane each); the permutation orders them and the shuffle closes each half's gap.
    const __m256i packed = _mm256_packus_epi32(HalvedPairs48x2(bytes), HalvedPairs48x2(bytes + 24));
    const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xD8);
    const __m256i control = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, //
                                             0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(ordered, control);
}

/* Twelve 16-bit samples from two halves of six, as HalvedPairs48 lays them out. */
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i LoadSamples48x4(const uint8_t* bytes) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bytes + 12), reinterpret_cast<const __m128i*>(bytes));
}
[[gnu::target("avx2"), gnu::always_inline]] inline void StoreSamples48x4(uint8_t* bytes, __m256i samples) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm256_castsi256_si128(samples));
    const __m128i high = _mm256_extracti128_si256(samples, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 12), high);
    const int32_t last = _mm_extract_epi32(high, 2);
    memcpy(bytes + 20, &last, 4);
}

/* Groups of four 48-bit destination pixels whose reads, 56 bytes from the group's 48,
   lie within the row's 12 dstWidth bytes. */
inline int32_t Groups48(const ResampleContext* context) {
    const int64_t rowBytes = 12 * static_cast<int64_t>(context->dstWidth);
    return rowBytes < 56 ? 0 : static_cast<int32_t>((rowBytes - 56) / 48 + 1);
}

/* How the kernels below take a 16-bit row in groups: the destination pixels and bytes
   of a group (its source bytes are twice as many), how many whole groups the row
   holds, a group's halved pairs, and a group of samples loaded and stored. */
struct HalveGroups16 {
    static constexpr int32_t kPixels = 16;
    static constexpr ptrdiff_t kBytes = 32;
    static int32_t Count(const ResampleContext* context) { return context->dstWidth / 16; }
    [[gnu::target("avx2"), gnu::always_inline]] static __m256i Pairs(const uint8_t* source) {
        return HalvedPairs16(source);
    }
    [[gnu::target("avx2"), gnu::always_inline]] static __m256i Load(const uint8_t* bytes) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    }
    [[gnu::target("avx2"), gnu::always_inline]] static void Store(uint8_t* bytes, __m256i samples) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), samples);
    }
};
struct HalveGroups48 {
    static constexpr int32_t kPixels = 4;
    static constexpr ptrdiff_t kBytes = 24;
    static int32_t Count(const ResampleContext* context) { return Groups48(context); }
    [[gnu::target("avx2"), gnu::always_inline]] static __m256i Pairs(const uint8_t* source) {
        return HalvedPairs48(source);
    }
    [[gnu::target("avx2"), gnu::always_inline]] static __m256i Load(const uint8_t* bytes) {
        return LoadSamples48x4(bytes);
    }
    [[gnu::target("avx2"), gnu::always_inline]] static void Store(uint8_t* bytes, __m256i samples) {
        StoreSamples48x4(bytes, samples);
    }
};

template <class G> struct HalveBothFirstWideAvx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(const ResampleContext* context, void* pairs,
                                                                   const uint8_t* source) {
        uint8_t* out = static_cast<uint8_t*>(pairs);
        const int32_t groups = G::Count(context);
        for (int32_t g = 0; g < groups; ++g) {
            const ptrdiff_t at = G::kBytes * g;
            PrefetchSource(source + 2 * at);
            G::Store(out + at, G::Pairs(source + 2 * at));
        }
        return G::kPixels * groups;
    }
};

template <class G> struct HalveBothSecondWideAvx2 {
    [[gnu::target("avx2"), gnu::always_inline]] static int32_t Run(const ResampleContext* context, uint8_t* samples,
                                                                   const void* pairs, const uint8_t* source) {
        const uint8_t* first = static_cast<const uint8_t*>(pairs);
        const int32_t groups = G::Count(context);
        for (int32_t g = 0; g < groups; ++g) {
            const ptrdiff_t at = G::kBytes * g;
            PrefetchSource(source + 2 * at);
            G::Store(samples + at, AverageDown16(G::Load(first + at), G::Pairs(source + 2 * at)));
        }
        return G::kPixels * groups;
    }
};

/* ---- The table ---- */

template <class D, bool kEachAxis, class FirstBulk, class SecondBulk> constexpr PutRowKernel HalveBothAvx2() {
    return &PutRowHalveBothAvx2<D, kEachAxis, FirstBulk, SecondBulk>;
}

constexpr HalveBothKernels Avx2HalveBothKernels() {
    HalveBothKernels k = {};
    constexpr int32_t d8 = DepthIndex(8), d16 = DepthIndex(16), d24 = DepthIndex(24), d48 = DepthIndex(48);
    k.putRow[d8][0] = HalveBothAvx2<Depth8, false, HalveBothFirst8Avx2<false>, HalveBothSecond8Avx2<false>>();
    k.putRow[d8][1] = HalveBothAvx2<Depth8, true, HalveBothFirst8Avx2<true>, HalveBothSecond8Avx2<true>>();
    k.putRow[d24][0] = HalveBothAvx2<Depth24, false, HalveBothFirst24Avx2<false>, HalveBothSecond24Avx2<false>>();
    k.putRow[d24][1] = HalveBothAvx2<Depth24, true, HalveBothFirst24Avx2<true>, HalveBothSecond24Avx2<true>>();
    k.putRow[d16][0] = HalveBothAvx2<Depth16, false, NoBulk, NoBulk>();
    k.putRow[d16][1] =
        HalveBothAvx2<Depth16, true, HalveBothFirstWideAvx2<HalveGroups16>, HalveBothSecondWideAvx2<HalveGroups16>>();
    k.putRow[d48][0] = HalveBothAvx2<Depth48, false, NoBulk, NoBulk>();
    k.putRow[d48][1] =
        HalveBothAvx2<Depth48, true, HalveBothFirstWideAvx2<HalveGroups48>, HalveBothSecondWideAvx2<HalveGroups48>>();
    return k;
}

} // namespace

constinit const HalveBothKernels kHalveBothAvx2 = Avx2HalveBothKernels();
