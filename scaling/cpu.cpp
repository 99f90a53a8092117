/* The processor's instruction-set level for RunForCpu, and the limit tests put on it. */
#include "scaling/cpu.h"

namespace {

int32_t gLevelLimit = kCpuAvx2;

} // namespace

int32_t CpuLevel() {
    __builtin_cpu_init(); // reads the features once; later calls return at once
    const int32_t level = __builtin_cpu_supports("avx2") ? kCpuAvx2 : kCpuBaseline;
    return level < gLevelLimit ? level : gLevelLimit;
}

void LimitCpuLevel(int32_t level) { gLevelLimit = level; }
