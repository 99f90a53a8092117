/* UTF-8 and UTF-16 conversion for the colour interface. */
#include "host/wide_text.h"

#include <stdint.h>

namespace {

// Converts strings between UTF-8 and zero-terminated UTF-16. The two directions treat bad input
// differently: Utf8ToWide refuses the whole string, while WideToUtf8 puts U+FFFD in place of each
// unpaired surrogate and carries on. WindowsPathToUtf8 builds on the latter and then turns
// backslashes into slashes.
constexpr uint32_t kReplacement = 0xFFFD;

// Does no checking of its own: WideToUtf8 has already joined or replaced surrogates, so code is at
// most 0x10FFFF. For example, 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t code) {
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

} // namespace

bool Utf8ToWide(std::string_view text, WideString& wide) {
    WideString out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const uint32_t lead = static_cast<uint8_t>(text[i]);
        uint32_t code;
        size_t extra;
        uint32_t least; /* the smallest value that needs this many bytes */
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
        // Refuses a sequence cut off by the end of text, which also keeps text[i + k] below in
        // range.
        if (extra >= text.size() - i) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const uint32_t next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Zero is refused because WideToUtf8 would stop there. C1 81 decodes to 0x41, below its
        // least of 0x80, so this overlong form fails.
        if (code == 0 || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code < 0x10000) {
            out.push_back(static_cast<WCHAR>(code));
        } else {
            // 0x1F600 leaves 0xF600, giving the pair D83D DE00.
            code -= 0x10000;
            out.push_back(static_cast<WCHAR>(0xD800 + (code >> 10)));
            out.push_back(static_cast<WCHAR>(0xDC00 + (code & 0x3FF)));
        }
        i += extra + 1;
    }
    // Reached only on success, so a refused text leaves wide unchanged.
    wide.swap(out);
    return true;
}

std::string WideToUtf8(const WCHAR* text) {
    std::string out;
    for (size_t i = 0; text[i] != 0; ++i) {
        const uint32_t unit = text[i];
        uint32_t code = unit;
        // unit is not zero here, so text[i + 1] is at worst the terminator, which fails the range
        // test.
        if (unit >= 0xD800 && unit <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((unit - 0xD800) << 10) + (uint32_t{text[i + 1]} - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            code = kReplacement;
        }
        AppendUtf8(out, code);
    }
    return out;
}

std::string WindowsPathToUtf8(const WCHAR* path) {
    std::string out = WideToUtf8(path);
    for (char& c : out) {
        // Bytes of multi-byte sequences are 0x80 or more, so none can match a backslash.
        if (c == '\\') c = '/';
    }
    return out;
}
