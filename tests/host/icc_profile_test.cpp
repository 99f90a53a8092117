// SPDX-License-Identifier: MIT
// The tool's own ICC profile, checked field by field against the layout every reader
// relies on, and the header reader on good and damaged profiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/library/icc_profile.h"

namespace {

// Helpers read and write big-endian 32-bit fields straight in the profile's bytes, and FindTag
// walks the tag table with them. The WideRgbProfile tests apply these to the output of
// MakeWideRgbProfile, so they do not depend on ReadIccSummary being right. The ReadIccSummary
// tests go the other way: they feed it that same profile, or a small one from MlucProfile, and
// compare the summary or the problem text. The damaged cases each start from a fresh MlucProfile
// and change it in place, so their offsets rest on its exact layout.
uint32_t Read32(const std::vector<uint8_t>& bytes, size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
           bytes[at + 3];
}

std::string Text(const std::vector<uint8_t>& bytes, size_t at, size_t count) {
    // The range must lie inside bytes, as nothing here checks it. The casts are there because
    // iterator arithmetic is signed while the offsets are size_t.
    return std::string(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + count));
}

void Write32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    // The first byte written is the highest: i = 0 shifts by 24, i = 3 by 0. The vector must
    // already reach at + 4, since this overwrites and does not grow it.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

/* The offset and size of tag signature, or {0, 0}. */
std::pair<uint32_t, uint32_t> FindTag(const std::vector<uint8_t>& bytes, const char* signature) {
    // The header takes the first 128 bytes, and the tag count follows it, so the entries begin at
    // 132.
    const uint32_t count = Read32(bytes, 128);
    for (uint32_t i = 0; i < count; ++i) {
        // An entry is 12 bytes: signature, offset and size, four each. The second one therefore
        // starts at 132 + 12 = 144.
        const size_t entry = 132 + 12 * i;
        if (Text(bytes, entry, 4) == signature) return {Read32(bytes, entry + 4), Read32(bytes, entry + 8)};
    }
    // A size of 0 is how callers see that the tag is missing. They check the size before using the
    // offset, because offset 0 would point them into the header.
    return {0, 0};
}

TEST(WideRgbProfile, HasTheHeaderOfAnRgbDisplayProfile) {
    const std::vector<uint8_t> profile = MakeWideRgbProfile();
    // The first header field holds the length of the whole profile, so it has to agree with the
    // number of bytes made.
    EXPECT_EQ(Read32(profile, 0), profile.size());
    EXPECT_EQ(profile.size() % 4, 0u);
    // The version has its major number in the top byte and its minor number in the next half byte,
    // so this is 2.1.
    EXPECT_EQ(Read32(profile, 8), 0x02100000u);
    EXPECT_EQ(Text(profile, 12, 4), "mntr");
    // Signatures are always four characters, filled up with spaces, so the trailing space is part
    // of the value.
    EXPECT_EQ(Text(profile, 16, 4), "RGB ");
    EXPECT_EQ(Text(profile, 20, 4), "XYZ ");
    EXPECT_EQ(Text(profile, 36, 4), "acsp");
    // These are 16.16 fixed-point numbers: 0xF6D6 is 63190 / 65536, about 0.9642, then Y is
    // exactly 1, and 0xD32D is about 0.8249.
    EXPECT_EQ(Read32(profile, 68), 0x0000F6D6u); // D50
    EXPECT_EQ(Read32(profile, 72), 0x00010000u);
    EXPECT_EQ(Read32(profile, 76), 0x0000D32Du);
}

// The same bytes every time: a fixed creation date, 2026-01-01 00:00:00.
TEST(WideRgbProfile, IsTheSameEveryTime) {
    const std::vector<uint8_t> profile = MakeWideRgbProfile();
    // The date is six 16-bit numbers, read here in pairs: year and month, then day and hour, then
    // minute and second. Day 1 at hour 0 gives 1 << 16.
    EXPECT_EQ(Read32(profile, 24), (2026u << 16) | 1u);
    EXPECT_EQ(Read32(profile, 28), 1u << 16);
    EXPECT_EQ(Read32(profile, 32), 0u);
    // A second call is compared byte for byte, which also catches a difference outside the date.
    EXPECT_EQ(MakeWideRgbProfile(), profile);
}

