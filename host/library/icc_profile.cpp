// SPDX-License-Identifier: MIT
/* Reading the summary of an ICC profile, and writing the tool's own profile. Every
   multi-byte field of a profile is big-endian. */
#include "host/library/icc_profile.h"

#include <stdio.h>
#include <string.h>

#include "host/core/text.h"
#include "host/library/wide_text.h"

namespace {

constexpr size_t kHeaderBytes = 128;
constexpr size_t kTagEntryBytes = 12; /* signature, offset, size */
constexpr size_t kSizeOffset = 0;
constexpr size_t kClassOffset = 12;
constexpr size_t kColourSpaceOffset = 16;
constexpr size_t kMagicOffset = 36;
constexpr size_t kIlluminantOffset = 68;

constexpr uint32_t kMagic = IccSignature("acsp");
constexpr uint32_t kDescriptionTag = IccSignature("desc");
constexpr uint32_t kTextDescriptionType = IccSignature("desc");
constexpr uint32_t kMultiLocalizedType = IccSignature("mluc");

uint32_t Read32(const std::vector<uint8_t>& bytes, size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
           bytes[at + 3];
}

uint16_t Read16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

/* A four-character code as text when it is printable ASCII, else as "0x" and eight
   hexadecimal digits. */
std::string SignatureText(uint32_t signature) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((signature >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(signature));
            return hex;
        }
        text.push_back(c);
    }
    return text;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

const char* ClassMeaning(uint32_t profileClass) {
    switch (profileClass) {
    case IccSignature("scnr"): return "input";
    case IccSignature("mntr"): return "display";
    case IccSignature("prtr"): return "output";
    case IccSignature("link"): return "device link";
    case IccSignature("spac"): return "colour space";
    case IccSignature("abst"): return "abstract";
    case IccSignature("nmcl"): return "named colour";
    default: return "unknown class";
    }
}

/* Control characters would garble the listing. */
std::string Printable(std::string text) {
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return text;
}

/* The text of a description tag of tagSize bytes at offset, which lie inside bytes;
   empty for another type or a text that does not fit the tag. */
std::string DescriptionText(const std::vector<uint8_t>& bytes, size_t offset, size_t tagSize) {
    if (tagSize < 12) return std::string();
    const uint32_t type = Read32(bytes, offset);
    if (type == kTextDescriptionType) {
        // Version 2: an ASCII count (with the NUL) and the ASCII text.
        const uint32_t count = Read32(bytes, offset + 8);
        if (count > tagSize - 12) return std::string();
        const char* text = reinterpret_cast<const char*>(bytes.data() + offset + 12);
        return Printable(std::string(text, strnlen(text, count)));
    }
    if (type == kMultiLocalizedType && tagSize >= 16) {
        // Version 4: records of language, country, byte length and offset from the
        // tag's start, of UTF-16BE text; the first record is shown.
        const uint32_t records = Read32(bytes, offset + 8);
        const uint32_t recordSize = Read32(bytes, offset + 12);
        if (records == 0 || recordSize < 12 || recordSize > tagSize - 16) return std::string();
        const uint32_t length = Read32(bytes, offset + 16 + 4);
        const uint32_t start = Read32(bytes, offset + 16 + 8);
        if (start > tagSize || length > tagSize - start) return std::string();
        WideString wide;
        for (uint32_t i = 0; i + 1 < length; i += 2) {
            const uint16_t unit = Read16(bytes, offset + start + i);
            if (unit == 0) break;
            wide.push_back(static_cast<WCHAR>(unit));
        }
        return Printable(WideToUtf8(wide.c_str()));
    }
    return std::string();
}

/* The profile under construction: bytes with big-endian fields. */
class ProfileWriter {
  public:
    void Put32(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
    }
    void Put16(uint32_t v) {
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
        bytes_.push_back(static_cast<uint8_t>(v));
    }
    void PutText(const char* text, size_t count) {
        const size_t length = strlen(text);
        for (size_t i = 0; i < count; ++i) bytes_.push_back(i < length ? static_cast<uint8_t>(text[i]) : 0);
    }
    void PutZeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }
    void Align4() {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    }
    void Set32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    size_t Size() const { return bytes_.size(); }
    std::vector<uint8_t>& Bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

/* An s15Fixed16Number: value x 65536, rounded. */
constexpr uint32_t Fixed(double value) { return static_cast<uint32_t>(static_cast<int32_t>(value * 65536.0 + 0.5)); }

struct Xyz {
    uint32_t x, y, z;
};

/* The D50 illuminant exactly as profiles encode it. */
constexpr Xyz kD50{0x0000F6D6, 0x00010000, 0x0000D32D};
/* Five decimals, so that the encoded primaries add up to the encoded D50 exactly. */
constexpr Xyz kRed{Fixed(0.60974), Fixed(0.31111), Fixed(0.01947)};
constexpr Xyz kGreen{Fixed(0.20528), Fixed(0.62567), Fixed(0.06087)};
constexpr Xyz kBlue{Fixed(0.14919), Fixed(0.06322), Fixed(0.74457)};

/* Gamma 2.2 as a u8Fixed8Number: 563 / 256 = 2.199. */
constexpr uint32_t kGamma22 = 0x0233;

const char kCopyright[] = "No copyright, use freely";

} // namespace

const char kWideRgbProfileFileName[] = "scanfx Wide RGB.icm";
const char kWideRgbProfileDescription[] = "scanfx Wide RGB (gamma 2.2)";

