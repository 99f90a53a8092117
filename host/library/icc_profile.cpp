// SPDX-License-Identifier: MIT
/* Reading the summary of an ICC profile, and writing the tool's own profile, through
   Little CMS. The header's fields that the tool checks itself are big-endian. */
#include "host/library/icc_profile.h"

#include <stdio.h>
#include <wchar.h>

#include <memory>
#include <new>

#include <lcms2.h>

#include "host/library/wide_text.h"

namespace {

constexpr size_t kHeaderBytes = 128;
constexpr size_t kTagEntryBytes = 12; /* signature, offset, size */
constexpr size_t kSizeOffset = 0;
constexpr size_t kMagicOffset = 36;

constexpr uint32_t kMagic = IccSignature("acsp");

uint32_t Read32(const std::vector<uint8_t>& bytes, size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
           bytes[at + 3];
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

/* A Little CMS context of one call, whose errors go nowhere (they become the
   caller's problem). Throws std::bad_alloc when there is no memory for it. */
class LcmsContext {
  public:
    LcmsContext() : context_(cmsCreateContext(nullptr, nullptr)) {
        if (context_ == nullptr) throw std::bad_alloc();
        cmsSetLogErrorHandlerTHR(context_, [](cmsContext, cmsUInt32Number, const char*) {});
    }
    ~LcmsContext() { cmsDeleteContext(context_); }
    LcmsContext(const LcmsContext&) = delete;
    LcmsContext& operator=(const LcmsContext&) = delete;
    cmsContext Get() const { return context_; }

  private:
    cmsContext context_;
};

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct CurveFreer {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
struct TextFreer {
    void operator()(cmsMLU* text) const { cmsMLUfree(text); }
};

/* The profile's description as Little CMS finds it ('desc' of either version, the
   first of its languages), in UTF-8; empty when it has none it can read. Little CMS
   gives each UTF-16 unit of a v4 text, and each byte of a v2 one, as a wchar_t. */
std::string Description(cmsHPROFILE profile) {
    const cmsUInt32Number bytes =
        cmsGetProfileInfo(profile, cmsInfoDescription, cmsNoLanguage, cmsNoCountry, nullptr, 0);
    if (bytes == 0) return std::string();
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, 0);
    cmsGetProfileInfo(profile, cmsInfoDescription, cmsNoLanguage, cmsNoCountry, text.data(), bytes);
    WideString wide;
    for (const wchar_t unit : text) {
        if (unit == 0) break;
        // A v2 text's bytes past ASCII come as negative chars: each is a Latin-1 letter.
        wide.push_back(static_cast<WCHAR>(unit < 0 ? unit & 0xFF : unit & 0xFFFF));
    }
    return Printable(WideToUtf8(wide.c_str()));
}

/* A point of the CIE xyY space from its XYZ coordinates. */
cmsCIExyY Chromaticity(const cmsCIEXYZ& xyz) {
    cmsCIExyY xyY;
    cmsXYZ2xyY(&xyY, &xyz);
    return xyY;
}

/* text as a description or copyright tag's text, of no language. */
std::unique_ptr<cmsMLU, TextFreer> TagText(cmsContext context, const char* text) {
    std::unique_ptr<cmsMLU, TextFreer> mlu(cmsMLUalloc(context, 1));
    if (!mlu || !cmsMLUsetASCII(mlu.get(), cmsNoLanguage, cmsNoCountry, text)) throw std::bad_alloc();
    return mlu;
}

/* D50-adapted primaries of the wide-gamut RGB, to five decimals, which add up to the
   D50 white. */
const cmsCIEXYZ kRed{0.60974, 0.31111, 0.01947};
const cmsCIEXYZ kGreen{0.20528, 0.62567, 0.06087};
const cmsCIEXYZ kBlue{0.14919, 0.06322, 0.74457};
constexpr double kGamma = 2.2;

const char kCopyright[] = "No copyright, use freely";

/* The profile's creation date, fixed so that its bytes are the same every time: the
   header's dateTimeNumber (year, month, day, hours, minutes, seconds). */
constexpr size_t kDateOffset = 24;
constexpr uint16_t kCreated[6] = {2026, 1, 1, 0, 0, 0};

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
    const LcmsContext context;
    const Profile profile(cmsOpenProfileFromMemTHR(context.Get(), bytes.data(), declared));
    if (!profile) {
        problem = "not an ICC profile (Little CMS cannot read its header and tag table)";
        return false;
    }
    IccSummary found;
    found.colourSpaceSignature = cmsGetColorSpace(profile.get());
    found.colourSpace = Trimmed(SignatureText(found.colourSpaceSignature));
    found.classSignature = cmsGetDeviceClass(profile.get());
    found.profileClass = Trimmed(SignatureText(found.classSignature)) + " (" + ClassMeaning(found.classSignature) + ")";
    found.description = Description(profile.get());
    summary = found;
    return true;
}

std::vector<uint8_t> MakeWideRgbProfile() {
    const LcmsContext context;
    cmsCIExyY white = Chromaticity(*cmsD50_XYZ());
    cmsCIExyYTRIPLE primaries{Chromaticity(kRed), Chromaticity(kGreen), Chromaticity(kBlue)};
    const std::unique_ptr<cmsToneCurve, CurveFreer> gamma(cmsBuildGamma(context.Get(), kGamma));
    if (!gamma) throw std::bad_alloc();
    cmsToneCurve* curves[3] = {gamma.get(), gamma.get(), gamma.get()};
    const Profile profile(cmsCreateRGBProfileTHR(context.Get(), &white, &primaries, curves));
    if (!profile) throw std::bad_alloc();
    cmsSetProfileVersion(profile.get(), 2.1);
    // Little CMS derives the colorants from the chromaticities and rounds each on its
    // own, which leaves their sum a unit off the D50 white; they are written as the
    // profile defines them, whose sum is the white exactly, so that white stays white.
    if (!cmsWriteTag(profile.get(), cmsSigRedColorantTag, &kRed) ||
        !cmsWriteTag(profile.get(), cmsSigGreenColorantTag, &kGreen) ||
        !cmsWriteTag(profile.get(), cmsSigBlueColorantTag, &kBlue) ||
        !cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag,
                     TagText(context.Get(), kWideRgbProfileDescription).get()) ||
        !cmsWriteTag(profile.get(), cmsSigCopyrightTag, TagText(context.Get(), kCopyright).get())) {
        throw std::bad_alloc();
    }
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size)) throw std::bad_alloc();
    std::vector<uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size) || size != bytes.size()) throw std::bad_alloc();
    for (size_t i = 0; i < 6; ++i) {
        bytes[kDateOffset + 2 * i] = static_cast<uint8_t>(kCreated[i] >> 8);
        bytes[kDateOffset + 2 * i + 1] = static_cast<uint8_t>(kCreated[i]);
    }
    return bytes;
}
