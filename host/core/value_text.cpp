// SPDX-License-Identifier: MIT
/* The parsers of every kind of a setting's value. */
#include "host/core/value_text.h"

#include <vector>

#include "host/core/problem.h"
#include "host/core/text.h"

namespace {

// Turns the text of settings into checked values, from pixel counts and percentages to page
// ranges, paper sizes and named choices. Each parser takes the field's name and throws a
// FieldError quoting the text it rejects; the helpers AllDigits, ParseThousandths and SplitPair
// return false instead and leave the throwing to their caller. Decimals are held as whole
// thousandths, so no floating point enters. Digits are checked and counted before std::stoull
// runs, so that it neither meets an empty string nor overflows.
constexpr uint64_t kMaxExtent = INT32_MAX;
constexpr uint64_t kMaxPercentThousandths = 100000ull * 1000;
constexpr uint64_t kMaxDensityThousandths = 1000000ull * 1000;
/* Millimetres of an area or a paper size: up to 10 m, in thousandths. */
constexpr size_t kMillimetreDigits = 5;

/* The paper sizes a paper setting (--page-size) knows by name, in thousandths of a millimetre. */
struct Paper {
    const char* name;
    uint64_t width;
    uint64_t height;
};
// Names here must be in lower case, as ParsePaper lowers only the text it is given before
// comparing.
const Paper kPapers[] = {
    {"a4", 210000, 297000},
    {"a5", 148000, 210000},
    {"letter", 215900, 279400},
    {"legal", 215900, 355600},
};

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

/* A decimal of up to `digits` whole digits and three decimals, in thousandths; false
   for anything else. */
bool ParseThousandths(const std::string& text, size_t digits, uint64_t& value) {
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    // The length counts leading zeros too. Since AllDigits refuses an empty string, ".5" fails
    // here and "5." fails on the next line.
    if (!AllDigits(whole) || whole.size() > digits) return false;
    if (point != std::string::npos && (!AllDigits(fraction) || fraction.size() > 3)) return false;
    value = std::stoull(whole) * 1000;
    // The weight of the first decimal, in thousandths: 12.5 is 12000 + 5 * 100 = 12500, and 12.05
    // is 12000 + 0 * 100 + 5 * 10 = 12050.
    uint64_t scale = 100;
    for (char c : fraction) {
        value += static_cast<uint64_t>(c - '0') * scale;
        scale /= 10;
    }
    return true;
}

/* "A" and "B" of "AxB" (or "AXB"); false without exactly one x. */
bool SplitPair(const std::string& text, std::string& first, std::string& second) {
    // Lowering keeps every byte in its place, so the position found also holds in text. Either
    // half may come out empty; the callers' number parsers refuse that.
    const size_t x = LowerAscii(text).find('x');
    if (x == std::string::npos || LowerAscii(text).find('x', x + 1) != std::string::npos) return false;
    first = text.substr(0, x);
    second = text.substr(x + 1);
    return true;
}

} // namespace

uint32_t ParsePixels(const std::string& field, const std::string& text) {
    const FieldError wanted(
        {Field(field), std::string(" needs a whole number of pixels from 1 to 2147483647, not '" + text + "'")});
    // Ten digits are as many as the largest extent has, and 9999999999 still fits in 64 bits, so
    // the range test below sees the true value.
    if (!AllDigits(text) || text.size() > 10) throw wanted;
    const uint64_t value = std::stoull(text);
    if (value == 0 || value > kMaxExtent) throw wanted;
    return static_cast<uint32_t>(value);
}

uint64_t ParsePercent(const std::string& field, const std::string& text) {
    uint64_t value = 0;
    // Six whole digits admit up to 999999, so the limit needs its own test: 100000 passes,
    // 100000.001 does not. The test for 0 also catches 0.000.
    if (!ParseThousandths(text, 6, value) || value == 0 || value > kMaxPercentThousandths) {
        throw FieldError({Field(field), " needs a percentage above 0 and up to 100000, with at most three "
                                        "decimals, not '" +
                                            text + "'"});
    }
    return value;
}

