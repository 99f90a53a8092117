// SPDX-License-Identifier: MIT
/* The grid evaluation of colour_evaluator.h.

   Little CMS 2 (TetrahedralInterp16) evaluates a colour of three 16-bit inputs in a
   grid of 16-bit outputs thus. For each input v with d the grid's domain (its nodes
   less one), the fixed-point position f = v * d + (v * d + 0x7fff) / 0xffff gives the
   cell's first node f >> 16 and the rest r = f & 0xffff; the step to the next node
   along that input is 0 when v is 0xffff, so that the last node is never passed. The
   inputs sorted by rest, largest first, r1 >= r2 >= r3, walk from the cell's first
   node T0 through one step along the first (node A), one more along the second (node
   AB) to the cell's far corner ABC, and for each output
       rest = (A - T0) * r1 + (AB - A) * r2 + (ABC - AB) * r3 + 0x8001
       output = T0 + ((rest + (rest >> 16)) >> 16)
   in 32-bit integers (the shifts arithmetic), the output kept to its low 16 bits.
   Little CMS picks the tetrahedron by six branches; when rests are equal two of them
   apply, and both give the same sum. Here the sum is taken as
       -r1 * T0 + (r1 - r2) * A + (r2 - r3) * AB + r3 * ABC
   which is the same integer modulo 2^32 (where the products of a steep grid may wrap,
   as they do in Little CMS), with A the step along the input of the largest rest and
   AB the far corner less the step along the input of the smallest, found without a
   branch on the colour. */
#include "platform/colour_evaluator.h"

#include <immintrin.h>
#include <lcms2_plugin.h>
#include <string.h>

namespace {

/* y / 0xffff for y below 2^31, without a division: (y + 1 + (y >> 16)) >> 16, which
   gives the same quotient for every such y (checked exhaustively). With domains of at
   most 0x7fff, v * d + 0x7fff stays below 2^31. */
constexpr uint32_t kLargestDomain = 0x7fff;

inline uint32_t FixedPosition(uint32_t sample, uint32_t domain) {
    const uint32_t scaled = sample * domain;
    const uint32_t y = scaled + 0x7fff;
    return scaled + ((y + 1 + (y >> 16)) >> 16);
}

/* Where a colour lies in the grid: its cell's first node, as an index of samples, the
   offsets from there of the tetrahedron's three other nodes, and the four nodes'
   weights as 32-bit integers that wrap. */
struct Tetrahedron {
    uint32_t base;
    uint32_t a, ab, abc;
    uint32_t w0, wa, wab, wabc;
};

/* rest and step into chosenRest and chosenStep when taken, without a branch. */
[[gnu::always_inline]] inline void Choose(bool taken, uint32_t rest, uint32_t step, uint32_t& chosenRest,
                                          uint32_t& chosenStep) {
    const uint32_t mask = 0u - static_cast<uint32_t>(taken);
    chosenRest ^= (chosenRest ^ rest) & mask;
    chosenStep ^= (chosenStep ^ step) & mask;
}

[[gnu::always_inline]] inline Tetrahedron Locate(const GridEvaluator::Axis* axes, const uint16_t* colour) {
    uint32_t rest[3];
    uint32_t step[3];
    uint32_t base = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t position = FixedPosition(colour[i], axes[i].domain);
        base += (position >> 16) * axes[i].step;
        rest[i] = position & 0xffff;
        step[i] = colour[i] == 0xffff ? 0 : axes[i].step;
    }
    /* The input of the largest rest (the first of equals) and of the smallest (the
       last of equals): two different inputs even when all three rests are equal. The
       choices are masks, not branches, which a page's colours would mispredict. */
    uint32_t largest = rest[0], largestStep = step[0];
    Choose(rest[1] > largest, rest[1], step[1], largest, largestStep);
    Choose(rest[2] > largest, rest[2], step[2], largest, largestStep);
    uint32_t smallest = rest[2], smallestStep = step[2];
    Choose(rest[1] < smallest, rest[1], step[1], smallest, smallestStep);
    Choose(rest[0] < smallest, rest[0], step[0], smallest, smallestStep);
    const uint32_t middle = rest[0] + rest[1] + rest[2] - largest - smallest;

