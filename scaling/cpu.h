/* Running the resampler's loops with the widest instructions the processor has. The
   loops are written once, as plain templates inlined into a lambda; RunForCpu
   compiles that lambda twice, for the x86-64 baseline (SSE2) and for AVX2 (eight
   32-bit lanes and a 32-bit multiply), and picks one at run time, so one build runs
   on every x86-64 processor. Both are the same integer operations, so both give the
   same bits. */
#ifndef SCANFX_SCALING_CPU_H
#define SCANFX_SCALING_CPU_H

#include <stdint.h>

/* The instruction sets RunForCpu chooses from, in order. */
enum : int32_t {
    kCpuBaseline = 0,
    kCpuAvx2 = 1,
};

/* The highest level RunForCpu may use: the processor's, or lower if a test has
   limited it. */
int32_t CpuLevel();

/* Keeps RunForCpu at level or below, so tests can run the baseline code on any
   processor; kCpuAvx2 lifts the limit. Not for use while a resampler runs. */
void LimitCpuLevel(int32_t level);

/* The two compilations of work. They take the lambda by value, so its captures are
   locals the vectoriser can see are not the rows written. */
template <class Work> [[gnu::target("avx2"), gnu::noinline]] auto RunAvx2(Work work) { return work(); }
template <class Work> [[gnu::noinline]] auto RunBaseline(Work work) { return work(); }

/* Runs work, a lambda whose loops are all inlined into it (mark it and the templates it
   calls always_inline), with the widest instruction set available; returns its result. */
template <class Work> inline auto RunForCpu(Work work) {
    if (CpuLevel() >= kCpuAvx2) return RunAvx2(work);
    return RunBaseline(work);
}

#endif