TEST(WideRgbProfile, HasEveryTagAlignedAndInsideIt) {
    const std::vector<uint8_t> profile = MakeWideRgbProfile();
    const uint32_t count = Read32(profile, 128);
    // A tag's data may not begin before this point, or it would overlap the table that describes
    // it. With the eleven tags expected below it is 132 + 12 * 11 = 264.
    const size_t tableEnd = 132 + 12 * count;
    std::vector<std::string> signatures;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = 132 + 12 * i;
        const uint32_t offset = Read32(profile, entry + 4);
        const uint32_t size = Read32(profile, entry + 8);
        signatures.push_back(Text(profile, entry, 4));
        EXPECT_EQ(offset % 4, 0u) << signatures.back();
        EXPECT_GE(offset, tableEnd) << signatures.back();
        EXPECT_LE(offset + size, profile.size()) << signatures.back();
    }
    // Sorting takes the table's order out of the comparison. Comparing the whole list then fails
    // on a missing tag, an extra one or a duplicate.
    std::sort(signatures.begin(), signatures.end());
    EXPECT_EQ(signatures, (std::vector<std::string>{"bTRC", "bXYZ", "chad", "chrm", "cprt", "desc", "gTRC", "gXYZ",
                                                    "rTRC", "rXYZ", "wtpt"}));
}

// The primaries add up to the white point exactly, so that white stays white, and each
// channel's curve is the one gamma.
TEST(WideRgbProfile, HasPrimariesSummingToD50AndGammaCurves) {
    const std::vector<uint8_t> profile = MakeWideRgbProfile();
    int64_t sum[3] = {0, 0, 0};
    for (const char* tag : {"rXYZ", "gXYZ", "bXYZ"}) {
        const auto [offset, size] = FindTag(profile, tag);
        // The size is 4 bytes of type, 4 reserved and three 4-byte numbers. It is an ASSERT
        // because a missing tag gives offset 0, and the reads below would then take header bytes
        // for a colour.
        ASSERT_EQ(size, 20u) << tag;
        EXPECT_EQ(Text(profile, offset, 4), "XYZ ");
        // The numbers are signed, so a negative component has to be cast before it is added:
        // 0xFFFF0000 counts as -65536, not as a large positive number. The numbers start 8 bytes
        // into the tag.
        for (int i = 0; i < 3; ++i) sum[i] += static_cast<int32_t>(Read32(profile, offset + 8 + 4 * i));
    }
    const auto [white, whiteSize] = FindTag(profile, "wtpt");
    ASSERT_EQ(whiteSize, 20u);
    // The comparison allows no rounding: each primary is rounded to 1/65536 on its own, and the
    // three rounded numbers must still add up to the stored white.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sum[i], Read32(profile, white + 8 + 4 * i)) << i;
    for (const char* tag : {"rTRC", "gTRC", "bTRC"}) {
        const auto [offset, size] = FindTag(profile, tag);
        // The size is type, reserved bytes and count, 4 bytes each, and one 2-byte value: 14.
        ASSERT_EQ(size, 14u) << tag;
        EXPECT_EQ(Text(profile, offset, 4), "curv");
        // A count of one means that the single value is a gamma and not a table of points.
        EXPECT_EQ(Read32(profile, offset + 8), 1u);
        // The gamma has 8 bits after the point: 0x0233 is 563, and 563 / 256 is about 2.199.
        EXPECT_EQ(profile[offset + 12] * 256 + profile[offset + 13], 0x0233);
    }
}

TEST(ReadIccSummary, ReadsTheToolsOwnProfile) {
    IccSummary summary;
    std::string problem;
    ASSERT_TRUE(ReadIccSummary(MakeWideRgbProfile(), summary, problem)) << problem;
    // The header stores "RGB " with a space, and the summary gives it without.
    EXPECT_EQ(summary.colourSpace, "RGB");
    EXPECT_EQ(summary.profileClass, "mntr (display)");
    EXPECT_EQ(summary.description, kWideRgbProfileDescription);
}

