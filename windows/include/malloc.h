// SPDX-License-Identifier: MIT
/* The aligned heap of msvcrt.dll, which the compiler's vector headers use. */
#ifndef SCANFX_WINDOWS_MALLOC_H
#define SCANFX_WINDOWS_MALLOC_H

#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

__declspec(dllimport) void* __cdecl _aligned_malloc(size_t byteCount, size_t alignment);
__declspec(dllimport) void __cdecl _aligned_free(void* block);

#ifdef __cplusplus
}
#endif

#endif
