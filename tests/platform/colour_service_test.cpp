// SPDX-License-Identifier: MIT
/* Profiles and transforms of the colour service over Little CMS 2, compared with
   Little CMS called directly on the same files. */
#include <gtest/gtest.h>
#include <lcms2.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "colour_directory.h"
#include "platform/colour_service.h"
#include "scanfx/colour_setup.h"

namespace {

/* A case prints as its name in failure messages. */
template <typename Case> auto operator<<(std::ostream& out, const Case& c) -> decltype(c.name, out) {
    // The trailing return type names c.name, so this overload drops out for types without such a
    // member. The comma expression has the type of out, a stream reference.
    return out << c.name;
}

using Rgb = std::array<WORD, 3>;

// Black, white, the three full primaries, a middle grey and two uneven mixtures: eight colours for
// the quick comparisons.
const Rgb kColours[] = {
    {0, 0, 0},     {65535, 65535, 65535}, {65535, 0, 0},         {0, 65535, 0},
    {0, 0, 65535}, {1234, 40000, 54321},  {32768, 32768, 32768}, {300, 65000, 20000},
};

constexpr const char16_t* kSrgb = u"sRGB Color Space Profile.icm";
// The counterpart in direct Little CMS calls is INTENT_RELATIVE_COLORIMETRIC with
// cmsFLAGS_HIGHRESPRECALC.
constexpr DWORD kLibraryFlags = BEST_MODE | USE_RELATIVE_COLORIMETRIC;

/* The source record as the library fills it. */
std::unique_ptr<LOGCOLORSPACEW> SourceRecord(const std::u16string& path) {
    auto record = std::make_unique<LOGCOLORSPACEW>();
    *record = {};
    record->lcsSignature = LCS_SIGNATURE;
    record->lcsVersion = 0x400;
    // The service refuses a record whose stated size is even one byte short, as the RecordTooSmall
    // case shows.
    record->lcsSize = sizeof(LOGCOLORSPACEW);
    record->lcsIntent = LCS_GM_GRAPHICS;
    // copy writes no terminator. The record was zeroed and at most MAX_PATH - 1 characters are
    // copied, so a zero remains after the name.
    path.copy(record->lcsFilename, MAX_PATH - 1);
    return record;
}

/* kColours and more: every mix of the samples on and beside the ends, the middle and
   the steps of 8-bit samples, and random colours. */
std::vector<Rgb> ManyColours() {
    // The steps of 8-bit samples are multiples of 257: 257 itself, 254 * 257 = 65278 and 255 * 257
    // = 65535. The 15 marks give 15 * 15 * 15 = 3375 mixes, so with kColours and the random ones
    // the list has 8 + 3375 + 30000 = 33383 colours.
    const WORD marks[] = {0, 1, 2, 255, 256, 257, 4095, 4096, 32767, 32768, 32769, 65278, 65279, 65534, 65535};
    std::vector<Rgb> colours(std::begin(kColours), std::end(kColours));
    for (WORD red : marks)
        for (WORD green : marks)
            for (WORD blue : marks) colours.push_back({red, green, blue});
    // A fixed seed gives the same colours in each run, so a reported colour can be found again.
    // Braces evaluate their elements from left to right, which fixes which number becomes red,
    // green and blue.
    std::mt19937 random(11);
    for (int i = 0; i < 30000; ++i)
        colours.push_back({static_cast<WORD>(random()), static_cast<WORD>(random()), static_cast<WORD>(random())});
    return colours;
}

/* Colours through a transform, one colour per call as the library converts. */
std::vector<Rgb> ThroughService(HTRANSFORM transform, const std::vector<Rgb>& colours) {
    std::vector<Rgb> converted;
    for (const Rgb& colour : colours) {
        COLOR input = {};
        input.rgb = {colour[0], colour[1], colour[2]};
        COLOR output = {};
        // A refused call is recorded as a failure but the loop goes on, so the result still has
        // one entry per input colour and can be compared by index.
        EXPECT_TRUE(TranslateColors(transform, &input, 1, COLOR_RGB, &output, COLOR_RGB));
        converted.push_back({output.rgb.red, output.rgb.green, output.rgb.blue});
    }
    return converted;
}

// The short form for the eight kColours, matching the overload of Direct that takes no colours.
std::vector<Rgb> ThroughService(HTRANSFORM transform) {
    return ThroughService(transform, std::vector<Rgb>(std::begin(kColours), std::end(kColours)));
}

/* Colours through Little CMS called directly on two profile files, all in one call. */
std::vector<Rgb> ThroughLcms(const std::filesystem::path& source, const std::filesystem::path& destination,
                             cmsUInt32Number intent, cmsUInt32Number flags, const std::vector<Rgb>& colours) {
    cmsHPROFILE from = cmsOpenProfileFromFile(source.c_str(), "r");
    cmsHPROFILE to = cmsOpenProfileFromFile(destination.c_str(), "r");
    cmsHTRANSFORM transform = nullptr;
    // If either file does not open, the transform stays null. Both kinds of failure then pass
    // through the closing of whatever did open and reach the one report below.
    if (from != nullptr && to != nullptr)
        transform = cmsCreateTransform(from, TYPE_RGB_16, to, TYPE_RGB_16, intent, flags);
    if (from != nullptr) cmsCloseProfile(from);
    if (to != nullptr) cmsCloseProfile(to);
    if (transform == nullptr) {
        ADD_FAILURE() << source << " to " << destination << ": Little CMS makes no transform";
        // An empty result also differs from the service's list of colours, so the caller's
        // comparison fails as well.
        return {};
    }
    std::vector<Rgb> converted(colours.size());
    // An Rgb is three adjacent 16-bit samples, so the vector's memory is already laid out as
    // TYPE_RGB_16 describes.
    cmsDoTransform(transform, colours.data(), converted.data(), static_cast<cmsUInt32Number>(converted.size()));
    cmsDeleteTransform(transform);
    return converted;
}

// Makes the same conversion in two ways for comparison: Create asks the service through Windows
// paths, and Direct gives Little CMS the files of the same names in the temporary directory.
class CreateColorTransform : public ColourDirectoryTest {
  protected:
    /* A transform made as the library makes one; null when the service refuses. */
    HTRANSFORM Create(std::u16string_view source, std::u16string_view destination, DWORD flags) {
        HPROFILE profile = Open(destination);
        EXPECT_NE(profile, nullptr) << "destination does not open";
        // The source record is a temporary that lives only until this call returns, so the
        // transform cannot go on using it.
        HTRANSFORM transform =
            CreateColorTransformW(SourceRecord(WindowsPathOf(source)).get(), profile, nullptr, flags);
        // Closed before the caller uses the transform, and closed as well when the service has
        // refused to make one.
        CloseColorProfile(profile);
        return transform;
    }
    // Building a path from the UTF-16 name converts it to the file system's narrow form, so names
    // outside ASCII reach Little CMS too.
    std::vector<Rgb> Direct(std::u16string_view source, std::u16string_view destination, cmsUInt32Number intent,
                            cmsUInt32Number flags, const std::vector<Rgb>& colours) {
        return ThroughLcms(directory / std::filesystem::path(source), directory / std::filesystem::path(destination),
                           intent, flags, colours);
    }
    std::vector<Rgb> Direct(std::u16string_view source, std::u16string_view destination, cmsUInt32Number intent,
                            cmsUInt32Number flags) {
        return Direct(source, destination, intent, flags, std::vector<Rgb>(std::begin(kColours), std::end(kColours)));
    }
};

// The flags are what the service is given; intent and lcmsFlags must express the same request for
// the direct call, or the test compares two different conversions.
struct TransformCase {
    const char* name;
    const char16_t* source;
    const char16_t* destination;
    DWORD flags;
    cmsUInt32Number intent; /* what Little CMS is asked for directly */
    cmsUInt32Number lcmsFlags;
};

class TransformsLikeLcms : public CreateColorTransform, public ::testing::WithParamInterface<TransformCase> {};

TEST_P(TransformsLikeLcms, GiveWhatLcmsGivesForTheSameIntentAndPrecalculation) {
    const TransformCase& c = GetParam();
    HTRANSFORM transform = Create(c.source, c.destination, c.flags);
    ASSERT_NE(transform, nullptr);
    // The comparison is exact: a difference of one step in one 16-bit sample fails it.
    EXPECT_EQ(ThroughService(transform), Direct(c.source, c.destination, c.intent, c.lcmsFlags));
    EXPECT_TRUE(DeleteColorTransform(transform));
}

// The first four rows take one source through the four combinations of the two flags; the others
// vary the profiles. kEveryColourCases picks rows 0 to 5 by index, so a row inserted among them
// changes that table too.
const TransformCase kTransformCases[] = {
    {"AsTheLibraryAsks", u"Two Intents.icc", kSrgb, kLibraryFlags, INTENT_RELATIVE_COLORIMETRIC,
     cmsFLAGS_HIGHRESPRECALC},
    {"BestPerceptual", u"Two Intents.icc", kSrgb, BEST_MODE, INTENT_PERCEPTUAL, cmsFLAGS_HIGHRESPRECALC},
    {"Relative", u"Two Intents.icc", kSrgb, USE_RELATIVE_COLORIMETRIC, INTENT_RELATIVE_COLORIMETRIC, 0},
    {"Perceptual", u"Two Intents.icc", kSrgb, 0, INTENT_PERCEPTUAL, 0},
    {"WideGamutToSrgb", u"Wide Gamut.icc", kSrgb, kLibraryFlags, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC},
    {"SrgbToWideGamut", kSrgb, u"Wide Gamut.icc", kLibraryFlags, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC},
    {"NonAsciiNames", u"Prüfdruck Δ.icc", u"Farbe 📷.icc", kLibraryFlags, INTENT_RELATIVE_COLORIMETRIC,
     cmsFLAGS_HIGHRESPRECALC},
};
INSTANTIATE_TEST_SUITE_P(, TransformsLikeLcms, ::testing::ValuesIn(kTransformCases), CaseName());

/* The service goes through a transform's pipeline itself rather than through
   cmsDoTransform, except for a transform that lcms2 makes without optimising (it does
   so for a source whose tone curves are near linear, here the profile of gamma 1):
   either way every colour comes out as Little CMS gives it. */
class TransformsEveryColourLikeLcms : public CreateColorTransform,
                                      public ::testing::WithParamInterface<TransformCase> {};

TEST_P(TransformsEveryColourLikeLcms, OneColourPerCallOrAllAtOnce) {
    const TransformCase& c = GetParam();
    // Linear.icc is not one of kProfileFiles. It is made only for the cases that name it, before
    // Create looks for it, and goes away with the directory.
    if (std::u16string_view(c.source) == u"Linear.icc" || std::u16string_view(c.destination) == u"Linear.icc") {
        cmsCIExyY white;
        cmsWhitePointFromTemp(&white, 6504);
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
        // All three channels point to the same curve, so the single free below releases it. The
        // profile keeps its own copy.
        cmsToneCurve* curves[3] = {linear, linear, linear};
        cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(linear);
        ASSERT_NE(profile, nullptr);
        ASSERT_TRUE(cmsSaveProfileToFile(profile, FileOf("Linear.icc").c_str()));
        cmsCloseProfile(profile);
    }
    HTRANSFORM transform = Create(c.source, c.destination, c.flags);
    ASSERT_NE(transform, nullptr);
    const std::vector<Rgb> colours = ManyColours();
    const std::vector<Rgb> expected = Direct(c.source, c.destination, c.intent, c.lcmsFlags, colours);
    const std::vector<Rgb> converted = ThroughService(transform, colours);
    // The loop below indexes both lists by the same i, so it must not run when the direct
    // conversion failed and returned nothing.
    ASSERT_EQ(converted.size(), expected.size());
    size_t differing = 0;
    for (size_t i = 0; i < colours.size(); ++i) {
        if (converted[i] == expected[i]) continue;
        // Only the first three differences are described, so a transform that is wrong throughout
        // does not fill the log with 33383 messages; the check after the loop gives the total.
        if (++differing <= 3)
            ADD_FAILURE() << "colour " << colours[i][0] << " " << colours[i][1] << " " << colours[i][2] << " gives "
                          << converted[i][0] << " " << converted[i][1] << " " << converted[i][2] << ", not "
                          << expected[i][0] << " " << expected[i][1] << " " << expected[i][2];
    }
    EXPECT_EQ(differing, 0u) << "of " << colours.size() << " colours";

    // The second way in: the whole list in one call, converted in place. It must match the same
    // expected values, so a result may not depend on how the colours are grouped into calls.
    std::vector<COLOR> array(colours.size());
    for (size_t i = 0; i < colours.size(); ++i) array[i].rgb = {colours[i][0], colours[i][1], colours[i][2]};
    ASSERT_TRUE(
        TranslateColors(transform, array.data(), static_cast<DWORD>(array.size()), COLOR_RGB, array.data(), COLOR_RGB));
    // ASSERT_EQ stops at the first wrong colour. The extra parentheses keep the commas inside the
    // braces from splitting the macro's arguments.
    for (size_t i = 0; i < colours.size(); ++i)
        ASSERT_EQ((Rgb{array[i].rgb.red, array[i].rgb.green, array[i].rgb.blue}), expected[i]) << "colour " << i;
    EXPECT_TRUE(DeleteColorTransform(transform));
}

// Rows 0 to 5 of kTransformCases, leaving out the one with non-ASCII names, and three pairs that
// are tried only here: gamma 1 as source, gamma 1 as destination, and one profile converted to
// itself.
const TransformCase kEveryColourCases[] = {
    kTransformCases[0],
    kTransformCases[1],
    kTransformCases[2],
    kTransformCases[3],
    kTransformCases[4],
    kTransformCases[5],
    {"LinearToSrgb", u"Linear.icc", kSrgb, kLibraryFlags, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC},
    {"SrgbToLinear", kSrgb, u"Linear.icc", kLibraryFlags, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC},
    {"SrgbToSrgb", kSrgb, kSrgb, kLibraryFlags, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC},
};
INSTANTIATE_TEST_SUITE_P(, TransformsEveryColourLikeLcms, ::testing::ValuesIn(kEveryColourCases), CaseName());

/* Without this the comparisons above could not tell a wrong intent or precalculation
   from the right one. */
TEST_F(CreateColorTransform, FixturesTellTheIntentsAndPrecalculationsApart) {
    // The reference for both checks below. Each changes one thing, first the intent and then the
    // precalculation, so each is shown to alter the result by itself.
    const auto best = Direct(u"Two Intents.icc", kSrgb, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC);
    EXPECT_NE(best, Direct(u"Two Intents.icc", kSrgb, INTENT_PERCEPTUAL, cmsFLAGS_HIGHRESPRECALC));
    EXPECT_NE(best, Direct(u"Two Intents.icc", kSrgb, INTENT_RELATIVE_COLORIMETRIC, 0));
}

TEST_F(CreateColorTransform, OutlivesItsProfileItsRecordAndTheFiles) {
    // Computed first, since the direct conversion reads the files that are removed further down.
    const auto expected = Direct(u"Wide Gamut.icc", kSrgb, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC);
    HPROFILE destination = Open(kSrgb);
    ASSERT_NE(destination, nullptr);
    auto record = SourceRecord(WindowsPathOf(u"Wide Gamut.icc"));
    HTRANSFORM transform = CreateColorTransformW(record.get(), destination, nullptr, kLibraryFlags);
    ASSERT_NE(transform, nullptr);
    // From here on everything the transform was made from goes away in turn: the record, the
    // destination handle and both files. The conversion after that can rely only on what the
    // transform holds itself.
    record.reset();
    EXPECT_TRUE(CloseColorProfile(destination));
    std::filesystem::remove(FileOf("Wide Gamut.icc"));
    std::filesystem::remove(FileOf("sRGB Color Space Profile.icm"));

    EXPECT_EQ(ThroughService(transform), expected);
    EXPECT_TRUE(DeleteColorTransform(transform));
}

// The defaults describe a request that the service grants in other tests, Wide Gamut.icc to sRGB
// with the library's flags. A row changes one part of it, so a refusal can be put down to that
// part.
struct RefusedTransformCase {
    const char* name;
    const char16_t* source = u"Wide Gamut.icc";
    const char16_t* destination = kSrgb;
    DWORD flags = kLibraryFlags;
    void (*spoil)(LOGCOLORSPACEW&) = nullptr;
    bool withTarget = false;
};

class RefusedTransforms : public CreateColorTransform, public ::testing::WithParamInterface<RefusedTransformCase> {};

TEST_P(RefusedTransforms, AreNull) {
    const RefusedTransformCase& c = GetParam();
    HPROFILE destination = Open(c.destination);
    // A destination has to open even in the refused cases, so that the refusal comes from making
    // the transform. This is why the table has missing and broken files only as sources.
    ASSERT_NE(destination, nullptr);
    auto record = SourceRecord(WindowsPathOf(c.source));
    // Applied after the record is filled in, so it overwrites a good value and leaves the others
    // as they were.
    if (c.spoil != nullptr) c.spoil(*record);
    // The target is the destination handle itself, a valid open profile: it is refused for being
    // given at all, not for being a bad handle.
    EXPECT_EQ(CreateColorTransformW(record.get(), destination, c.withTarget ? destination : nullptr, c.flags), nullptr);
    // A refusal leaves the destination open and owned by the caller, who can still close it.
    EXPECT_TRUE(CloseColorProfile(destination));
}

// The rows cover the record's fields, the arguments and the files. UnterminatedFileName fills the
// whole array with letters, so no zero ends the name. Grey.icc, Bad Tag.icc and No Curves.icc do
// open as profiles and are refused only when a transform is asked for.
const RefusedTransformCase kRefusedTransforms[] = {
    {.name = "BadSignature", .spoil = [](LOGCOLORSPACEW& r) { r.lcsSignature = 0x434F5350; }},
    {.name = "RecordTooSmall", .spoil = [](LOGCOLORSPACEW& r) { r.lcsSize = sizeof(LOGCOLORSPACEW) - 1; }},
    {.name = "EmptyFileName", .spoil = [](LOGCOLORSPACEW& r) { r.lcsFilename[0] = 0; }},
    {.name = "UnterminatedFileName",
     .spoil = [](LOGCOLORSPACEW& r) { std::fill(std::begin(r.lcsFilename), std::end(r.lcsFilename), u'a'); }},
    {.name = "TargetProfile", .withTarget = true},
    {.name = "UnknownFlag", .flags = kLibraryFlags | 0x100000},
    {.name = "MissingSource", .source = u"Missing.icc"},
    {.name = "SourceNotAProfile", .source = u"Broken.icc"},
    {.name = "SourceWithAnUnreadableTag", .source = u"Bad Tag.icc"},
    {.name = "GreySource", .source = u"Grey.icc"},
    {.name = "GreyDestination", .destination = u"Grey.icc"},
    {.name = "DestinationWithoutCurves", .destination = u"No Curves.icc"},
};
INSTANTIATE_TEST_SUITE_P(, RefusedTransforms, ::testing::ValuesIn(kRefusedTransforms), CaseName());

/* Transforms made while the service keeps them, the limit set back to none after. */
class KeptTransforms : public CreateColorTransform {
  protected:
    void SetUp() override {
        CreateColorTransform::SetUp();
        // The limit is a 64-bit number, here 64 * 2^20 = 67,108,864.
        ScanfxSetColourTransformCacheLimit(uint64_t{64} << 20);
    }
    void TearDown() override {
        // The limit belongs to the service and not to this fixture, so without this it would stay
        // in force for the tests that run afterwards in the same process.
        ScanfxSetColourTransformCacheLimit(0);
        CreateColorTransform::TearDown();
    }
};

/* Twice through every case, the second time from kept transforms: a transform kept
   for one intent, precalculation or pair of profiles is never given for another. */
TEST_F(KeptTransforms, GiveWhatLcmsGivesForEachIntentPrecalculationAndPair) {
    for (int round = 0; round < 2; ++round) {
        for (const TransformCase& c : kTransformCases) {
            HTRANSFORM transform = Create(c.source, c.destination, c.flags);
            ASSERT_NE(transform, nullptr) << c.name;
            EXPECT_EQ(ThroughService(transform), Direct(c.source, c.destination, c.intent, c.lcmsFlags)) << c.name;
            // The handle is deleted before the next round, so whatever the second round reuses has
            // outlived the handle it was first made for.
            EXPECT_TRUE(DeleteColorTransform(transform));
        }
    }
}

/* Kept by the profiles' bytes, not their names: a file rewritten under its name gives
   the new profile's transform; a refused one is refused again. */
TEST_F(KeptTransforms, FollowTheProfilesBytes) {
    // Kept open until the end of the test, so that two transforms made from the same file name
    // exist side by side.
    HTRANSFORM before = Create(u"Wide Gamut.icc", kSrgb, kLibraryFlags);
    ASSERT_NE(before, nullptr);
    // Without overwrite_existing, copy_file reports an error when the target exists, as it does
    // here.
    std::filesystem::copy_file(FileOf("Two Intents.icc"), FileOf("Wide Gamut.icc"),
                               std::filesystem::copy_options::overwrite_existing);
    HTRANSFORM after = Create(u"Wide Gamut.icc", kSrgb, kLibraryFlags);
    ASSERT_NE(after, nullptr);
    // The expected values come from Two Intents.icc, whose bytes now lie under the other name. A
    // lookup by name would give the old Wide Gamut result.
    EXPECT_EQ(ThroughService(after),
              Direct(u"Two Intents.icc", kSrgb, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC));
    // The older handle goes on converting with the bytes it was made from. The inequality also
    // shows that the two profiles can be told apart by these colours.
    EXPECT_NE(ThroughService(after), ThroughService(before));
    EXPECT_TRUE(DeleteColorTransform(before));
    EXPECT_TRUE(DeleteColorTransform(after));
    // The second round shows that an earlier refusal is not remembered as a transform. Nothing has
    // to be deleted, since both results are null.
    for (int round = 0; round < 2; ++round) EXPECT_EQ(Create(u"Grey.icc", kSrgb, kLibraryFlags), nullptr);
}

/* Many threads asking for one transform at once each get one that converts as Little
   CMS does, and a transform outlives the cache's limit falling to nothing, or to less
   than one transform. */
TEST_F(KeptTransforms, SharedAcrossThreadsAndOutliveTheLimit) {
    const std::vector<Rgb> colours = ManyColours();
    const auto expected =
        Direct(u"Wide Gamut.icc", kSrgb, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC, colours);
    HPROFILE destination = Open(kSrgb);
    ASSERT_NE(destination, nullptr);
    // One record and one destination handle serve all the threads, so the service is asked for the
    // same transform from the same inputs at the same time.
    const auto record = SourceRecord(WindowsPathOf(u"Wide Gamut.icc"));
    constexpr int kThreads = 8;
    // Both vectors get their full size before any thread starts, and each thread writes only to
    // its own index, so no lock is needed and no element moves.
    std::vector<HTRANSFORM> transforms(kThreads);
    std::vector<std::vector<Rgb>> converted(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and stays alive until the join.
        threads.emplace_back([&, i] {
            transforms[i] = CreateColorTransformW(record.get(), destination, nullptr, kLibraryFlags);
            // A null transform is only passed over here; the loop after the join reports it with
            // the thread's number.
            if (transforms[i] != nullptr) converted[i] = ThroughService(transforms[i], colours);
        });
    }
    for (std::thread& thread : threads) thread.join();
    // The profile is closed only after the join, since until then a thread may still be making its
    // transform from it.
    EXPECT_TRUE(CloseColorProfile(destination));
    // A limit of 1 is too small for a transform, but it is not yet the 0 that turns keeping off.
    ScanfxSetColourTransformCacheLimit(1);
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_NE(transforms[i], nullptr) << "thread " << i;
        EXPECT_TRUE(converted[i] == expected) << "thread " << i;
    }
    // Made while the limit is too small to keep it, and then used after the limit has dropped to
    // 0: the handle alone has to keep the transform alive.
    HTRANSFORM alone = Create(u"Wide Gamut.icc", kSrgb, kLibraryFlags);
    ASSERT_NE(alone, nullptr);
    ScanfxSetColourTransformCacheLimit(0);
    EXPECT_EQ(ThroughService(alone, colours), expected);
    EXPECT_TRUE(DeleteColorTransform(alone));
    // These eight were made under the large limit and have lived through both reductions. Each
    // thread received a handle of its own to delete, so all eight deletions must succeed.
    for (HTRANSFORM transform : transforms) {
        EXPECT_EQ(ThroughService(transform, colours), expected);
        EXPECT_TRUE(DeleteColorTransform(transform));
    }
}