    Tetrahedron t;
    t.base = base;
    t.abc = step[0] + step[1] + step[2];
    t.a = largestStep;
    t.ab = t.abc - smallestStep;
    t.w0 = 0u - largest;
    t.wa = largest - middle;
    t.wab = middle - smallest;
    t.wabc = smallest;
    return t;
}

/* An output from its first node's sample and the weighted sum of the four. */
inline uint16_t Rounded(uint32_t first, uint32_t sum) {
    uint32_t rest = sum + 0x8001u;
    rest += static_cast<uint32_t>(static_cast<int32_t>(rest) >> 16);
    return static_cast<uint16_t>(first + static_cast<uint32_t>(static_cast<int32_t>(rest) >> 16));
}

constexpr size_t kColourBytes = 3 * sizeof(uint16_t);

/* Every mix of these samples is evaluated through cmsPipelineEval16 and here, and
   must come out the same before the evaluation is used: the ends, the middle, and
   samples beside and between nodes of the usual grids. */
constexpr uint16_t kCheckedSamples[] = {0,     1,     2,     0x7fff, 0x8000, 0x8001, 4095,  4096,
                                        21845, 43690, 65278, 65279,  65533,  65534,  65535, 12345};

} // namespace

/* The kernels, one per level. */
struct GridKernels {
    static void Plain(const GridEvaluator& grid, const uint8_t* input, size_t inputStep, uint8_t* output,
                      size_t outputStep, size_t count) {
        const uint16_t* nodes = grid.nodes_.data();
        for (; count != 0; --count, input += inputStep, output += outputStep) {
            uint16_t colour[3];
            memcpy(colour, input, kColourBytes);
            const Tetrahedron t = Locate(grid.axes_, colour);
            const uint16_t* first = nodes + t.base;
            uint16_t result[3];
            for (int i = 0; i < 3; ++i) {
                const uint32_t sum =
                    t.w0 * first[i] + t.wa * first[t.a + i] + t.wab * first[t.ab + i] + t.wabc * first[t.abc + i];
                result[i] = Rounded(first[i], sum);
            }
            memcpy(output, result, kColourBytes);
        }
    }

