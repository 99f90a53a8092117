// SPDX-License-Identifier: MIT
/* Streams a whole image through the resampler as Scale does, for tests: every source
   row put in order, every ready row taken at once. */
#ifndef SCANFX_TESTS_SUPPORT_STREAM_IMAGE_H
#define SCANFX_TESTS_SUPPORT_STREAM_IMAGE_H

#include <stdint.h>

#include <vector>

#include "support/reference_resampler.h"

namespace stream {

struct Result {
    int32_t openStatus = -1;
    reference::Samples image;   /* the destination samples */
    int64_t readyTotal = 0;     /* the ready counts of all puts added up */
    bool contractKept = true;   /* every call returned 0 */
};

/* The source samples (channels from depth) resampled to dstWidth x dstHeight, with the
   kernels of cpuLevel (a kCpu... value of scaling/cpu.h; -1 for the level the test
   run asks for, test_cpu_level::Chosen()). Rows are packed exactly to their stride,
   each in its own allocation. */
Result Resample(uint32_t depth, const reference::Samples& source, int32_t dstWidth, int32_t dstHeight,
                int32_t cpuLevel = -1);

} // namespace stream

#endif
