// SPDX-License-Identifier: MIT
/* The C runtime's wide-string functions for the 16-bit WCHAR. The bounded ones never
   write past count characters and never cut a string: one that does not fit is
   refused and the destination left empty. On Windows they are the C runtime's own,
   C functions of msvcrt.dll. */
#ifndef SCANFX_PLATFORM_WIDE_STRING_H
#define SCANFX_PLATFORM_WIDE_STRING_H

#include "platform/windows_types.h"

constexpr errno_t kWideOk = 0;
constexpr errno_t kWideInvalid = 22; /* EINVAL: a null pointer or a count of 0 */
constexpr errno_t kWideTooLong = 34; /* ERANGE: the result does not fit */

#if defined(_WIN32)
extern "C" {
#endif

/* Code units before the terminator. */
PLATFORM_API size_t wcslen(const WCHAR* text) PLATFORM_SYMBOL(wcslen);
/* Negative, 0 or positive as a sorts before, equals or sorts after b, code unit by
   code unit. */
PLATFORM_API int wcscmp(const WCHAR* a, const WCHAR* b) PLATFORM_SYMBOL(wcscmp);
/* The first occurrence of unit in text, the terminator included; null if none. */
PLATFORM_API const WCHAR* wcschr(const WCHAR* text, WCHAR unit) PLATFORM_SYMBOL(wcschr);

/* Copies source into destination (count characters with the terminator). */
PLATFORM_API errno_t wcscpy_s(WCHAR* destination, size_t count, const WCHAR* source) PLATFORM_SYMBOL(wcscpy_s);
/* Appends source to the string in destination. */
PLATFORM_API errno_t wcscat_s(WCHAR* destination, size_t count, const WCHAR* source) PLATFORM_SYMBOL(wcscat_s);
/* Formats into buffer (count characters with the terminator); the format knows "%s"
   (a wide string) and "%%". Returns the characters written without the terminator,
   or -1 with buffer empty when the result does not fit or the format is not known. */
PLATFORM_API int swprintf_s(WCHAR* buffer, size_t count, const WCHAR* format, ...) PLATFORM_SYMBOL(swprintf_s);

#if defined(_WIN32)
}
#endif

#endif
