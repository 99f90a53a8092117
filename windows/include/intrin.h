// SPDX-License-Identifier: MIT
/* Compiler intrinsics: clang knows the ones the build uses without declarations. */
#ifndef SCANFX_WINDOWS_INTRIN_H
#define SCANFX_WINDOWS_INTRIN_H
#endif