struct OpenCase {
    const char* name;
    const char16_t* file;
    bool opens;
};

class OpenColorProfile : public ColourDirectoryTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenColorProfile, OpensTheFilesLcmsParses) {
    HPROFILE profile = Open(GetParam().file);
    // Compares both ways, so a file that opens when it should not fails the test just as one that
    // does not open.
    EXPECT_EQ(profile != nullptr, GetParam().opens);
    if (profile != nullptr) {
        EXPECT_TRUE(CloseColorProfile(profile));
    }
}

// Opening asks only that the file can be parsed as a profile. Grey.icc, No Curves.icc and Bad
// Tag.icc therefore open, although a transform from or to them is refused. Folder.icc exists but
// is a directory.
const OpenCase kOpenCases[] = {
    {"Srgb", kSrgb, true},
    {"NonAscii", u"Prüfdruck Δ.icc", true},
    {"OutsideTheBasicPlane", u"Farbe 📷.icc", true},
    {"Grey", u"Grey.icc", true},
    {"WithoutCurves", u"No Curves.icc", true},
    {"WithAnUnreadableTag", u"Bad Tag.icc", true},
    {"NotAProfile", u"Broken.icc", false},
    {"Missing", u"Missing.icc", false},
    {"Folder", u"Folder.icc", false},
};
INSTANTIATE_TEST_SUITE_P(, OpenColorProfile, ::testing::ValuesIn(kOpenCases), CaseName());