    /* The three inputs, and then the three outputs, side by side in 32-bit lanes: the
       colour located as Locate does, each node's samples read as four (the fourth is
       the next node's, or the padding, and goes nowhere). */
    [[gnu::target("avx2")]] static void Avx2(const GridEvaluator& grid, const uint8_t* input, size_t inputStep,
                                             uint8_t* output, size_t outputStep, size_t count) {
        const uint16_t* nodes = grid.nodes_.data();
        const __m128i domains = _mm_load_si128(reinterpret_cast<const __m128i*>(grid.domainLanes_));
        const __m128i steps = _mm_load_si128(reinterpret_cast<const __m128i*>(grid.stepLanes_));
        const __m128i lastSample = _mm_set1_epi32(0xffff);
        const __m128i half = _mm_set1_epi32(0x7fff);
        const __m128i halfAndOne = _mm_set1_epi32(0x8000);
        const __m128i round = _mm_set1_epi32(0x8001);
        const __m128i noFourthLane = _mm_setr_epi32(0, 0, 0, -1);
        const __m128i lowHalves = _mm_setr_epi8(0, 1, 4, 5, 8, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        alignas(16) uint32_t laneSteps[4];
        for (; count != 0; --count, input += inputStep, output += outputStep) {
            /* Read by a load of 4 bytes and one of 2: one load across a caller's two
               smaller stores just before would wait for both to be written. */
            uint32_t redGreenIn;
            uint16_t blueIn;
            memcpy(&redGreenIn, input, sizeof redGreenIn);
            memcpy(&blueIn, input + sizeof redGreenIn, sizeof blueIn);
            const __m128i colour =
                _mm_cvtepu16_epi32(_mm_insert_epi16(_mm_cvtsi32_si128(static_cast<int32_t>(redGreenIn)), blueIn, 2));
            const __m128i scaled = _mm_mullo_epi32(colour, domains);
            const __m128i quotient = _mm_srli_epi32(
                _mm_add_epi32(_mm_add_epi32(scaled, halfAndOne), _mm_srli_epi32(_mm_add_epi32(scaled, half), 16)), 16);
            const __m128i position = _mm_add_epi32(scaled, quotient);
            const __m128i rest = _mm_and_si128(position, lastSample);
            const __m128i step = _mm_andnot_si128(_mm_cmpeq_epi32(colour, lastSample), steps);
            _mm_store_si128(reinterpret_cast<__m128i*>(laneSteps), step);

            /* The cell's first node: the sum of the lanes' node times step. */
            __m128i base = _mm_mullo_epi32(_mm_srli_epi32(position, 16), steps);
            base = _mm_add_epi32(base, _mm_shuffle_epi32(base, _MM_SHUFFLE(1, 0, 3, 2)));
            base = _mm_add_epi32(base, _mm_shuffle_epi32(base, _MM_SHUFFLE(2, 3, 0, 1)));

            /* The largest rest in every lane (the fourth's is 0), and the smallest (the
               fourth's made the largest possible). */
            __m128i largest = _mm_max_epu32(rest, _mm_shuffle_epi32(rest, _MM_SHUFFLE(1, 0, 3, 2)));
            largest = _mm_max_epu32(largest, _mm_shuffle_epi32(largest, _MM_SHUFFLE(2, 3, 0, 1)));
            const __m128i restOfThree = _mm_or_si128(rest, noFourthLane);
            __m128i smallest = _mm_min_epu32(restOfThree, _mm_shuffle_epi32(restOfThree, _MM_SHUFFLE(1, 0, 3, 2)));
            smallest = _mm_min_epu32(smallest, _mm_shuffle_epi32(smallest, _MM_SHUFFLE(2, 3, 0, 1)));
            const uint32_t largestLanes =
                static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(rest, largest)))) & 7;
            const uint32_t smallestLanes =
                static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(restOfThree, smallest))));

            Tetrahedron t;
            t.base = static_cast<uint32_t>(_mm_cvtsi128_si32(base));
            t.abc = laneSteps[0] + laneSteps[1] + laneSteps[2];
            t.a = laneSteps[__builtin_ctz(largestLanes)];
            t.ab = t.abc - laneSteps[31 - __builtin_clz(smallestLanes)];
            const __m128i middle = _mm_sub_epi32(
                _mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(rest, _mm_shuffle_epi32(rest, _MM_SHUFFLE(0, 0, 0, 1))),
                                            _mm_shuffle_epi32(rest, _MM_SHUFFLE(0, 0, 0, 2))),
                              largest),
                smallest);

            const uint16_t* first = nodes + t.base;
            const __m128i n0 = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)));
            const __m128i na = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + t.a)));
            const __m128i nab = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + t.ab)));
            const __m128i nabc = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + t.abc)));
            const __m128i middleAll = _mm_shuffle_epi32(middle, 0);
            const __m128i near =
                _mm_sub_epi32(_mm_mullo_epi32(na, _mm_sub_epi32(largest, middleAll)), _mm_mullo_epi32(n0, largest));
            const __m128i far = _mm_add_epi32(_mm_mullo_epi32(nab, _mm_sub_epi32(middleAll, smallest)),
                                              _mm_mullo_epi32(nabc, smallest));
            __m128i sum = _mm_add_epi32(_mm_add_epi32(near, far), round);
            sum = _mm_add_epi32(sum, _mm_srai_epi32(sum, 16));
            const __m128i result = _mm_shuffle_epi8(_mm_add_epi32(n0, _mm_srai_epi32(sum, 16)), lowHalves);
            const uint32_t redGreen = static_cast<uint32_t>(_mm_cvtsi128_si32(result));
            const uint16_t blue = static_cast<uint16_t>(_mm_extract_epi16(result, 2));
            memcpy(output, &redGreen, sizeof redGreen);
            memcpy(output + sizeof redGreen, &blue, sizeof blue);
        }
    }
};

