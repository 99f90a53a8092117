// SPDX-License-Identifier: MIT
/* The colour service's own evaluation of the one pipeline that Little CMS's optimiser
   leaves for the service's 16-bit RGB transforms: a single grid of 16-bit RGB nodes
   over 16-bit RGB, which Little CMS evaluates by tetrahedral interpolation in fixed
   point. This evaluation gives the same bits by the same integer formulas, without
   lcms2's calls through function pointers, without a branch on the colour, and at the
   AVX2 level with the three inputs, then the three outputs, of a colour side by side
   in one register (of 128 bits: the library hands over one colour per call, which
   leaves nothing for wider ones). Any other pipeline is left to Little CMS. */
#ifndef SCANFX_PLATFORM_COLOUR_EVALUATOR_H
#define SCANFX_PLATFORM_COLOUR_EVALUATOR_H

#include <lcms2.h>
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

/* The instruction-set levels of the evaluation; both give the same bits. */
enum : int32_t {
    kEvaluatorPlain = 0,
    kEvaluatorAvx2 = 1,
    kEvaluatorHighest = kEvaluatorAvx2, /* asked for, it gives the processor's level */
};

/* The highest level this processor runs. */
int32_t ProcessorEvaluatorLevel();

class GridEvaluator {
  public:
    /* The evaluation of pipeline at level (at most the processor's), or null when the
       pipeline is not a single 16-bit grid of three inputs and three outputs that
       Little CMS interpolates tetrahedrally, when a check of colours across the grid
       through cmsPipelineEval16 does not give the same bits, or when there is no
       memory. The evaluator keeps a copy of the grid and nothing of the pipeline. */
    static std::unique_ptr<const GridEvaluator> For(const cmsPipeline* pipeline, int32_t level);

    /* Converts count colours of three 16-bit samples, red first, the first at input and
       output and each next one inputStep and outputStep bytes further on. A colour is
       read whole before its result is written, so input and output may be the same. */
    void Convert(const void* input, size_t inputStep, void* output, size_t outputStep, size_t count) const {
        convert_(*this, static_cast<const uint8_t*>(input), inputStep, static_cast<uint8_t*>(output), outputStep,
                 count);
    }

    int32_t Level() const { return level_; }
    /* The bytes of the grid's copy. */
    uint64_t TableBytes() const { return nodes_.size() * sizeof(uint16_t); }

    /* What locating a colour in the grid needs, per input: Little CMS's domain (nodes
       minus one) and the distance between neighbouring nodes in samples. */
    struct Axis {
        uint32_t domain;
        uint32_t step;
    };

    using ConvertFn = void (*)(const GridEvaluator& grid, const uint8_t* input, size_t inputStep, uint8_t* output,
                               size_t outputStep, size_t count);

    GridEvaluator(const GridEvaluator&) = delete;
    GridEvaluator& operator=(const GridEvaluator&) = delete;

  private:
    friend struct GridKernels;
    GridEvaluator() = default;

    /* The nodes, three samples each, followed by one more sample so that a node's three
       can be read as four. */
    std::vector<uint16_t> nodes_;
    Axis axes_[3] = {};
    /* The same as four 32-bit lanes, the fourth 0. */
    alignas(16) uint32_t domainLanes_[4] = {};
    alignas(16) uint32_t stepLanes_[4] = {};
    int32_t level_ = kEvaluatorPlain;
    ConvertFn convert_ = nullptr;
};

#endif