/* An OpenColorProfileW call as the library makes it, to be spoilt one way. The path
   lies in a buffer of exactly its bytes, so a read past them is caught. */
struct OpenCall {
    // The characters that profile.pProfileData points to. Resizing this vector may move them, so
    // the pointer has to be set again after a change.
    std::vector<WCHAR> path;
    PROFILE profile;
    DWORD access = PROFILE_READ;
    DWORD share = FILE_SHARE_READ;
    DWORD creation = OPEN_EXISTING;
};

// A spoil function changes the call after it has been filled in correctly; opens says whether the
// service should still accept it.
struct OpenModeCase {
    const char* name;
    void (*spoil)(OpenCall&);
    bool opens;
};

class OpenColorProfileModes : public ColourDirectoryTest, public ::testing::WithParamInterface<OpenModeCase> {};

TEST_P(OpenColorProfileModes, OnlyReadingAnExistingFileSharedForReadingIsDone) {
    std::u16string path = WindowsPathOf(kSrgb);
    OpenCall call;
    // The end pointer lies one past the terminator, so the zero is part of the vector and is
    // counted in the size given below.
    call.path.assign(path.c_str(), path.c_str() + path.size() + 1);
    call.profile = {PROFILE_FILENAME, call.path.data(), static_cast<DWORD>(call.path.size() * sizeof(WCHAR))};
    GetParam().spoil(call);
    // The case may have resized the path and moved its buffer, so the pointer is renewed. A null
    // pointer was put there by the case itself and is left alone.
    if (call.profile.pProfileData != nullptr) call.profile.pProfileData = call.path.data();
    HPROFILE profile = OpenColorProfileW(&call.profile, call.access, call.share, call.creation);
    EXPECT_EQ(profile != nullptr, GetParam().opens);
    if (profile != nullptr) {
        EXPECT_TRUE(CloseColorProfile(profile));
    }
}

