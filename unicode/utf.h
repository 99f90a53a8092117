// SPDX-License-Identifier: MIT
/* UTF-8 and UTF-16 conversion for the Linux side of scanfx: the platform layer, where
   the library's UTF-16 paths meet the file system, and the host tool, whose command
   line is UTF-8. */
#ifndef SCANFX_UNICODE_UTF_H
#define SCANFX_UNICODE_UTF_H

#include <string>
#include <string_view>

/* The UTF-16 form of a UTF-8 text. False, with utf16 untouched, for text that is not
   well-formed UTF-8 (a stray or missing continuation byte, an overlong form, a
   surrogate, a value past U+10FFFF) or that holds a NUL, which would end the string
   at a NUL-terminated interface. */
bool Utf8ToUtf16(std::string_view text, std::u16string& utf16);

/* The UTF-8 form of a UTF-16 text. False, with utf8 untouched, for a lone surrogate or
   a NUL. */
bool Utf16ToUtf8(std::u16string_view text, std::string& utf8);

/* The UTF-8 form of a UTF-16 text for display: each lone surrogate becomes U+FFFD. */
std::string Utf16ToUtf8ForDisplay(std::u16string_view text);

#endif
