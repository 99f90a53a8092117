// SPDX-License-Identifier: MIT
/* The colour service's own grid evaluation against Little CMS called directly, over
   every 8-bit colour (each sample v as v * 257, as the library hands them over) and
   ten million random 16-bit colours, for each pair of profiles, intent and
   precalculation that the tool and the tests use, at both evaluation levels. The
   comparison runs on several threads; the plain build only (heavy). */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "colour_directory.h"
#include "host/library/icc_profile.h"
#include "platform/colour_evaluator.h"
#include "platform/colour_service_internal.h"

namespace {

// Checks bit for bit that the service's transforms give the same 16-bit results as Little CMS on
// the same profile files. For each pair of profiles the fixture makes one service transform per
// evaluation level, and the test makes one Little CMS transform as the reference. Worker threads
// then take chunks of a fixed colour sequence, convert each chunk both ways and count the
// differences. The threads share the transforms, two atomic counters and a list of reports behind
// a mutex; the list is read only after they have been joined.
constexpr uint32_t kEightBitColours = 1u << 24;
constexpr uint32_t kRandomColours = 10'000'000;
// The 8-bit colours fill exactly 2^24 / 2^16 = 256 chunks, so no chunk mixes them with random
// ones. The random colours take 153 more, the last of them with 10,000,000 - 152 * 65,536 = 38,528
// colours.
constexpr uint32_t kChunkColours = 1u << 16;

constexpr const char16_t* kSrgb = u"sRGB Color Space Profile.icm";
constexpr const char16_t* kDemoWide = u"scanfx Wide RGB.icm";
constexpr DWORD kLibraryFlags = BEST_MODE | USE_RELATIVE_COLORIMETRIC;

/* Colour i of the sequence: the 8-bit colours first, red slowest, then random ones, the
   same whichever thread makes them. */
void MakeColours(uint32_t first, uint32_t count, std::vector<uint16_t>& samples) {
    samples.resize(size_t{3} * count);
    // Seeded with the chunk's first index, so the random colours depend on where the chunk lies
    // and not on the thread or the order of the work.
    std::mt19937 random(first);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t index = first + i;
        if (index < kEightBitColours) {
            // Index 0x123456 splits into 0x12, 0x34 and 0x56 and gives 0x1212, 0x3434 and 0x5656.
            // Red needs no mask because the index is below 2^24.
            samples[3 * i] = static_cast<uint16_t>((index >> 16) * 257);
            samples[3 * i + 1] = static_cast<uint16_t>(((index >> 8) & 0xff) * 257);
            samples[3 * i + 2] = static_cast<uint16_t>((index & 0xff) * 257);
        } else {
            // The cast keeps the low 16 bits of each 32-bit random number.
            for (int s = 0; s < 3; ++s) samples[3 * i + s] = static_cast<uint16_t>(random());
        }
    }
}

// One request put in two ways, which must agree for the comparison to mean anything: BEST_MODE
// goes with cmsFLAGS_HIGHRESPRECALC, and USE_RELATIVE_COLORIMETRIC with
// INTENT_RELATIVE_COLORIMETRIC. Without these flags the direct call uses 0 and INTENT_PERCEPTUAL.
struct PairCase {
    const char* name;
    const char16_t* source;
    const char16_t* destination;
    DWORD flags;            /* as the service is asked */
    cmsUInt32Number intent; /* as Little CMS is asked directly */
    cmsUInt32Number lcmsFlags;
    bool onGrid; /* whether the service evaluates the transform on its grid */
};

std::ostream& operator<<(std::ostream& out, const PairCase& c) { return out << c.name; }

