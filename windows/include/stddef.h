// SPDX-License-Identifier: MIT
/* The few C runtime declarations the Windows build needs, for 32-bit Windows: this
   build has no system headers of its own. */
#ifndef SCANFX_WINDOWS_STDDEF_H
#define SCANFX_WINDOWS_STDDEF_H

typedef unsigned int size_t;
typedef int ptrdiff_t;
typedef int intptr_t;
typedef unsigned int uintptr_t;

#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((void*)0)
#endif

#define offsetof(type, member) __builtin_offsetof(type, member)

#endif
