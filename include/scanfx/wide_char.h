// SPDX-License-Identifier: MIT
/* The 16-bit wide character of every string at scanfx's colour interface: one UTF-16
   code unit. Windows' wchar_t is that type; elsewhere wchar_t is 32 bits wide, so the
   library uses char16_t there. This is the one place the choice is made, and
   SCANFX_WIDE("...") is a literal of that type on both. */
#ifndef SCANFX_WIDE_CHAR_H
#define SCANFX_WIDE_CHAR_H

#if defined(_WIN32)
typedef wchar_t WCHAR;
#define SCANFX_WIDE(text) L##text
#else
typedef char16_t WCHAR;
#define SCANFX_WIDE(text) u##text
#endif

static_assert(sizeof(WCHAR) == 2, "WCHAR must be one 16-bit UTF-16 code unit");

#endif
