// SPDX-License-Identifier: MIT
// Scale against its peer and the memory floor on the pages a scanner produces: an A4
// page at 300 and 600 dpi at every depth, shrunk, thumbnailed, enlarged and both.
// Rows: Scale through the public boundary on a minimal host record (its SetData copy
// is part of the cost, as a driver pays it), OpenCV's resize on one thread, and the
// floor: copying the source bytes and clearing the destination bytes. Every row
// reports source megapixels per second and its time as a multiple of the floor
// measured in the same run. The scanfx rows run with the library's cache of freed
// blocks turned on at the tool's limit, as the tool and the Python module run it. A few
// 600 dpi workloads also have rows of Scale calls made seconds apart, as a driver scans
// pages, with the cache off (the library's default, what a driver gets) and on, a row
// back to back with it off, and rows of a 48-bit and a 24-bit page in turn, seconds
// apart, with the cache off and on.
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/core/memory_budget.h"
#include "scanfx/cached_memory.h"
#include "scanfx/scanfx.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t Stride(uint32_t width, uint32_t bits) { return static_cast<uint32_t>(ScanfxStrideBytes(width, bits)); }

// The smallest host record: SetData copies the rows into a buffer of its own.
class BenchRecord : public CS_ImageData {
  public:
    void HostOperation() override {}
    int32_t SetData(uint8_t* rows, uint32_t byteCount, uint32_t) override {
        copy.resize(byteCount);
        memcpy(copy.data(), rows, byteCount);
        return 1;
    }
    std::vector<uint8_t> copy;
};

struct Page {
    const char* name;
    uint32_t width, height;
};
const Page kPages[] = {{"300dpi", 2480, 3508}, {"600dpi", 4960, 7016}};

struct Operation {
    const char* name;
    uint32_t (*width)(uint32_t w, uint32_t h);
    uint32_t (*height)(uint32_t w, uint32_t h);
};
uint32_t Percent(uint32_t v, double p) { return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(v * p))); }
const Operation kOperations[] = {
    {"shrink50", [](uint32_t w, uint32_t) { return Percent(w, 0.5); },
     [](uint32_t, uint32_t h) { return Percent(h, 0.5); }},
    {"shrink37", [](uint32_t w, uint32_t) { return Percent(w, 0.37); },
     [](uint32_t, uint32_t h) { return Percent(h, 0.37); }},
    {"thumb256", [](uint32_t, uint32_t) { return 256u; }, [](uint32_t w, uint32_t h) { return Percent(h, 256.0 / w); }},
    {"enlarge150", [](uint32_t w, uint32_t) { return Percent(w, 1.5); },
     [](uint32_t, uint32_t h) { return Percent(h, 1.5); }},
    {"mixed50x150", [](uint32_t w, uint32_t) { return Percent(w, 0.5); },
     [](uint32_t, uint32_t h) { return Percent(h, 1.5); }},
};

// One workload's buffers, made once and shared by its rows.
struct Workload {
    uint32_t width, height, depth, newWidth, newHeight;
    std::vector<uint8_t> source;
    std::vector<uint8_t> destination;
    double floorSeconds = 0;
};

Workload& Prepare(const Page& page, const Operation& op, uint32_t depth) {
    static Workload current;
    if (current.width == page.width && current.height == page.height && current.depth == depth) {
        current.newWidth = op.width(page.width, page.height);
        current.newHeight = op.height(page.width, page.height);
    } else {
        current = Workload{
            page.width, page.height, depth, op.width(page.width, page.height), op.height(page.width, page.height),
            {},         {},          0};
        current.source.resize(static_cast<size_t>(Stride(page.width, depth)) * page.height);
        std::mt19937 random(12345);
        for (uint8_t& b : current.source) b = static_cast<uint8_t>(random());
    }
    current.destination.assign(static_cast<size_t>(Stride(current.newWidth, depth)) * current.newHeight, 0);
    // The floor: every source byte read once, every destination byte written once.
    std::vector<uint8_t> scratch(current.source.size());
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        memcpy(scratch.data(), current.source.data(), current.source.size());
        memset(current.destination.data(), i, current.destination.size());
        benchmark::DoNotOptimize(scratch.data());
        benchmark::DoNotOptimize(current.destination.data());
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    current.floorSeconds = best;
    return current;
}

