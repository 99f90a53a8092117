// SPDX-License-Identifier: MIT
/* The instruction-set levels of the resampler's kernels, and the level of the
   processor the library runs on, read from the processor itself each time it is
   asked: the library keeps no level of its own and reads no environment. */
#ifndef SCANFX_SCALING_CPU_H
#define SCANFX_SCALING_CPU_H

#include <stdint.h>

/* The levels, each a layer of kernels over the one below it: what a layer has no
   kernel for, the layer below does. */
enum : int32_t {
    kCpuPlain = 0, /* portable code for the build's baseline processor */
    kCpuAvx2 = 1,  /* AVX2: eight 32-bit lanes, a 32-bit multiply, byte shuffles */
    kCpuLevelCount = 2,
    kCpuHighest = kCpuLevelCount - 1, /* asked for, it gives the processor's level */
};

/* The highest level the processor runs: AVX2 when it has it and the system saves its
   registers. Two CPUID leaves and an XGETBV, read on every ResampleOpen. A build
   compiled with SCANFX_PLAIN_CPU_LEVEL defined (a test DLL, never shipped, that
   compares the plain kernels with the real library's under Wine) always gives
   kCpuPlain. */
int32_t ProcessorCpuLevel();

#endif
