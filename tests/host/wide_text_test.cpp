// SPDX-License-Identifier: MIT
// UTF-8 to UTF-16 for the names the tool hands the library: every well-formed text
// converts, everything else is refused rather than guessed at.
#include <gtest/gtest.h>

#include <string>

#include "host/library/wide_text.h"

namespace {

// Checks conversion between UTF-8 and UTF-16 in both directions, along with the conversion of
// Windows paths. Each table row pairs an input with the verdict and the UTF-16 expected from it,
// and one parameterised test runs every row. Accepted rows are also converted back, so both
// directions have to agree. Separate tests cover input that the table cannot express: unpaired
// surrogates and backslash paths.
struct Utf8Case {
    const char* name;
    std::string utf8;
    bool wellFormed;
    std::u16string wide;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of raw
// bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8ToWideText : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToWideText, ConvertsOrRefuses) {
    // The marker text shows that a refusal leaves the output alone, and that the empty input
    // really overwrites it.
    WideString wide = u"untouched";
    EXPECT_EQ(Utf8ToWide(GetParam().utf8, wide), GetParam().wellFormed);
    EXPECT_EQ(wide, GetParam().wellFormed ? GetParam().wide : u"untouched");
    if (GetParam().wellFormed) {
        EXPECT_EQ(WideToUtf8(wide.c_str()), GetParam().utf8);
    }
}

// U+1F5A8 less 0x10000 is 0xF5A8, which splits into the pair D83D DDA8. Among the refused rows, C0
// AF and E0 80 AF are longer spellings of "/", ED A0 80 would be D800, and F4 90 80 80 would be
// 0x110000, one past the largest code point. The embedded NUL needs the explicit length 3, or the
// string would end after "a".
INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToWideText,
                         testing::Values(Utf8Case{"Empty", "", true, u""},
                                         Utf8Case{"Ascii", "sRGB.icm", true, u"sRGB.icm"},
                                         Utf8Case{"TwoBytes", "\xC3\xBC", true, u"\u00FC"},
                                         Utf8Case{"ThreeBytes", "\xE2\x98\x83", true, u"\u2603"},
                                         Utf8Case{"FourBytesAsASurrogatePair", "\xF0\x9F\x96\xA8", true, u"\U0001F5A8"},
                                         Utf8Case{"Largest", "\xF4\x8F\xBF\xBF", true, u"\U0010FFFF"},
                                         Utf8Case{"StrayContinuation", "a\x80", false, u""},
                                         Utf8Case{"CutShort", "\xE2\x98", false, u""},
                                         Utf8Case{"MissingContinuation", "\xE2\x41\x41", false, u""},
                                         Utf8Case{"Overlong", "\xC0\xAF", false, u""},
                                         Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", false, u""},
                                         Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", false, u""},
                                         Utf8Case{"PastUnicode", "\xF4\x90\x80\x80", false, u""},
                                         Utf8Case{"FiveByteLead", "\xF8\x88\x80\x80\x80", false, u""},
                                         Utf8Case{"Latin1", "caf\xE9", false, u""},
                                         Utf8Case{"EmbeddedNul", std::string("a\0b", 3), false, u""}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(WideToUtf8, ReplacesALoneSurrogate) {
    const WCHAR text[] = {u'a', 0xD800, u'b', 0xDC00, 0};
    // Each lone half becomes U+FFFD, EF BF BD in UTF-8. The literal is split because "b" would
    // otherwise be read as another hex digit of \xBD.
    EXPECT_EQ(WideToUtf8(text), "a\xEF\xBF\xBD"
                                "b\xEF\xBF\xBD");
}

TEST(WindowsPathToUtf8, TurnsBackslashesIntoSlashes) {
    EXPECT_EQ(WindowsPathToUtf8(u"\\tmp\\colour\\Sch\u00E4rfe.icm"), "/tmp/colour/Sch\xC3\xA4rfe.icm");
}

} // namespace
