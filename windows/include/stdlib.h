// SPDX-License-Identifier: MIT
/* The heap and process functions of msvcrt.dll. */
#ifndef SCANFX_WINDOWS_STDLIB_H
#define SCANFX_WINDOWS_STDLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Imports the C heap and process-ending calls; a block from malloc or calloc must go back through
// this same runtime's free.
__declspec(dllimport) void* __cdecl malloc(size_t byteCount);
__declspec(dllimport) void* __cdecl calloc(size_t count, size_t size);
__declspec(dllimport) void __cdecl free(void* block);
// With noreturn the compiler may drop whatever follows a call.
__declspec(dllimport) __declspec(noreturn) void __cdecl exit(int status);
__declspec(dllimport) __declspec(noreturn) void __cdecl abort(void);

#ifdef __cplusplus
}
#endif

#endif