void Report(benchmark::State& state, const Workload& w, double seconds) {
    const double perIteration = seconds / static_cast<double>(state.iterations());
    state.counters["MPix/s"] = static_cast<double>(w.width) * w.height / perIteration / 1e6;
    state.counters["x_floor"] = perIteration / w.floorSeconds;
}

// The pause before each call of a spaced row: long enough for memory given back to the
// system to be taken back by a virtual machine's host, as between scanned pages.
constexpr auto kSpacing = std::chrono::seconds(3);
constexpr int kSpacedCalls = 3;

// How a row calls Scale: its calls seconds apart or back to back, with the library's
// cache of freed blocks on (at the tool's limit) or off.
struct CallPattern {
    bool spaced;
    bool cached;
};

// Scale on a record over a workload's source, through one image-enhancement object,
// the cache set as the pattern says for as long as it lives.
class Scaler {
  public:
    explicit Scaler(bool cached) {
        ScanfxSetCachedMemoryLimit(cached ? kLibraryCacheBytes : 0);
        CreateImgEnhObj(&enhance_);
    }
    ~Scaler() {
        DeleteImgEnhObj(enhance_);
        ScanfxSetCachedMemoryLimit(0);
    }
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;

    int32_t Scale(Workload& w) {
        record_.width = static_cast<int32_t>(w.width);
        record_.height = static_cast<int32_t>(w.height);
        record_.bitsPerPixel = static_cast<int32_t>(w.depth);
        record_.pixels = w.source.data();
        const int32_t result = enhance_->Scale(&record_, w.newWidth, w.newHeight);
        benchmark::DoNotOptimize(record_.copy.data());
        return result;
    }

  private:
    CSImageEnhance* enhance_ = nullptr;
    BenchRecord record_;
};

// Times one iteration's calls of the workloads in turn, each after the pause when
// spaced; a spaced row's iteration time is its calls' alone.
double TimeCalls(benchmark::State& state, Scaler& scaler, std::vector<Workload*> workloads, bool spaced) {
    double elapsed = 0;
    for (Workload* w : workloads) {
        if (spaced) std::this_thread::sleep_for(kSpacing);
        auto start = Clock::now();
        if (scaler.Scale(*w) != 0) state.SkipWithError("Scale refused");
        elapsed += std::chrono::duration<double>(Clock::now() - start).count();
    }
    if (spaced) state.SetIterationTime(elapsed);
    return elapsed;
}

void RunScale(benchmark::State& state, const Page& page, const Operation& op, uint32_t depth, CallPattern pattern) {
    Workload& w = Prepare(page, op, depth);
    Scaler scaler(pattern.cached);
    // Untimed, so the host's buffer exists, as it does for a driver's every page but
    // its first: a page this large runs once per measurement.
    scaler.Scale(w);
    double seconds = 0;
    for (auto _ : state) seconds += TimeCalls(state, scaler, {&w}, pattern.spaced);
    Report(state, w, seconds);
}

// A 48-bit page and then a 24-bit one, seconds apart, as a driver scans a colour
// document in two depths: every output block is of another size than the last.
// Reports the pair's time.
void RunScaleAlternating(benchmark::State& state, const Page& page, const Operation& op, bool cached) {
    Workload wide = Prepare(page, op, 48);
    Workload narrow = Prepare(page, op, 24);
    Scaler scaler(cached);
    scaler.Scale(wide);
    scaler.Scale(narrow);
    for (auto _ : state) TimeCalls(state, scaler, {&wide, &narrow}, true);
}

