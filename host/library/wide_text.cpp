// SPDX-License-Identifier: MIT
/* UTF-8 and UTF-16 conversion for the colour interface. */
#include "host/library/wide_text.h"

#include "unicode/utf.h"

bool Utf8ToWide(std::string_view text, WideString& wide) { return Utf8ToUtf16(text, wide); }

std::string WideToUtf8(const WCHAR* text) { return Utf16ToUtf8ForDisplay(text); }

std::string WindowsPathToUtf8(const WCHAR* path) {
    std::string out = WideToUtf8(path);
    for (char& c : out) {
        // In UTF-8 the backslash byte never occurs inside a multi-byte character, so swapping
        // single bytes leaves every other character intact.
        if (c == '\\') c = '/';
    }
    return out;
}