Box ParseBox(const std::string& field, const std::string& text) {
    std::string width;
    std::string height;
    if (!SplitPair(text, width, height)) {
        throw FieldError(
            {Field(field), " needs a width and a height in pixels as WxH (e.g. 800x600), not '" + text + "'"});
    }
    // Each half is checked on its own, so 800x0 is refused with a message that quotes only '0'.
    return Box{ParsePixels(field, width), ParsePixels(field, height)};
}

Density ParseDensity(const std::string& field, const std::string& text) {
    const FieldError wanted(
        {Field(field), std::string(" needs dots per inch above 0 and up to 1000000 (at most three decimals), ") +
                           "as N or XxY, not '" + text + "'"});
    std::string x = text;
    std::string y = text;
    // Without an x both axes keep the whole text, so 300 means 300 on each; 300x600 sets them
    // apart, and a second x makes SplitPair fail.
    if (LowerAscii(text).find('x') != std::string::npos && !SplitPair(text, x, y)) throw wanted;
    Density density;
    if (!ParseThousandths(x, 7, density.xThousandths) || !ParseThousandths(y, 7, density.yThousandths) ||
        density.xThousandths == 0 || density.yThousandths == 0 || density.xThousandths > kMaxDensityThousandths ||
        density.yThousandths > kMaxDensityThousandths) {
        throw wanted;
    }
    return density;
}

uint64_t ParseMemorySize(const std::string& field, const std::string& text) {
    const FieldError wanted(
        {Field(field),
         std::string(" needs a size in bytes, optionally with K, M, G or T (binary multiples), not '" + text + "'")});
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Fifteen digits stay below 10^15, which std::stoull can hold; larger sizes need a suffix.
    if (digits == 0 || digits > 15) throw wanted;
    uint64_t value = std::stoull(text.substr(0, digits));
    std::string suffix;
    for (char c : text.substr(digits)) suffix.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    int shift = 0;
    if (!suffix.empty()) {
        const std::string prefixes = "KMGT";
        const size_t found = prefixes.find(suffix[0]);
        const std::string rest = suffix.substr(1);
        // K, KB and KiB in any case mean the same multiple. A lone B is refused, since the first
        // letter must be one of the four prefixes.
        if (found == std::string::npos || !(rest.empty() || rest == "B" || rest == "IB")) {
            throw wanted;
        }
        // found runs from 0 for K to 3 for T, which gives shifts of 10 to 40: 2G is 2 << 30, or
        // 2147483648.
        shift = 10 * static_cast<int>(found + 1);
    }
    // Tested before shifting, because bits shifted out at the top would be lost unnoticed. With T
    // the largest value taken is 2^24 - 1, or 16777215.
    if (value == 0 || value > (UINT64_MAX >> shift)) throw wanted;
    return value << shift;
}

uint32_t ParseCount(const std::string& field, const std::string& text, uint32_t limit) {
    const FieldError wanted({Field(field), std::string(" needs a whole number from 1 to " + std::to_string(limit) +
                                                       ", not '" + text + "'")});
    if (!AllDigits(text) || text.size() > 10) throw wanted;
    const uint64_t value = std::stoull(text);
    if (value == 0 || value > limit) throw wanted;
    return static_cast<uint32_t>(value);
}