// The first row leaves the call alone and proves that the unspoilt one works, so the refusals
// below it come from the change each row makes.
const OpenModeCase kOpenModeCases[] = {
    {"AsTheLibraryOpens", [](OpenCall&) {}, true},
    {"SizeBeyondTheTerminator",
     [](OpenCall& c) {
         // Eight characters after the terminator are 8 * 2 = 16 bytes, all of them counted in the
         // size. The path must still end at its first zero and not at the stated size.
         c.path.resize(c.path.size() + 8, u'x');
         c.profile.cbDataSize += 16;
     },
     true},
    {"SizeWithoutTheTerminator",
     [](OpenCall& c) {
         // Dropping one character, the zero, takes 2 bytes off the size. The buffer then ends with
         // the last letter, so a search for the terminator has to stop at the size.
         c.path.pop_back();
         c.profile.cbDataSize -= 2;
     },
     false},
    {"ZeroSize", [](OpenCall& c) { c.profile.cbDataSize = 0; }, false},
    {"NoPath", [](OpenCall& c) { c.profile.pProfileData = nullptr; }, false},
    {"NotAFileName", [](OpenCall& c) { c.profile.dwType = 2; }, false},
    {"ReadWrite", [](OpenCall& c) { c.access = 2; }, false},
    {"NotShared", [](OpenCall& c) { c.share = 0; }, false},
    {"SharedForWriting", [](OpenCall& c) { c.share = 3; }, false},
    {"CreateNew", [](OpenCall& c) { c.creation = 1; }, false},
    {"OpenAlways", [](OpenCall& c) { c.creation = 4; }, false},
};
INSTANTIATE_TEST_SUITE_P(, OpenColorProfileModes, ::testing::ValuesIn(kOpenModeCases), CaseName());

