// SPDX-License-Identifier: MIT
// TranslateBuffer, one colour-service call per pixel, against Little CMS 2 converting
// the same buffer in one call with the same profiles, intent and flags: an A4 page at
// 300 dpi, 24 and 48 bits per pixel, from a wide-gamut RGB profile to sRGB. Two more
// rows tell the costs apart: Little CMS converting the page's colours as 16-bit RGB
// (what the service converts, an 8-bit sample as v * 257) one colour per
// cmsDoTransform call, and all in one call.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "scanfx/colour_setup.h"
#include "scanfx/scanfx.h"
#include "support/icc_profiles.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPixels = 2480 * 3508;

struct ColourDirectory {
    ColourDirectory() {
        std::string pattern = (fs::temp_directory_path() / "scanfx-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        icc_profiles::WriteSrgb((root / "sRGB Color Space Profile.icm").string());
        icc_profiles::WriteWideRgb((root / "wide.icc").string());
        ScanfxSetColourDirectory(root.c_str());
    }
    ~ColourDirectory() {
        ScanfxSetColourDirectory(nullptr);
        fs::remove_all(root);
    }
    fs::path root;
};

std::vector<uint8_t> Noise(size_t bytes) {
    std::vector<uint8_t> buffer(bytes);
    std::mt19937 random(7);
    for (uint8_t& b : buffer) b = static_cast<uint8_t>(random());
    return buffer;
}

void TranslateBuffer(benchmark::State& state, uint32_t bitsPerPixel) {
    ColourDirectory directory;
    CICMFunction* icm = nullptr;
    CreateICMObj(&icm);
    icm->Init(0, u"bench", 0, u"wide.icc");
    if (icm->CreateTransform(3, 2, 0) != 0) state.SkipWithError("no transform");
    const std::vector<uint8_t> source = Noise(static_cast<size_t>(kPixels) * bitsPerPixel / 8);
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        state.PauseTiming();
        buffer = source;
        state.ResumeTiming();
        if (icm->TranslateBuffer(buffer.data(), kPixels, 0, bitsPerPixel) != 0) state.SkipWithError("refused");
        benchmark::DoNotOptimize(buffer.data());
    }
    DeleteICMObj(icm);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPixels);
}

// The page's pixels as the bulk rows convert them (8-bit samples at 24 bits), or as
// 16-bit samples (an 8-bit one as v * 257) for the 16-bit rows.
std::vector<uint8_t> Pixels(uint32_t bitsPerPixel, bool asWords) {
    const std::vector<uint8_t> noise = Noise(static_cast<size_t>(kPixels) * bitsPerPixel / 8);
    if (!asWords || bitsPerPixel == 48) return noise;
    std::vector<uint8_t> words(noise.size() * 2);
    for (size_t i = 0; i < noise.size(); ++i) {
        const uint16_t word = static_cast<uint16_t>(noise[i] * 257);
        memcpy(&words[2 * i], &word, sizeof word);
    }
    return words;
}

// Little CMS on the page: in one call, or one colour per call; at 24 bits in its own
// 8-bit format or as 16-bit words.
void LittleCms(benchmark::State& state, uint32_t bitsPerPixel, bool asWords, bool oneColourPerCall) {
    ColourDirectory directory;
    cmsHPROFILE source = cmsOpenProfileFromFile((directory.root / "wide.icc").c_str(), "r");
    cmsHPROFILE destination = cmsOpenProfileFromFile((directory.root / "sRGB Color Space Profile.icm").c_str(), "r");
    const bool words = asWords || bitsPerPixel == 48;
    const cmsUInt32Number format = words ? TYPE_RGB_16 : TYPE_RGB_8;
    const size_t pixelBytes = words ? 6 : 3;
    cmsHTRANSFORM transform = cmsCreateTransform(source, format, destination, format, INTENT_RELATIVE_COLORIMETRIC,
                                                 cmsFLAGS_HIGHRESPRECALC);
    const std::vector<uint8_t> pixels = Pixels(bitsPerPixel, asWords);
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        state.PauseTiming();
        buffer = pixels;
        state.ResumeTiming();
        if (oneColourPerCall) {
            for (size_t at = 0; at < buffer.size(); at += pixelBytes)
                cmsDoTransform(transform, &buffer[at], &buffer[at], 1);
        } else {
            cmsDoTransform(transform, buffer.data(), buffer.data(), kPixels);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    cmsDeleteTransform(transform);
    cmsCloseProfile(source);
    cmsCloseProfile(destination);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPixels);
}

void LittleCmsBulk(benchmark::State& state, uint32_t bitsPerPixel) { LittleCms(state, bitsPerPixel, false, false); }
void LittleCmsBulk16(benchmark::State& state, uint32_t bitsPerPixel) { LittleCms(state, bitsPerPixel, true, false); }
void LittleCmsPerColour(benchmark::State& state, uint32_t bitsPerPixel) { LittleCms(state, bitsPerPixel, true, true); }

BENCHMARK_CAPTURE(TranslateBuffer, 24bit, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LittleCmsPerColour, 24bit, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LittleCmsBulk16, 24bit, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LittleCmsBulk, 24bit, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TranslateBuffer, 48bit, 48)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LittleCmsPerColour, 48bit, 48)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LittleCmsBulk, 48bit, 48)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