PageList ParsePages(const std::string& field, const std::string& text) {
    const FieldError wanted(
        {Field(field), std::string(" needs page numbers from 1 and ranges in increasing order, such as 3 or "
                                   "2-5,8 or 4- (to the last page), not '" +
                                   text + "'")});
    auto number = [&](const std::string& digits) {
        if (!AllDigits(digits) || digits.size() > 10) throw wanted;
        const uint64_t value = std::stoull(digits);
        if (value == 0 || value > INT32_MAX) throw wanted;
        return static_cast<uint32_t>(value);
    };
    PageList pages;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // A doubled or trailing comma gives an empty item here, which number refuses.
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t dash = item.find('-');
        PageRange range;
        if (dash == std::string::npos) {
            range.first = range.last = number(item);
        } else {
            range.first = number(item.substr(0, dash));
            // A last page of 0 stands for an open range, and cannot be mistaken for a typed page
            // because number refuses 0: "4-" becomes first 4, last 0. "-4" has already failed on
            // its empty first half.
            range.last = dash + 1 == item.size() ? 0 : number(item.substr(dash + 1));
            if (range.last != 0 && range.last < range.first) throw wanted;
        }
        // Each range after the one before, so that the pages keep the document's order.
        if (!pages.empty() && (pages.back().last == 0 || range.first <= pages.back().last)) {
            // Nothing may follow an open range, and ranges may not touch the same page twice:
            // "4-,9" and "2-5,5" both end here.
            throw wanted;
        }
        pages.push_back(range);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pages;
}

Rectangle ParseArea(const std::string& field, const std::string& text) {
    const FieldError wanted(
        {Field(field), std::string(" needs LEFT,TOP,WIDTHxHEIGHT in millimetres (at most three decimals), ") +
                           "such as 10,20,100x150, not '" + text + "'"});
    const size_t first = text.find(',');
    // When the first comma is absent, second becomes npos as well, so the single test of second
    // below covers both and stops before first + 1 is used.
    const size_t second = first == std::string::npos ? first : text.find(',', first + 1);
    std::string width;
    std::string height;
    Rectangle area;
    if (second == std::string::npos || !SplitPair(text.substr(second + 1), width, height) ||
        !ParseThousandths(text.substr(0, first), kMillimetreDigits, area.left) ||
        !ParseThousandths(text.substr(first + 1, second - first - 1), kMillimetreDigits, area.top) ||
        !ParseThousandths(width, kMillimetreDigits, area.width) ||
        !ParseThousandths(height, kMillimetreDigits, area.height) || area.width == 0 || area.height == 0) {
        throw wanted;
    }
    return area;
}

Rectangle ParsePaper(const std::string& field, const std::string& text) {
    std::string names;
    for (const Paper& paper : kPapers) {
        if (LowerAscii(text) == paper.name) return Rectangle{0, 0, paper.width, paper.height};
        // Used only when no paper matches; by then it holds each name followed by a comma, ready
        // for "or WxH" in the message.
        names += std::string(paper.name) + ", ";
    }
    std::string width;
    std::string height;
    Rectangle size;
    if (!SplitPair(text, width, height) || !ParseThousandths(width, kMillimetreDigits, size.width) ||
        !ParseThousandths(height, kMillimetreDigits, size.height) || size.width == 0 || size.height == 0) {
        throw FieldError(
            {Field(field), " needs " + names + "or WxH in millimetres (at most three decimals), not '" + text + "'"});
    }
    return size;
}

Setting ParseSetting(const std::string& field, const std::string& text) {
    const size_t equals = text.find('=');
    // Only the first '=' divides, so the name cannot be empty but the value can, and may hold more
    // of them: a=b=c gives a and b=c.
    if (equals == 0 || equals == std::string::npos) {
        throw FieldError({Field(field), " needs NAME=VALUE, not '" + text + "'"});
    }
    return Setting{text.substr(0, equals), text.substr(equals + 1)};
}

int ParseChoice(const std::string& field, const std::string& text, const ChoiceList& choices) {
    const std::string lower = LowerAscii(text);
    std::vector<std::string> listed; // aliases (no help) are taken but not listed
    for (size_t i = 0; i < choices.count; ++i) {
        if (lower == LowerAscii(choices.items[i].name)) return choices.items[i].value;
        if (choices.items[i].help != nullptr) listed.push_back(choices.items[i].name);
    }
    std::string names;
    for (size_t i = 0; i < listed.size(); ++i) {
        // The last name is joined by "or" and those before it by commas, so three read as "a, b or
        // c".
        if (i > 0) names += i + 1 == listed.size() ? " or " : ", ";
        names += listed[i];
    }
    throw FieldError({Field(field), " must be " + names + ", not '" + text + "'"});
}