bool ReadIccSummary(const std::vector<uint8_t>& bytes, IccSummary& summary, std::string& problem) {
    if (bytes.size() < kHeaderBytes + 4) {
        problem = "not an ICC profile (" + std::to_string(bytes.size()) + " bytes, shorter than a header)";
        return false;
    }
    if (Read32(bytes, kMagicOffset) != kMagic) {
        problem = "not an ICC profile (no 'acsp' signature)";
        return false;
    }
    const uint32_t declared = Read32(bytes, kSizeOffset);
    if (declared < kHeaderBytes + 4 || declared > bytes.size()) {
        problem = "not an ICC profile (its size field says " + std::to_string(declared) + " bytes, the file has " +
                  std::to_string(bytes.size()) + ")";
        return false;
    }
    const uint32_t tagCount = Read32(bytes, kHeaderBytes);
    if (tagCount > (declared - kHeaderBytes - 4) / kTagEntryBytes) {
        problem = "not an ICC profile (its tag table does not fit)";
        return false;
    }
    IccSummary found;
    found.colourSpaceSignature = Read32(bytes, kColourSpaceOffset);
    found.colourSpace = Trimmed(SignatureText(found.colourSpaceSignature));
    found.classSignature = Read32(bytes, kClassOffset);
    found.profileClass = Trimmed(SignatureText(found.classSignature)) + " (" + ClassMeaning(found.classSignature) + ")";
    for (uint32_t i = 0; i < tagCount; ++i) {
        const size_t entry = kHeaderBytes + 4 + i * kTagEntryBytes;
        if (Read32(bytes, entry) != kDescriptionTag) continue;
        const uint32_t offset = Read32(bytes, entry + 4);
        const uint32_t size = Read32(bytes, entry + 8);
        if (offset <= declared && size <= declared - offset) found.description = DescriptionText(bytes, offset, size);
        break;
    }
    summary = found;
    return true;
}

std::vector<uint8_t> MakeWideRgbProfile() {
    ProfileWriter out;
    // The header; the size is filled in at the end.
    out.Put32(0);                                                        /* size */
    out.Put32(0);                                                        /* preferred colour engine: none */
    out.Put32(0x02100000);                                               /* version 2.1 */
    out.PutText("mntr", 4);                                              /* class */
    out.PutText("RGB ", 4);                                              /* data colour space */
    out.PutText("XYZ ", 4);                                              /* connection space */
    for (uint32_t field : {2026u, 1u, 1u, 0u, 0u, 0u}) out.Put16(field); /* a fixed date keeps the bytes stable */
    out.PutText("acsp", 4);
    out.PutZeros(kIlluminantOffset - (kMagicOffset + 4)); /* platform, flags, maker, model, attributes, intent 0 */
    out.Put32(kD50.x);
    out.Put32(kD50.y);
    out.Put32(kD50.z);
    out.PutZeros(kHeaderBytes - out.Size()); /* creator, identifier, reserved */

    enum class Kind { kDescription, kXyz, kCurve, kText };
    struct Tag {
        const char* signature;
        Kind kind;
        Xyz xyz;
    };
    const Tag tags[] = {
        {"desc", Kind::kDescription, {}}, {"wtpt", Kind::kXyz, kD50},  {"rXYZ", Kind::kXyz, kRed},
        {"gXYZ", Kind::kXyz, kGreen},     {"bXYZ", Kind::kXyz, kBlue}, {"rTRC", Kind::kCurve, {}},
        {"gTRC", Kind::kCurve, {}},       {"bTRC", Kind::kCurve, {}},  {"cprt", Kind::kText, {}},
    };
    constexpr uint32_t kTagCount = sizeof(tags) / sizeof(tags[0]);
    out.Put32(kTagCount);
    const size_t table = out.Size();
    out.PutZeros(kTagCount * kTagEntryBytes);

    for (uint32_t i = 0; i < kTagCount; ++i) {
        out.Align4();
        const size_t start = out.Size();
        const Tag& tag = tags[i];
        switch (tag.kind) {
        case Kind::kDescription: {
            // textDescriptionType: the ASCII text with its NUL, then empty Unicode and
            // ScriptCode parts (the latter a fixed 67-byte field).
            const size_t count = strlen(kWideRgbProfileDescription) + 1;
            out.PutText("desc", 4);
            out.Put32(0);
            out.Put32(static_cast<uint32_t>(count));
            out.PutText(kWideRgbProfileDescription, count);
            out.Put32(0); /* Unicode language */
            out.Put32(0); /* Unicode count */
            out.Put16(0); /* ScriptCode code */
            out.PutZeros(1 + 67);
            break;
        }
        case Kind::kXyz:
            out.PutText("XYZ ", 4);
            out.Put32(0);
            out.Put32(tag.xyz.x);
            out.Put32(tag.xyz.y);
            out.Put32(tag.xyz.z);
            break;
        case Kind::kCurve:
            out.PutText("curv", 4);
            out.Put32(0);
            out.Put32(1); /* one entry: a pure gamma */
            out.Put16(kGamma22);
            break;
        case Kind::kText:
            out.PutText("text", 4);
            out.Put32(0);
            out.PutText(kCopyright, sizeof kCopyright);
            break;
        }
        const size_t entry = table + i * kTagEntryBytes;
        memcpy(out.Bytes().data() + entry, tag.signature, 4);
        out.Set32(entry + 4, static_cast<uint32_t>(start));
        out.Set32(entry + 8, static_cast<uint32_t>(out.Size() - start));
    }
    out.Align4();
    out.Set32(kSizeOffset, static_cast<uint32_t>(out.Size()));
    return std::move(out.Bytes());
}
