// SPDX-License-Identifier: MIT
/* The stream functions of msvcrt.dll. A stream is msvcrt's own record, of which the
   C runtime holds the standard three in an array of 32-byte entries. */
#ifndef SCANFX_WINDOWS_STDIO_H
#define SCANFX_WINDOWS_STDIO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _iobuf {
    char* ptr;
    int count;
    char* base;
    int flags;
    int file;
    int charBuffer;
    int bufferSize;
    char* tempName;
} FILE;

__declspec(dllimport) FILE* __cdecl __iob_func(void);
#define stdin (&__iob_func()[0])
#define stdout (&__iob_func()[1])
#define stderr (&__iob_func()[2])

__declspec(dllimport) int __cdecl printf(const char* format, ...);
__declspec(dllimport) int __cdecl fprintf(FILE* stream, const char* format, ...);
__declspec(dllimport) int __cdecl fflush(FILE* stream);
__declspec(dllimport) FILE* __cdecl fopen(const char* path, const char* mode);
__declspec(dllimport) size_t __cdecl fread(void* buffer, size_t size, size_t count, FILE* stream);
__declspec(dllimport) int __cdecl fclose(FILE* stream);

#ifdef __cplusplus
}
#endif

#endif
