// SPDX-License-Identifier: MIT
/* Global memory blocks, for records handed to the colour service. */
#ifndef SCANFX_PLATFORM_GLOBAL_MEMORY_H
#define SCANFX_PLATFORM_GLOBAL_MEMORY_H

#include "platform/windows_types.h"

constexpr uint32_t GMEM_FIXED = 0x0;
constexpr uint32_t GMEM_ZEROINIT = 0x40;

extern "C" {
/* A fixed block of byteCount bytes (the handle is its address), zero-filled with
   GMEM_ZEROINIT; null when there is no memory. */
PLATFORM_API HGLOBAL WINAPI GlobalAlloc(uint32_t flags, size_t byteCount) PLATFORM_SYMBOL(GlobalAlloc);
/* Frees a block from GlobalAlloc; returns null when done. */
PLATFORM_API HGLOBAL WINAPI GlobalFree(HGLOBAL block) PLATFORM_SYMBOL(GlobalFree);
}

#endif