// Validity asks for more than opening: each file in this table opens, but not each can be used for
// a transform.
struct ValidityCase {
    const char* name;
    const char16_t* file;
    bool valid;
};

class IsColorProfileValidFor : public ColourDirectoryTest, public ::testing::WithParamInterface<ValidityCase> {};

TEST_P(IsColorProfileValidFor, ProfilesATransformCanUse) {
    HPROFILE profile = Open(GetParam().file);
    ASSERT_NE(profile, nullptr);
    // Neither TRUE nor FALSE, so the check below passes only if the service has written the
    // answer.
    BOOL valid = 7;
    // A bool compares as 0 or 1, so the service has to return exactly 1 for a valid profile and
    // not just something other than zero.
    EXPECT_EQ(IsColorProfileValid(profile, &valid), GetParam().valid);
    EXPECT_EQ(valid, GetParam().valid);
    // The second argument may be null; the return value then carries the answer alone.
    EXPECT_EQ(IsColorProfileValid(profile, nullptr), GetParam().valid);
    EXPECT_TRUE(CloseColorProfile(profile));
}

// Grey.icc counts as valid even though the service makes no RGB transform from it. The two invalid
// files lack usable curves: in one they are absent, in the other they are of an unknown type.
const ValidityCase kValidityCases[] = {
    {"Srgb", kSrgb, true},
    {"WideGamutDisplay", u"Wide Gamut.icc", true},
    {"ScannerInput", u"Scanner.icc", true},
    {"TablesOnly", u"Two Intents.icc", true},
    {"Grey", u"Grey.icc", true},
    {"MatrixWithoutCurves", u"No Curves.icc", false},
    {"CurveOfUnknownType", u"Bad Tag.icc", false},
};
INSTANTIATE_TEST_SUITE_P(, IsColorProfileValidFor, ::testing::ValuesIn(kValidityCases), CaseName());

