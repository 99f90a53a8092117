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

/* The level's old name. */
constexpr int32_t kCpuBaseline = kCpuPlain;

/* Keeps RunForCpu at level or below, so tests can run the baseline code on any
   processor; kCpuAvx2 lifts the limit. Not for use while a resampler runs. */
void LimitCpuLevel(int32_t level);
int32_t LimitedCpuLevel();

/* The two compilations of work. They take the lambda by value, so its captures are
   locals the vectoriser can see are not the rows written. */
template <class Work> [[gnu::target("avx2"), gnu::noinline]] auto RunAvx2(Work work) { return work(); }
template <class Work> [[gnu::noinline]] auto RunBaseline(Work work) { return work(); }

/* Runs work, a lambda whose loops are all inlined into it (mark it and the templates it
   calls always_inline), with the widest instruction set available; returns its result. */
template <class Work> inline auto RunForCpu(Work work) {
    if (LimitedCpuLevel() >= kCpuAvx2) return RunAvx2(work);
    return RunBaseline(work);
}

#endif
