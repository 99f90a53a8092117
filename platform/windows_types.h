// SPDX-License-Identifier: MIT
/* The Windows types and constants that the library's colour code is written against,
   declared here for the Linux build from what the code needs of them, and for the
   Windows build as the system defines them. */
#ifndef SCANFX_PLATFORM_WINDOWS_TYPES_H
#define SCANFX_PLATFORM_WINDOWS_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "scanfx/wide_char.h"

#if defined(_WIN32)
/* The real system's types, calling convention and import from its DLLs. */
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned long DWORD;
typedef long LONG;
typedef void* HANDLE;
typedef void* HGLOBAL;
typedef int errno_t;
#define WINAPI __stdcall
#define PLATFORM_API __declspec(dllimport)
#define PLATFORM_SYMBOL(name)
#else
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef void* HANDLE;
typedef void* HGLOBAL;
typedef int errno_t;

/* Calling convention of the platform's functions; the default one on Linux. */
#define WINAPI

/* Exported by the platform layer's shared library. */
#define PLATFORM_API __attribute__((visibility("default")))

/* The symbol of a stand-in: its Windows name with the prefix scanfx_ (GetLastError is
   scanfx_GetLastError in every symbol table), so that the names the library's code is
   written with never meet another program's or library's functions of the same name.
   The code keeps calling them by their Windows names; a stand-in's declaration ends
   with PLATFORM_SYMBOL(its name). */
#define PLATFORM_SYMBOL(name) __asm__("scanfx_" #name)
#endif

/* Opaque handles of the colour service. */
typedef struct ColourProfileRecord* HPROFILE;
typedef struct ColourTransformRecord* HTRANSFORM;

/* A path buffer: at most 259 characters and the terminator. */
constexpr uint32_t MAX_PATH = 260;

/* The thread's last-error code. */
constexpr DWORD ERROR_SUCCESS = 0;
extern "C" PLATFORM_API void WINAPI SetLastError(DWORD errorCode) PLATFORM_SYMBOL(SetLastError);
extern "C" PLATFORM_API DWORD WINAPI GetLastError(void) PLATFORM_SYMBOL(GetLastError);

#endif