class TranslateColorsTest : public CreateColorTransform {};

TEST_F(TranslateColorsTest, ConvertsEachColourOfAnArrayInPlace) {
    HTRANSFORM transform = Create(u"Wide Gamut.icc", kSrgb, kLibraryFlags);
    ASSERT_NE(transform, nullptr);
    std::vector<COLOR> colours(std::size(kColours));
    for (size_t i = 0; i < colours.size(); ++i) colours[i].rgb = {kColours[i][0], kColours[i][1], kColours[i][2]};
    // Input and output are the same array, so each colour has to be read in full before its result
    // is written over it.
    ASSERT_TRUE(TranslateColors(transform, colours.data(), static_cast<DWORD>(colours.size()), COLOR_RGB,
                                colours.data(), COLOR_RGB));
    std::vector<Rgb> converted;
    for (const COLOR& colour : colours) converted.push_back({colour.rgb.red, colour.rgb.green, colour.rgb.blue});
    // Checked twice: against the same handle converting one colour per call, and then against
    // Little CMS.
    EXPECT_EQ(converted, ThroughService(transform));
    EXPECT_EQ(converted, Direct(u"Wide Gamut.icc", kSrgb, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC));
    EXPECT_TRUE(DeleteColorTransform(transform));
}

TEST_F(TranslateColorsTest, RefusesOtherColourTypesNoColoursAndOtherHandles) {
    HTRANSFORM transform = Create(u"Wide Gamut.icc", kSrgb, kLibraryFlags);
    ASSERT_NE(transform, nullptr);
    HPROFILE profile = Open(kSrgb);
    ASSERT_NE(profile, nullptr);
    COLOR input = {};
    input.rgb = {1000, 2000, 3000};
    COLOR output = {};
    // A marker in each sample. The refused calls below must leave it as it is, which the checks
    // after them confirm.
    output.rgb = {7, 7, 7};
    // From here each call differs from a good one in a single argument: the input type, the output
    // type, the count, the two arrays and finally the handle.
    EXPECT_FALSE(TranslateColors(transform, &input, 1, COLOR_GRAY, &output, COLOR_RGB));
    EXPECT_FALSE(TranslateColors(transform, &input, 1, COLOR_RGB, &output, COLOR_GRAY));
    EXPECT_FALSE(TranslateColors(transform, &input, 0, COLOR_RGB, &output, COLOR_RGB));
    EXPECT_FALSE(TranslateColors(transform, nullptr, 1, COLOR_RGB, &output, COLOR_RGB));
    EXPECT_FALSE(TranslateColors(transform, &input, 1, COLOR_RGB, nullptr, COLOR_RGB));
    EXPECT_FALSE(TranslateColors(nullptr, &input, 1, COLOR_RGB, &output, COLOR_RGB));
    // A live handle of the wrong kind, so testing for null is not enough: the service has to tell
    // a profile from a transform.
    EXPECT_FALSE(TranslateColors(reinterpret_cast<HTRANSFORM>(profile), &input, 1, COLOR_RGB, &output, COLOR_RGB));
    EXPECT_EQ(output.rgb.red, 7);
    EXPECT_EQ(output.rgb.green, 7);
    EXPECT_EQ(output.rgb.blue, 7);
    EXPECT_TRUE(CloseColorProfile(profile));
    EXPECT_TRUE(DeleteColorTransform(transform));
}

