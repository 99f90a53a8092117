// SPDX-License-Identifier: MIT
/* UTF-8 and UTF-16 conversion. */
#include "unicode/utf.h"

#include <stdint.h>

namespace {

// Decodes each code point in full and encodes it again in the other form, with one loop per
// direction. The two strict conversions build into a local string and swap it into the caller's
// only on success, so a failure midway leaves the caller's text alone. The display form shares
// ConvertToUtf8 with the strict one, the replace flag deciding whether a lone surrogate is
// refused.
constexpr uint32_t kReplacement = 0xFFFD;

// Expects a code of at most 0x10FFFF that is no surrogate; it checks neither, and ConvertToUtf8
// ensures both.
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

/* Converts text to UTF-8 into out; a lone surrogate becomes the replacement when
   replace is set and fails the conversion otherwise. */
bool ConvertToUtf8(std::u16string_view text, std::string& out, bool replace) {
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t unit = text[i];
        uint32_t code = unit;
        // A NUL fails only the strict form; for display it passes through as a zero byte.
        if (unit == 0 && !replace) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra ++i then steps over
            // the low half.
            code = 0x10000 + ((unit - 0xD800) << 10) + (uint32_t{text[i + 1]} - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            if (!replace) return false;
            code = kReplacement;
        }
        AppendUtf8(out, code);
    }
    return true;
}

}  // namespace

bool Utf8ToUtf16(std::string_view text, std::u16string& utf16) {
    std::u16string out;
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
        // Compared with what remains, before any continuation byte is read: with 2 bytes left, a
        // 3-byte lead (extra 2) fails.
        if (extra >= text.size() - i) return false; /* a sequence cut short */
        for (size_t k = 1; k <= extra; ++k) {
            const uint32_t next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // C0 AF decodes to 0x2F, below its least of 0x80, and is refused as overlong.
        if (code == 0 || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code < 0x10000) {
            out.push_back(static_cast<char16_t>(code));
        } else {
            // Leaves 20 bits, ten for each surrogate: 0x1F600 becomes 0xF600, then D83D and DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        }
        i += extra + 1;
    }
    utf16.swap(out);
    return true;
}

bool Utf16ToUtf8(std::u16string_view text, std::string& utf8) {
    std::string out;
    if (!ConvertToUtf8(text, out, false)) return false;
    utf8.swap(out);
    return true;
}

std::string Utf16ToUtf8ForDisplay(std::u16string_view text) {
    std::string out;
    // The result needs no check: with replace set, ConvertToUtf8 always returns true.
    ConvertToUtf8(text, out, true);
    return out;
}