const PairCase kPairCases[] = {
    {"DemoWideToSrgb", kDemoWide, kSrgb, kLibraryFlags, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC, true},
    {"SrgbToDemoWide", kSrgb, kDemoWide, kLibraryFlags, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC, true},
    {"DemoWideToSrgbPerceptual", kDemoWide, kSrgb, 0, INTENT_PERCEPTUAL, 0, true},
    {"ScannerToSrgb", u"Scanner.icc", kSrgb, kLibraryFlags, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC,
     true},
    {"WideGamutToSrgbRelative", u"Wide Gamut.icc", kSrgb, USE_RELATIVE_COLORIMETRIC, INTENT_RELATIVE_COLORIMETRIC, 0,
     true},
    {"SrgbToWideGamutBestPerceptual", kSrgb, u"Wide Gamut.icc", BEST_MODE, INTENT_PERCEPTUAL, cmsFLAGS_HIGHRESPRECALC,
     true},
    {"TwoIntentsToSrgb", u"Two Intents.icc", kSrgb, kLibraryFlags, INTENT_RELATIVE_COLORIMETRIC,
     cmsFLAGS_HIGHRESPRECALC, true},
    {"TwoIntentsToSrgbPerceptual", u"Two Intents.icc", kSrgb, 0, INTENT_PERCEPTUAL, 0, true},
    /* Little CMS joins the two sRGB halves into tone curves, which it evaluates itself. */
    {"SrgbToSrgb", kSrgb, kSrgb, kLibraryFlags, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC, false},
};

class GridEvaluation : public ColourDirectoryTest, public ::testing::WithParamInterface<PairCase> {
  protected:
    void SetUp() override {
        ColourDirectoryTest::SetUp();
        const std::vector<uint8_t> demo = MakeWideRgbProfile();
        // This profile is not in kProfileFiles, so it is added here, after the base class has made
        // the directory.
        std::ofstream out(FileOf(kWideRgbProfileFileName), std::ios::binary);
        out.write(reinterpret_cast<const char*>(demo.data()), static_cast<std::streamsize>(demo.size()));
        ASSERT_TRUE(out.good());
    }

    /* A transform made as the library makes one, at level. */
    HTRANSFORM Create(const PairCase& c, int32_t level) {
        HPROFILE destination = Open(c.destination);
        EXPECT_NE(destination, nullptr);
        LOGCOLORSPACEW source = {};
        source.lcsSignature = LCS_SIGNATURE;
        source.lcsVersion = 0x400;
        source.lcsSize = sizeof(LOGCOLORSPACEW);
        source.lcsIntent = LCS_GM_GRAPHICS;
        // Copying at most MAX_PATH - 1 characters leaves the last one at the zero set above, so
        // the name stays terminated.
        WindowsPathOf(c.source).copy(source.lcsFilename, MAX_PATH - 1);
        HTRANSFORM transform = CreateColorTransformAtLevel(&source, destination, nullptr, c.flags, level);
        // The transform is used long after this, so it has to work without the profile handle.
        CloseColorProfile(destination);
        return transform;
    }
};