class ColourHandles : public CreateColorTransform {};

TEST_F(ColourHandles, NullForeignAndMismatchedHandlesFailWithoutHarm) {
    HPROFILE profile = Open(kSrgb);
    ASSERT_NE(profile, nullptr);
    HTRANSFORM transform = Create(u"Wide Gamut.icc", kSrgb, kLibraryFlags);
    ASSERT_NE(transform, nullptr);
    // The address of 64 readable bytes that the service never handed out, used below as a handle
    // that is neither null nor real.
    uint64_t block[8] = {};
    const HPROFILE foreignProfiles[] = {nullptr, reinterpret_cast<HPROFILE>(block),
                                        reinterpret_cast<HPROFILE>(transform)};
    const HTRANSFORM foreignTransforms[] = {nullptr, reinterpret_cast<HTRANSFORM>(block),
                                            reinterpret_cast<HTRANSFORM>(profile)};
    auto record = SourceRecord(WindowsPathOf(u"Wide Gamut.icc"));
    for (HPROFILE foreign : foreignProfiles) {
        // Starts as true, so the service has to write false even when the handle is no profile.
        BOOL valid = 1;
        EXPECT_FALSE(IsColorProfileValid(foreign, &valid));
        EXPECT_FALSE(valid);
        EXPECT_EQ(CreateColorTransformW(record.get(), foreign, nullptr, kLibraryFlags), nullptr);
        // For the last entry this asks to close a live transform as if it were a profile. It must
        // fail and leave the transform usable.
        EXPECT_FALSE(CloseColorProfile(foreign));
    }
    for (HTRANSFORM foreign : foreignTransforms) EXPECT_FALSE(DeleteColorTransform(foreign));
    EXPECT_EQ(CreateColorTransformW(nullptr, profile, nullptr, kLibraryFlags), nullptr);
    EXPECT_EQ(OpenColorProfileW(nullptr, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING), nullptr);

    // Both real handles were passed to the wrong functions above. That they still work, and can be
    // deleted and closed once, shows that the failed calls released nothing.
    EXPECT_TRUE(IsColorProfileValid(profile, nullptr));
    EXPECT_EQ(ThroughService(transform).size(), std::size(kColours));
    EXPECT_TRUE(DeleteColorTransform(transform));
    EXPECT_TRUE(CloseColorProfile(profile));
}

