// SPDX-License-Identifier: MIT
/* Global memory over the C heap. Only fixed blocks exist here: the handle is the
   block's address. */
#include "platform/global_memory.h"

#include <stdlib.h>

extern "C" HGLOBAL WINAPI GlobalAlloc(uint32_t flags, size_t byteCount) {
    if ((flags & ~GMEM_ZEROINIT) != GMEM_FIXED) return nullptr; /* movable blocks are not offered */
    size_t bytes = byteCount == 0 ? 1 : byteCount;
    return (flags & GMEM_ZEROINIT) ? calloc(1, bytes) : malloc(bytes);
}

extern "C" HGLOBAL WINAPI GlobalFree(HGLOBAL block) {
    free(block);
    return nullptr;
}
