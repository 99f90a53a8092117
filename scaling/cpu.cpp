/* The process's instruction-set level, read from the processor and the environment
   once, on the first ResampleOpen. */
#include "scaling/cpu.h"

#include <stddef.h>
#include <stdlib.h>

#include "scanfx/scanfx.h"

namespace {

constexpr int32_t kCpuUnread = -1;

/* The level once read: with the heap's kept blocks, the library's only mutable
   global. Every thread that finds it unread works out the same value, and the first
   to store it wins, so it changes at most once. */
int32_t gCpuLevel = kCpuUnread;

char LowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSeparator(char c) { return c == ' ' || c == ',' || c == '\t'; }

/* Whether the list holds the lower-case name as one of its items, in any case. */
bool ListsName(const char* list, const char* name) {
    const char* at = list;
    while (*at != 0) {
        while (IsSeparator(*at)) ++at;
        const char* item = at;
        while (*at != 0 && !IsSeparator(*at)) ++at;
        size_t i = 0;
        while (item + i < at && name[i] != 0 && LowerCase(item[i]) == name[i]) ++i;
        if (item + i == at && name[i] == 0 && i > 0) return true;
    }
    return false;
}

bool ProcessorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

} // namespace

int32_t CpuLevelFor(bool hasAvx2, const char* disabled) {
    if (!hasAvx2) return kCpuPlain;
    if (disabled != nullptr && ListsName(disabled, "avx2")) return kCpuPlain;
    return kCpuAvx2;
}

int32_t CpuLevel() {
    const int32_t level = __atomic_load_n(&gCpuLevel, __ATOMIC_ACQUIRE);
    if (level != kCpuUnread) return level;
    int32_t expected = kCpuUnread;
    const int32_t read = CpuLevelFor(ProcessorHasAvx2(), getenv(kScanfxDisableVariable));
    if (__atomic_compare_exchange_n(&gCpuLevel, &expected, read, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return read;
    return expected;
}
