/* The instruction-set level that the resampler's kernels are chosen at: the
   processor's, read once per process, unless the environment switch named in
   scanfx/scanfx.h (kScanfxDisableVariable) holds it lower. */
#ifndef SCANFX_SCALING_CPU_H
#define SCANFX_SCALING_CPU_H

#include <stdint.h>

/* The levels, each a layer of kernels over the one below it: what a layer has no
   kernel for, the layer below does. */
enum : int32_t {
    kCpuPlain = 0, /* portable code for the build's baseline processor */
    kCpuAvx2 = 1,  /* AVX2: eight 32-bit lanes, a 32-bit multiply, byte shuffles */
    kCpuLevelCount = 2,
};

/* The process's level: the highest the processor has, as CpuLevelFor gives it for the
   switch's value. Worked out on the first call and kept for the life of the process;
   safe to call from any thread. */
int32_t CpuLevel();

/* The level of a processor that has AVX2 or not, under the switch's value disabled
   (null when the variable is unset): a list of names separated by spaces or commas,
   any case, in which "avx2" turns the AVX2 layer off. Other names change nothing. */
int32_t CpuLevelFor(bool hasAvx2, const char* disabled);

#endif