/* What the process writes to its standard error between construction and Finish. */
class StandardErrorCapture {
  public:
    // The file comes from tmpfile, so it has no name to clean up and disappears when it is closed.
    StandardErrorCapture() : file(tmpfile()) {
        // Text already buffered belongs to the real standard error, so it is written out before
        // the descriptor changes.
        fflush(stderr);
        // Keeps a second descriptor for the real standard error, since dup2 below replaces number
        // 2.
        saved = dup(2);
        // If no temporary file could be made, standard error stays where it is and Finish says so.
        if (file != nullptr) dup2(fileno(file), 2);
    }
    // Puts standard error back and returns the captured text. It has to be called exactly once:
    // until then the process goes on writing to the file, and the call closes both the saved
    // descriptor and the file.
    std::string Finish() {
        // Flushed while descriptor 2 still leads to the file; otherwise buffered text would escape
        // to the real standard error.
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::string text;
        // A text that is not empty, so a test that expects silence fails here instead of passing
        // without having captured anything.
        if (file == nullptr) return "(no capture)";
        // Descriptor 2 shared its position with this file, which therefore stands at the end of
        // what was written.
        rewind(file);
        // c is an int so that EOF stays distinct from a byte of value 255.
        for (int c = fgetc(file); c != EOF; c = fgetc(file)) text.push_back(static_cast<char>(c));
        fclose(file);
        return text;
    }

  private:
    FILE* file;
    int saved;
};

TEST_F(CreateColorTransform, BrokenProfilesPrintNothing) {
    // The checks up to Finish use EXPECT and not ASSERT, so a failure among them does not leave
    // the test before standard error is restored.
    StandardErrorCapture capture;
    EXPECT_EQ(Open(u"Broken.icc"), nullptr);
    // These two files open and turn out unusable only when they are examined, which is a different
    // path from Broken.icc, which does not open at all.
    for (const char16_t* name : {u"Bad Tag.icc", u"No Curves.icc"}) {
        HPROFILE profile = Open(name);
        EXPECT_FALSE(IsColorProfileValid(profile, nullptr));
        CloseColorProfile(profile);
    }
    // Then the refusals when a transform is made: a source with a bad tag, a source of the wrong
    // colour space, and a destination without curves.
    EXPECT_EQ(Create(u"Bad Tag.icc", kSrgb, kLibraryFlags), nullptr);
    EXPECT_EQ(Create(u"Grey.icc", kSrgb, kLibraryFlags), nullptr);
    EXPECT_EQ(Create(u"Wide Gamut.icc", u"No Curves.icc", kLibraryFlags), nullptr);
    // Finish runs before the comparison, so a failure is reported with standard error already back
    // in place.
    EXPECT_EQ(capture.Finish(), "");
}

} // namespace
