// TranslateBuffer, one colour-service call per pixel, against Little CMS 2 converting
// the same buffer in one call with the same profiles, intent and flags: an A4 page at
// 300 dpi, 24 and 48 bits per pixel, from a wide-gamut RGB profile to sRGB.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <stdlib.h>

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

void LittleCmsBulk(benchmark::State& state, uint32_t bitsPerPixel) {
    ColourDirectory directory;
    cmsHPROFILE source = cmsOpenProfileFromFile((directory.root / "wide.icc").c_str(), "r");
    cmsHPROFILE destination = cmsOpenProfileFromFile((directory.root / "sRGB Color Space Profile.icm").c_str(), "r");
    const cmsUInt32Number format = bitsPerPixel == 24 ? TYPE_RGB_8 : TYPE_RGB_16;
    cmsHTRANSFORM transform = cmsCreateTransform(source, format, destination, format, INTENT_RELATIVE_COLORIMETRIC,
                                                 cmsFLAGS_HIGHRESPRECALC);
    const std::vector<uint8_t> pixels = Noise(static_cast<size_t>(kPixels) * bitsPerPixel / 8);
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        state.PauseTiming();
        buffer = pixels;
        state.ResumeTiming();
        cmsDoTransform(transform, buffer.data(), buffer.data(), kPixels);
        benchmark::DoNotOptimize(buffer.data());
    }
    cmsDeleteTransform(transform);
    cmsCloseProfile(source);
    cmsCloseProfile(destination);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPixels);
}

BENCHMARK_CAPTURE(TranslateBuffer, 24bit, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LittleCmsBulk, 24bit, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TranslateBuffer, 48bit, 48)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LittleCmsBulk, 48bit, 48)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
