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
   survive a thread switch. */
bool ProcessorRunsAvx2() {
    unsigned int eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
    if ((SavedRegisterState() & 6) != 6) return false;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2) != 0;
}

} // namespace

int32_t ProcessorCpuLevel() { return ProcessorRunsAvx2() ? kCpuAvx2 : kCpuPlain; }

#endif
