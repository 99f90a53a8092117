// SPDX-License-Identifier: MIT
/* Separator mapping and text conversion at the layer's edge. */
#include "platform/windows_path.h"

#include <string.h>

bool ToFileSystemPath(std::u16string_view windowsPath, std::string& fileSystemPath) {
    // Converted into a local, so that a failure leaves fileSystemPath as it was.
    std::string utf8;
    if (!Utf16ToUtf8(windowsPath, utf8)) return false;
    // Working byte by byte cannot damage a character: multi-byte UTF-8 sequences use only bytes
    // from 0x80 up, and a backslash is 0x5C.
    for (char& c : utf8)
        if (c == '\\') c = '/';
    fileSystemPath = std::move(utf8);
    return true;
}

bool ToWindowsPath(std::string_view fileSystemPath, std::u16string& windowsPath) {
    std::u16string utf16;
    if (!Utf8ToUtf16(fileSystemPath, utf16)) return false;
    for (char16_t& c : utf16)
        if (c == u'/') c = u'\\';
    windowsPath = std::move(utf16);
    return true;
}

bool CopyToBuffer(std::u16string_view text, WCHAR* buffer, size_t count) {
    if (count == 0) return false;
    if (text.size() >= count) {
        buffer[0] = 0;
        return false;
    }
    memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    // A view need not end in a terminator, so one is written separately.
    buffer[text.size()] = 0;
    return true;
}
