// SPDX-License-Identifier: MIT
/* Exact-width integers as the 32-bit Windows C runtime defines them. */
#ifndef SCANFX_WINDOWS_STDINT_H
#define SCANFX_WINDOWS_STDINT_H

#include <stddef.h>

// Maps the exact-width names onto the compiler's built-in types and gives their limits as macros,
// for a target whose int and pointers are 32 bits wide.
typedef signed char int8_t;
typedef short int16_t;
typedef int int32_t;
typedef long long int64_t;
typedef unsigned char uint8_t;
typedef unsigned short uint16_t;
typedef unsigned int uint32_t;
typedef unsigned long long uint64_t;

#define INT8_MIN (-127 - 1)
#define INT16_MIN (-32767 - 1)
// Written as a subtraction because 2147483648 does not fit in int, so -2147483648 would get a
// wider type.
#define INT32_MIN (-2147483647 - 1)
#define INT64_MIN (-9223372036854775807LL - 1)
#define INT8_MAX 127
#define INT16_MAX 32767
#define INT32_MAX 2147483647
#define INT64_MAX 9223372036854775807LL
#define UINT8_MAX 0xFF
#define UINT16_MAX 0xFFFF
#define UINT32_MAX 0xFFFFFFFFu
#define UINT64_MAX 0xFFFFFFFFFFFFFFFFull
#define INTPTR_MAX INT32_MAX
#define UINTPTR_MAX UINT32_MAX
#define SIZE_MAX UINT32_MAX

#endif