/* A minimal version 4 profile whose only tag is an 'mluc' description. */
std::vector<uint8_t> MlucProfile(const std::u16string& text) {
    // Header, tag count and one table entry come to 144 bytes, so the description tag always
    // starts at 144. The damaged cases write to fixed places such as 144 + 20 and depend on this.
    std::vector<uint8_t> bytes(132 + 12, 0);
    Write32(bytes, 8, 0x04300000);
    for (int i = 0; i < 4; ++i) {
        bytes[12 + i] = static_cast<uint8_t>("scnr"[i]);
        bytes[16 + i] = static_cast<uint8_t>("GRAY"[i]);
        bytes[36 + i] = static_cast<uint8_t>("acsp"[i]);
        bytes[132 + i] = static_cast<uint8_t>("desc"[i]);
    }
    Write32(bytes, 128, 1);
    const size_t tag = bytes.size();
    // The tag has a 16-byte head, one 12-byte record and two bytes for each UTF-16 unit. For
    // u"text" that is 16 + 12 + 8 = 36, which makes the whole profile 180 bytes.
    const uint32_t tagSize = 16 + 12 + 2 * static_cast<uint32_t>(text.size());
    Write32(bytes, 136, static_cast<uint32_t>(tag));
    Write32(bytes, 140, tagSize);
    bytes.resize(tag + tagSize, 0);
    for (int i = 0; i < 4; ++i) bytes[tag + i] = static_cast<uint8_t>("mluc"[i]);
    // One record follows, and the next field gives the record's own size of 12 bytes.
    Write32(bytes, tag + 8, 1);
    Write32(bytes, tag + 12, 12);
    bytes[tag + 16] = 'e', bytes[tag + 17] = 'n', bytes[tag + 18] = 'U', bytes[tag + 19] = 'S';
    Write32(bytes, tag + 20, 2 * static_cast<uint32_t>(text.size()));
    // The text's offset counts from the start of the tag, not of the file: 16 + 12 = 28.
    Write32(bytes, tag + 24, 28);
    for (size_t i = 0; i < text.size(); ++i) {
        // UTF-16 in a profile is stored high byte first, whatever the host's order is.
        bytes[tag + 28 + 2 * i] = static_cast<uint8_t>(text[i] >> 8);
        bytes[tag + 29 + 2 * i] = static_cast<uint8_t>(text[i]);
    }
    // The size field is written last, when the vector has its final length.
    Write32(bytes, 0, static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// A version 2 description's bytes past ASCII are Latin-1 letters.
TEST(ReadIccSummary, ReadsAVersion2DescriptionAsUtf8) {
    std::vector<uint8_t> profile = MakeWideRgbProfile();
    const auto [offset, size] = FindTag(profile, "desc");
    // The text starts 12 bytes into the tag, after type, reserved bytes and length, so the tag has
    // to be longer than that for its first letter to be replaced.
    ASSERT_GT(size, 13u);
    profile[offset + 12] = 0xE9;
    IccSummary summary;
    std::string problem;
    ASSERT_TRUE(ReadIccSummary(profile, summary, problem)) << problem;
    // The single byte 0xE9 becomes the two bytes C3 A9 in UTF-8. The + 1 skips the letter that was
    // overwritten, and the rest must be unchanged.
    EXPECT_EQ(summary.description, std::string("\xC3\xA9") + (kWideRgbProfileDescription + 1));
}

TEST(ReadIccSummary, ReadsAVersion4DescriptionAsUtf8) {
    IccSummary summary;
    std::string problem;
    // The two last characters need two and three bytes in UTF-8, so both longer forms are tried
    // along with plain ASCII.
    ASSERT_TRUE(ReadIccSummary(MlucProfile(u"Grau \u00FC\u2603"), summary, problem)) << problem;
    EXPECT_EQ(summary.colourSpace, "GRAY");
    EXPECT_EQ(summary.profileClass, "scnr (input)");
    EXPECT_EQ(summary.description, "Grau \xC3\xBC\xE2\x98\x83");
}

// One change to an intact profile and what must come of it. When isProfile is true the last field
// is the description expected, which is empty if the damage made it unreadable; otherwise it is
// the problem text.
struct Damage {
    const char* name;
    void (*apply)(std::vector<uint8_t>&);
    bool isProfile;
    std::string problemOrDescription;
};

// GoogleTest finds this by argument type and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

class DamagedProfile : public testing::TestWithParam<Damage> {};

TEST_P(DamagedProfile, IsRefusedOrLosesOnlyItsDescription) {
    std::vector<uint8_t> bytes = MlucProfile(u"text");
    GetParam().apply(bytes);
    IccSummary summary;
    std::string problem;
    EXPECT_EQ(ReadIccSummary(bytes, summary, problem), GetParam().isProfile);
    EXPECT_EQ(GetParam().isProfile ? summary.description : problem, GetParam().problemOrDescription);
}

// The intact profile has 180 bytes. Five tags would need 132 + 60 = 192, which is too many. The
// very large values are chosen to wrap in 32 bits: 132 + 12 * 0xFFFFFFFF would come out as 120,
// and a size of 0xFFFFFFF0 at offset 144 would end at 128, both seemingly inside the file. Bytes
// 144 + 20 and 144 + 24 are the record's length and offset. Byte 144 + 29 is the low half of the
// first letter, so "text" reads as "?ext". Damage to the description alone must not refuse the
// profile.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedProfile,
    testing::Values(
        Damage{"Intact", [](std::vector<uint8_t>&) {}, true, "text"},
        Damage{"ShorterThanAHeader", [](std::vector<uint8_t>& b) { b.resize(131); }, false,
               "not an ICC profile (131 bytes, shorter than a header)"},
        Damage{"NoSignature", [](std::vector<uint8_t>& b) { b[36] = 'x'; }, false,
               "not an ICC profile (no 'acsp' signature)"},
        Damage{"SizePastTheFile", [](std::vector<uint8_t>& b) { Write32(b, 0, static_cast<uint32_t>(b.size() + 1)); },
               false, "not an ICC profile (its size field says 181 bytes, the file has 180)"},
        Damage{"TagTablePastTheSize", [](std::vector<uint8_t>& b) { Write32(b, 128, 5); }, false,
               "not an ICC profile (its tag table does not fit)"},
        Damage{"HugeTagCount", [](std::vector<uint8_t>& b) { Write32(b, 128, 0xFFFFFFFF); }, false,
               "not an ICC profile (its tag table does not fit)"},
        Damage{"DescriptionPastTheEnd", [](std::vector<uint8_t>& b) { Write32(b, 136, 0xFFFFFFF0); }, true, ""},
        Damage{"DescriptionTooLong", [](std::vector<uint8_t>& b) { Write32(b, 140, 0xFFFFFFF0); }, true, ""},
        Damage{"RecordTextPastTheTag", [](std::vector<uint8_t>& b) { Write32(b, 144 + 20, 0xFFFFFFF0); }, true, ""},
        Damage{"RecordOffsetPastTheTag", [](std::vector<uint8_t>& b) { Write32(b, 144 + 24, 0xFFFFFFF0); }, true, ""},
        Damage{"NoRecords", [](std::vector<uint8_t>& b) { Write32(b, 144 + 8, 0); }, true, ""},
        Damage{"ControlCharacters", [](std::vector<uint8_t>& b) { b[144 + 29] = '\n'; }, true, "?ext"},
        Damage{"UnprintableSignature", [](std::vector<uint8_t>& b) { b[16] = 1; }, true, "text"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ReadIccSummary, ShowsAnUnprintableSignatureInHexadecimal) {
    std::vector<uint8_t> bytes = MlucProfile(u"t");
    // This replaces the 'G' of "GRAY", leaving the bytes 01 52 41 59, which are shown as one
    // number because the first is not printable.
    bytes[16] = 1;
    IccSummary summary;
    std::string problem;
    ASSERT_TRUE(ReadIccSummary(bytes, summary, problem));
    EXPECT_EQ(summary.colourSpace, "0x01524159");
}

} // namespace
