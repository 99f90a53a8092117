// SPDX-License-Identifier: MIT
/* The processor's instruction-set level, from CPUID and the register state the system
   saves, read on each call. */
#include "scaling/cpu.h"

#ifndef SCANFX_PLAIN_CPU_LEVEL
#include <cpuid.h>
#endif

#ifdef SCANFX_PLAIN_CPU_LEVEL

int32_t ProcessorCpuLevel() { return kCpuPlain; }

#else

namespace {

/* The register state the system saves on a thread switch (XCR0). */
uint32_t SavedRegisterState() {
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

/* AVX2 is usable when the processor has AVX and AVX2 and the system saves the SSE and
   AVX registers (XCR0 bits 1 and 2), so that the upper halves of the YMM registers
   survive a thread switch. Two CPUID leaves, 1 and 7, and nothing else: under a
   hypervisor every CPUID traps (about 3 us each on a KVM guest, most of a small
   Scale call), so the highest leaf is not asked for. Every processor the library is
   built for (i686 and up) has leaf 1, and one that has XSAVE has leaf 7, since it
   lists its saved state in leaf 13; XGETBV is run only once the system has turned
   XSAVE on (OSXSAVE), as it faults otherwise. */
bool ProcessorRunsAvx2() {
    unsigned int eax, ebx, ecx, edx;
    __cpuid(1, eax, ebx, ecx, edx);
    constexpr unsigned int kNeeded = bit_XSAVE | bit_OSXSAVE | bit_AVX;
    if ((ecx & kNeeded) != kNeeded) return false;
    if ((SavedRegisterState() & 6) != 6) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0;
}

} // namespace

int32_t ProcessorCpuLevel() { return ProcessorRunsAvx2() ? kCpuAvx2 : kCpuPlain; }

#endif
