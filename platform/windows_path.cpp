/* UTF-16 and UTF-8 conversion and separator mapping at the layer's edge. */
#include "platform/windows_path.h"

#include <string.h>

bool Utf16ToUtf8(std::u16string_view text, std::string& utf8) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t unit = text[i];
        uint32_t code = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= text.size()) return false;
            uint32_t low = text[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    utf8 = std::move(out);
    return true;
}

bool Utf8ToUtf16(std::string_view text, std::u16string& utf16) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t lead = static_cast<uint8_t>(text[i]);
        uint32_t code;
        size_t extra;
        uint32_t least;
        if (lead < 0x80) {
            code = lead, extra = 0, least = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F, extra = 1, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F, extra = 2, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07, extra = 3, least = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false; /* a sequence cut short */
        for (size_t k = 1; k <= extra; ++k) {
            uint32_t next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        /* Overlong forms, surrogates and values past Unicode are not UTF-8. */
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code < 0x10000) {
            out.push_back(static_cast<char16_t>(code));
        } else {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        }
        i += extra + 1;
    }
    utf16 = std::move(out);
    return true;
}

bool ToFileSystemPath(std::u16string_view windowsPath, std::string& fileSystemPath) {
    if (windowsPath.find(u'\0') != std::u16string_view::npos) return false;
    std::string utf8;
    if (!Utf16ToUtf8(windowsPath, utf8)) return false;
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
    buffer[text.size()] = 0;
    return true;
}