// OpenCV's matching mode: area averaging to shrink, linear interpolation otherwise. A
// 1-bit page is unpacked to bytes first and packed back after, both counted.
void RunOpenCv(benchmark::State& state, const Page& page, const Operation& op, uint32_t depth) {
    Workload& w = Prepare(page, op, depth);
    cv::setNumThreads(1);
    const bool shrink = w.newWidth <= w.width && w.newHeight <= w.height;
    const int interpolation = shrink ? cv::INTER_AREA : cv::INTER_LINEAR;
    const int type = depth == 8 || depth == 1 ? CV_8UC1 : depth == 16 ? CV_16UC1 : depth == 24 ? CV_8UC3 : CV_16UC3;
    const size_t sourceStride = Stride(w.width, depth);
    const size_t destinationStride = Stride(w.newWidth, depth);
    cv::Mat unpacked(static_cast<int>(w.height), static_cast<int>(w.width), CV_8UC1);
    cv::Mat result;
    auto resize = [&] {
        if (depth == 1) {
            for (uint32_t y = 0; y < w.height; ++y) {
                const uint8_t* in = &w.source[y * sourceStride];
                uint8_t* out = unpacked.ptr<uint8_t>(static_cast<int>(y));
                for (uint32_t x = 0; x < w.width; ++x) out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            }
            cv::resize(unpacked, result, cv::Size(static_cast<int>(w.newWidth), static_cast<int>(w.newHeight)), 0, 0,
                       interpolation);
            for (uint32_t y = 0; y < w.newHeight; ++y) {
                const uint8_t* in = result.ptr<uint8_t>(static_cast<int>(y));
                uint8_t* out = &w.destination[y * destinationStride];
                memset(out, 0, destinationStride);
                for (uint32_t x = 0; x < w.newWidth; ++x)
                    if (in[x] >= 128) out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80 >> (x & 7)));
            }
        } else {
            cv::Mat source(static_cast<int>(w.height), static_cast<int>(w.width), type, w.source.data(), sourceStride);
            cv::Mat destination(static_cast<int>(w.newHeight), static_cast<int>(w.newWidth), type, w.destination.data(),
                                destinationStride);
            cv::resize(source, destination, destination.size(), 0, 0, interpolation);
        }
    };
    resize(); // untimed, as for Scale
    double seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        resize();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(w.destination.data());
    }
    Report(state, w, seconds);
}

void RunFloor(benchmark::State& state, const Page& page, const Operation& op, uint32_t depth) {
    Workload& w = Prepare(page, op, depth);
    std::vector<uint8_t> scratch(w.source.size()); // written through once here, untimed
    double seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        memcpy(scratch.data(), w.source.data(), w.source.size());
        memset(w.destination.data(), 1, w.destination.size());
        benchmark::DoNotOptimize(scratch.data());
        benchmark::DoNotOptimize(w.destination.data());
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    Report(state, w, seconds);
}

} // namespace

int main(int argc, char** argv) {
    using Run = void (*)(benchmark::State&, const Page&, const Operation&, uint32_t);
    const Run scanfxRow = [](benchmark::State& state, const Page& page, const Operation& op, uint32_t depth) {
        RunScale(state, page, op, depth, {false, true});
    };
    for (const Page& page : kPages)
        for (int32_t scaleDepth : kScanfxScaleDepths)
            for (const Operation& op : kOperations) {
                const uint32_t depth = static_cast<uint32_t>(scaleDepth);
                const std::string stem = std::string(page.name) + "/" + std::to_string(depth) + "bit/" + op.name;
                for (auto [row, run] :
                     {std::pair<const char*, Run>{"floor", RunFloor}, {"scanfx", scanfxRow}, {"opencv", RunOpenCv}})
                    benchmark::RegisterBenchmark((std::string(row) + "/" + stem).c_str(), run, page, op, depth)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                // The rows of a driver's calls: 600 dpi, the 2:1 shrink and the
                // enlargement at 8, 24 and 48 bits, a few calls each.
                const std::string name = op.name;
                if (std::string(page.name) != "600dpi" || !(depth == 8 || depth == 24 || depth == 48) ||
                    !(name == "shrink50" || name == "enlarge150"))
                    continue;
                benchmark::RegisterBenchmark(("scanfx_uncached/" + stem).c_str(), RunScale, page, op, depth,
                                             CallPattern{false, false})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
                for (auto [row, cached] :
                     {std::pair<const char*, bool>{"scanfx_spaced", false}, {"scanfx_spaced_cached", true}})
                    benchmark::RegisterBenchmark((std::string(row) + "/" + stem).c_str(), RunScale, page, op, depth,
                                                 CallPattern{true, cached})
                        ->Unit(benchmark::kMillisecond)
                        ->UseManualTime()
                        ->Iterations(kSpacedCalls);
                if (depth != 48) continue;
                const std::string pair = std::string(page.name) + "/48then24bit/" + op.name;
                for (auto [row, cached] :
                     {std::pair<const char*, bool>{"scanfx_alternating", false}, {"scanfx_alternating_cached", true}})
                    benchmark::RegisterBenchmark((std::string(row) + "/" + pair).c_str(), RunScaleAlternating, page, op,
                                                 cached)
                        ->Unit(benchmark::kMillisecond)
                        ->UseManualTime()
                        ->Iterations(kSpacedCalls);
            }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
