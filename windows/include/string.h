// SPDX-License-Identifier: MIT
/* The byte functions of msvcrt.dll. Wide-string functions are declared where they are
   used, since the library declares its own set of them. */
#ifndef SCANFX_WINDOWS_STRING_H
#define SCANFX_WINDOWS_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

__declspec(dllimport) void* __cdecl memcpy(void* destination, const void* source, size_t count);
__declspec(dllimport) void* __cdecl memmove(void* destination, const void* source, size_t count);
__declspec(dllimport) void* __cdecl memset(void* destination, int value, size_t count);
__declspec(dllimport) int __cdecl memcmp(const void* a, const void* b, size_t count);
__declspec(dllimport) size_t __cdecl strlen(const char* text);
__declspec(dllimport) int __cdecl strcmp(const char* a, const char* b);

#ifdef __cplusplus
}
#endif

#endif