TEST_P(GridEvaluation, GivesLittleCmsBitsForEveryEightBitAndTenMillionRandomColours) {
    const PairCase& c = GetParam();
    // Little CMS takes a narrow file name, so the UTF-16 name goes through std::filesystem::path
    // to be converted.
    cmsHPROFILE from = cmsOpenProfileFromFile(FileOf(std::filesystem::path(c.source).string()).c_str(), "r");
    cmsHPROFILE to = cmsOpenProfileFromFile(FileOf(std::filesystem::path(c.destination).string()).c_str(), "r");
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    cmsHTRANSFORM direct = cmsCreateTransform(from, TYPE_RGB_16, to, TYPE_RGB_16, c.intent, c.lcmsFlags);
    // A Little CMS transform does not need its profiles once it is made. Closing them before the
    // check below releases them on failure too.
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    ASSERT_NE(direct, nullptr);

    std::vector<int32_t> levels = {kEvaluatorPlain};
    // The AVX2 level is tested only where the processor reports it; elsewhere its instructions
    // could not run.
    if (ProcessorEvaluatorLevel() >= kEvaluatorAvx2) levels.push_back(kEvaluatorAvx2);
    std::vector<HTRANSFORM> transforms;
    for (int32_t level : levels) {
        transforms.push_back(Create(c, level));
        ASSERT_NE(transforms.back(), nullptr) << "level " << level;
        // Off the grid the level reads -1. Checking it shows that the intended evaluator did the
        // work, which equal colours alone would not.
        EXPECT_EQ(TransformGridLevel(transforms.back()), c.onGrid ? level : -1) << "level " << level;
    }

    constexpr uint32_t kColours = kEightBitColours + kRandomColours;
    std::atomic<uint32_t> nextChunk{0};
    std::atomic<uint64_t> differing{0};
    std::mutex reportMutex;
    std::vector<std::string> reports;
    // Each thread has its own buffers but uses the same transform handles, so TranslateColors is
    // also exercised by simultaneous calls on one handle.
    const auto work = [&] {
        std::vector<uint16_t> samples;
        std::vector<uint16_t> expected;
        std::vector<COLOR> colours;
        for (;;) {
            // fetch_add hands each chunk to one thread. There are 409 chunks, and a thread stops
            // at the first number past them, so the product stays far below 2^32.
            const uint32_t first = nextChunk.fetch_add(1) * kChunkColours;
            if (first >= kColours) return;
            const uint32_t count = std::min(kChunkColours, kColours - first);
            MakeColours(first, count, samples);
            expected.resize(samples.size());
            cmsDoTransform(direct, samples.data(), expected.data(), count);
            for (size_t t = 0; t < transforms.size(); ++t) {
                // Filled again for each level, because the conversion below overwrites its own
                // input.
                colours.assign(count, COLOR{});
                for (uint32_t i = 0; i < count; ++i)
                    colours[i].rgb = {samples[3 * i], samples[3 * i + 1], samples[3 * i + 2]};
                if (!TranslateColors(transforms[t], colours.data(), count, COLOR_RGB, colours.data(), COLOR_RGB)) {
                    // A refused call counts the whole chunk as differing, so the final check fails
                    // even though no single colour is reported.
                    differing += count;
                    continue;
                }
                for (uint32_t i = 0; i < count; ++i) {
                    const RGBCOLOR& got = colours[i].rgb;
                    if (got.red == expected[3 * i] && got.green == expected[3 * i + 1] &&
                        got.blue == expected[3 * i + 2])
                        continue;
                    // The increment returns the new total, so only the first five differences over
                    // all threads and levels are described; later ones are just counted.
                    if (++differing > 5) continue;
                    std::ostringstream report;
                    report << "level " << levels[t] << ", colour " << first + i << " (" << samples[3 * i] << " "
                           << samples[3 * i + 1] << " " << samples[3 * i + 2] << ") gives " << got.red << " "
                           << got.green << " " << got.blue << ", Little CMS " << expected[3 * i] << " "
                           << expected[3 * i + 1] << " " << expected[3 * i + 2];
                    // Only the shared list needs the lock; the text was built in a stream local to
                    // the thread.
                    const std::lock_guard<std::mutex> lock(reportMutex);
                    reports.push_back(report.str());
                }
            }
        }
    };
    // hardware_concurrency may return 0 when it cannot tell, which becomes 1 here; 4 stays 4 and
    // 32 becomes 8.
    const uint32_t threadCount = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < threadCount; ++i) threads.emplace_back(work);
    // The threads hold references to the locals above, so they must end before the reports are
    // read and the transforms deleted.
    for (std::thread& thread : threads) thread.join();

    for (const std::string& report : reports) ADD_FAILURE() << report;
    // The count runs over all levels together, so one colour that is wrong at two levels counts
    // twice.
    EXPECT_EQ(differing.load(), 0u) << "of " << kColours << " colours at each of " << levels.size() << " levels";
    for (HTRANSFORM transform : transforms) EXPECT_TRUE(DeleteColorTransform(transform));
    cmsDeleteTransform(direct);
}

INSTANTIATE_TEST_SUITE_P(, GridEvaluation, ::testing::ValuesIn(kPairCases), CaseName());

} // namespace
