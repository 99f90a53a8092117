// SPDX-License-Identifier: MIT
/* Text at the library's colour interface: its strings are UTF-16 (WCHAR) and its paths
   Windows paths, while the tool's command line, files and messages are UTF-8 with
   slashes. */
#ifndef SCANFX_HOST_LIBRARY_WIDE_TEXT_H
#define SCANFX_HOST_LIBRARY_WIDE_TEXT_H

#include <string>
#include <string_view>

#include "scanfx/wide_char.h"

using WideString = std::basic_string<WCHAR>;

/* The UTF-16 form of a UTF-8 text. False, with wide untouched, for ill-formed UTF-8:
   a stray or missing continuation byte, an overlong form, a surrogate, a value past
   U+10FFFF, or an embedded NUL (which would end the string at the interface). */
bool Utf8ToWide(std::string_view text, WideString& wide);

/* The UTF-8 form of a NUL-terminated UTF-16 text, for display: a lone surrogate
   becomes U+FFFD. */
std::string WideToUtf8(const WCHAR* text);

/* A Windows path from the library as a file-system path: UTF-8, each backslash a
   slash. */
std::string WindowsPathToUtf8(const WCHAR* path);

#endif