int32_t ProcessorEvaluatorLevel() {
#ifdef SCANFX_PLAIN_CPU_LEVEL
    return kEvaluatorPlain;
#else
    return __builtin_cpu_supports("avx2") ? kEvaluatorAvx2 : kEvaluatorPlain;
#endif
}

std::unique_ptr<const GridEvaluator> GridEvaluator::For(const cmsPipeline* pipeline, int32_t level) try {
    cmsPipeline* lut = const_cast<cmsPipeline*>(pipeline);
    if (lut == nullptr || cmsPipelineInputChannels(lut) != 3 || cmsPipelineOutputChannels(lut) != 3) return nullptr;
    cmsStage* stage = cmsPipelineGetPtrToFirstStage(lut);
    if (stage == nullptr || cmsStageNext(stage) != nullptr || cmsStageType(stage) != cmsSigCLutElemType) return nullptr;
    const auto* clut = static_cast<const _cmsStageCLutData*>(cmsStageData(stage));
    if (clut == nullptr || clut->HasFloatValues || clut->Tab.T == nullptr || clut->Params == nullptr) return nullptr;
    const cmsInterpParams& params = *clut->Params;
    constexpr cmsUInt32Number kOtherInterpolations = CMS_LERP_FLAGS_FLOAT | CMS_LERP_FLAGS_TRILINEAR;
    if (params.nInputs != 3 || params.nOutputs != 3 || (params.dwFlags & kOtherInterpolations) != 0 ||
        params.Table != clut->Tab.T)
        return nullptr;

    /* Input i steps through the grid by opta[2 - i] samples; every sum of positions
       below must stay inside the table and in 32 bits. */
    std::unique_ptr<GridEvaluator> grid(new GridEvaluator());
    uint64_t last = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t domain = params.Domain[i];
        const uint32_t step = params.opta[2 - i];
        if (domain == 0 || domain > kLargestDomain || params.nSamples[i] != domain + 1) return nullptr;
        grid->axes_[i] = {domain, step};
        grid->domainLanes_[i] = domain;
        grid->stepLanes_[i] = step;
        last += uint64_t{domain} * step;
    }
    if (last + 3 > clut->nEntries || clut->nEntries > UINT32_MAX / 2) return nullptr;
    grid->nodes_.assign(clut->Tab.T, clut->Tab.T + clut->nEntries);
    grid->nodes_.push_back(0);

    grid->level_ =
        level >= kEvaluatorAvx2 && ProcessorEvaluatorLevel() >= kEvaluatorAvx2 ? kEvaluatorAvx2 : kEvaluatorPlain;
    grid->convert_ = grid->level_ == kEvaluatorAvx2 ? GridKernels::Avx2 : GridKernels::Plain;

    for (uint16_t red : kCheckedSamples) {
        for (uint16_t green : kCheckedSamples) {
            for (uint16_t blue : kCheckedSamples) {
                cmsUInt16Number in[cmsMAXCHANNELS] = {red, green, blue};
                cmsUInt16Number expected[cmsMAXCHANNELS] = {};
                cmsPipelineEval16(in, expected, pipeline);
                uint16_t converted[3];
                grid->Convert(in, kColourBytes, converted, kColourBytes, 1);
                if (memcmp(converted, expected, kColourBytes) != 0) return nullptr;
            }
        }
    }
    return grid;
} catch (...) {
    /* No memory for the copy: lcms2, which calls this from its transform plug-in, must
       see no exception. */
    return nullptr;
}
