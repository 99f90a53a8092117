// SPDX-License-Identifier: MIT
// Scale and the colour object used from many threads at once, each thread with its
// own objects: every record at every depth and every buffer converted through a
// transform of its own must come out exactly as it does on one thread. Meanwhile one
// thread changes another device's profile associations, which the colour service keeps
// per process, and, when the service keeps transforms and shares them among the
// threads, its limit, so that kept transforms are given back while in use or in the
// making. Run under ThreadSanitizer, this also finds unsynchronised shared state.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "scanfx/colour_setup.h"
#include "scanfx/scanfx.h"
#include "support/icc_profiles.h"
#include "support/rows.h"
#include "support/test_record.h"

namespace {

namespace fs = std::filesystem;

constexpr const WCHAR* kDevice = u"Flatbed Scanner 1";
constexpr const WCHAR* kOtherDevice = u"Flatbed Scanner 2";
constexpr int kThreads = 8;
constexpr int kRounds = 2;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

struct ScaleJob {
    int32_t depth, width, height;
    uint32_t newWidth, newHeight;
    std::vector<uint8_t> rows;
    std::vector<uint8_t> expected; // the rows one thread hands over
};

struct ColourJob {
    const WCHAR* profile;
    uint32_t bitsPerPixel;
    uint32_t pixelCount;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> expected;
};

// Scales the job's record through objects of its own: the rows handed over, or empty
// when Scale failed.
std::vector<uint8_t> RunScale(const ScaleJob& job) {
    CSImageEnhance* enhance = nullptr;
    if (CreateImgEnhObj(&enhance) != 1) return {};
    TestRecord record(job.width, job.height, job.depth, job.rows);
    const int32_t result = enhance->Scale(&record, job.newWidth, job.newHeight);
    DeleteImgEnhObj(enhance);
    if (result != 0) return {};
    return record.data;
}

// Converts the job's buffer through a transform made for it alone: the pixels, or
// empty when a step failed.
std::vector<uint8_t> RunColour(const ColourJob& job) {
    CICMFunction* object = nullptr;
    if (CreateICMObj(&object) != 1) return {};
    std::vector<uint8_t> pixels = job.pixels;
    const bool done = object->Init(0, kDevice, 0, job.profile) == 0 && object->CreateTransform(3, 2, 0) == 0 &&
                      object->TranslateBuffer(pixels.data(), job.pixelCount, 0, job.bitsPerPixel) == 0;
    DeleteICMObj(object);
    return done ? pixels : std::vector<uint8_t>();
}

class Concurrency : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "scanfx-threads-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        icc_profiles::WriteSrgb((root_ / "sRGB Color Space Profile.icm").string());
        icc_profiles::WriteWideRgb((root_ / "Wide Gamut.icc").string()); // for the other device
        icc_profiles::WriteScannerRgb((root_ / "scanner.icc").string());
        icc_profiles::Write(icc_profiles::Kind::kTwoIntents, (root_ / "two intents.icc").string());
        ASSERT_EQ(ScanfxSetColourDirectory(root_.c_str()), 1);
        ASSERT_EQ(AssociateColorProfileWithDeviceW(nullptr, u"scanner.icc", kDevice), 1);
    }
    void TearDown() override {
        DisassociateColorProfileFromDeviceW(nullptr, u"scanner.icc", kDevice);
        ScanfxSetColourDirectory(nullptr);
        fs::remove_all(root_);
    }
    fs::path root_;
};

constexpr uint64_t kKeptTransformBytes = uint64_t{64} << 20;

class ConcurrencyKeeping : public Concurrency, public testing::WithParamInterface<bool> {
  protected:
    void TearDown() override {
        ScanfxSetColourTransformCacheLimit(0);
        Concurrency::TearDown();
    }
};

TEST_P(ConcurrencyKeeping, ThreadsWithTheirOwnObjectsGetTheSingleThreadedResults) {
    const bool keepTransforms = GetParam();
    // Every depth reduced, enlarged and mixed, on records of different sizes.
    std::vector<ScaleJob> scaleJobs;
    uint32_t seed = 1;
    for (int32_t depth : kScanfxScaleDepths) {
        const struct {
            int32_t w, h;
            uint32_t nw, nh;
        } sizes[] = {{97, 61, 40, 23}, {33, 17, 80, 45}, {120, 20, 37, 70}, {64, 64, 64, 64}};
        for (const auto& s : sizes) {
            ScaleJob job{depth, s.w, s.h, s.nw, s.nh, {}, {}};
            job.rows = RandomBytes(rows::Stride(s.w, static_cast<uint32_t>(depth)) * static_cast<size_t>(s.h), seed++);
            job.expected = RunScale(job);
            ASSERT_FALSE(job.expected.empty()) << "depth " << depth << " " << s.w << "x" << s.h;
            scaleJobs.push_back(std::move(job));
        }
    }
    std::vector<ColourJob> colourJobs;
    // To the scanner's profile, whose primaries are wide: from sRGB and from a
    // profile of tables.
    for (const WCHAR* profile : {u"two intents.icc", u"sRGB Color Space Profile.icm"}) {
        for (uint32_t bits : {24u, 48u}) {
            ColourJob job{profile, bits, 600, RandomBytes(600 * bits / 8, seed++), {}};
            job.expected = RunColour(job);
            ASSERT_FALSE(job.expected.empty()) << "depth " << bits;
            ASSERT_NE(job.expected, job.pixels) << "depth " << bits; // the transform does something
            colourJobs.push_back(std::move(job));
        }
    }

    if (keepTransforms) ScanfxSetColourTransformCacheLimit(kKeptTransformBytes);

    // Each thread runs every job, starting at a different one, so that different
    // depths and transforms overlap.
    std::atomic<bool> running{true};
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const size_t jobs = scaleJobs.size() + colourJobs.size();
            for (int round = 0; round < kRounds; ++round) {
                for (size_t i = 0; i < jobs; ++i) {
                    const size_t j = (i + static_cast<size_t>(t) * 5) % jobs;
                    if (j < scaleJobs.size()) {
                        if (RunScale(scaleJobs[j]) != scaleJobs[j].expected) ++mismatches[t];
                    } else {
                        const ColourJob& job = colourJobs[j - scaleJobs.size()];
                        if (RunColour(job) != job.expected) ++mismatches[t];
                    }
                }
            }
        });
    }
    // The per-process settings change under the workers: another device's profiles.
    std::thread settings([&] {
        char directory[4096];
        while (running.load()) {
            AssociateColorProfileWithDeviceW(nullptr, u"Wide Gamut.icc", kOtherDevice);
            ScanfxGetColourDirectory(directory, sizeof directory);
            DisassociateColorProfileFromDeviceW(nullptr, u"Wide Gamut.icc", kOtherDevice);
            if (keepTransforms) {
                ScanfxSetColourTransformCacheLimit(1);
                ScanfxSetColourTransformCacheLimit(kKeptTransformBytes);
            }
        }
    });
    for (std::thread& thread : threads) thread.join();
    running.store(false);
    settings.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(, ConcurrencyKeeping, testing::Bool(), [](const testing::TestParamInfo<bool>& param) {
    return param.param ? "TransformsKept" : "NothingKept";
});

} // namespace
