// SPDX-License-Identifier: MIT
/* The image's load configuration: the loader finds here the stack-protection cookie
   and the table of the image's safe exception handlers, which the linker builds from
   the handlers the compiler registered. Without the table a system that checks
   handlers refuses every exception frame of the image. */
#include <stdint.h>

extern "C" {
extern uintptr_t __security_cookie;
extern const void* __safe_se_handler_table[];
extern const char __safe_se_handler_count; /* its address is the count */

/* The 32-bit layout, up to the handler count: the oldest form that has it. */
struct LoadConfiguration {
    uint32_t size;
    uint32_t timeDateStamp;
    uint16_t majorVersion;
    uint16_t minorVersion;
    uint32_t globalFlagsClear;
    uint32_t globalFlagsSet;
    uint32_t criticalSectionDefaultTimeout;
    uint32_t deCommitFreeBlockThreshold;
    uint32_t deCommitTotalFreeThreshold;
    const void* lockPrefixTable;
    uint32_t maximumAllocationSize;
    uint32_t virtualMemoryThreshold;
    uint32_t processHeapFlags;
    uint32_t processAffinityMask;
    uint16_t csdVersion;
    uint16_t dependentLoadFlags;
    const void* editList;
    const uintptr_t* securityCookie;
    const void* const* seHandlerTable;
    const char* seHandlerCount;
};
static_assert(sizeof(LoadConfiguration) == 72, "the 32-bit load configuration up to the handler count");

extern constinit const LoadConfiguration _load_config_used = {
    sizeof(LoadConfiguration),
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    nullptr,
    0,
    0,
    0,
    0,
    0,
    0,
    nullptr,
    &__security_cookie,
    __safe_se_handler_table,
    &__safe_se_handler_count,
};
}
