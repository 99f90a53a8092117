/* scanfx demo: the tool's showcase on its own test charts, needing no input file. */
#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <new>
#include <system_error>

#include "commands/commands.h"
#include "host/chart.h"
#include "host/errors.h"
#include "host/image_file.h"
#include "host/options.h"
#include "host/scaler.h"
#include "host/target_size.h"

namespace {

// Draws a chart at each depth, saves it, scales it to each percentage and saves those results too,
// printing a table row after every file. The chart stays in memory for the inner loop, so each
// scaling starts from the original pixels and not from an earlier result. The times cover only the
// drawing or the scaling, since the clock is read again before the file is saved. The first
// failure ends the run as an exception, and the files already written stay.
const char kCommand[] = "scanfx demo";

const char kHelp[] = R"(Usage: scanfx demo [--output-dir DIR]

Writes the test chart of an A4 page at 300 dpi (2480 x 3508 pixels) at each depth the
library takes (1, 8, 16, 24 and 48 bits per pixel), scales each to 50 %, 37 % and
150 %, and writes all twenty images under DIR as chart-<depth>bit.<ext> and
chart-<depth>bit-<percent>pct.<ext>. It prints a table of the files with their depth,
their size before and after, and the milliseconds spent making the chart or scaling it.

Options:
  --output-dir DIR   where the images go, created if missing (default "out")
  -h, --help         show this help

Example:
  scanfx demo --output-dir /tmp/scanfx-demo
)";

// A4 is 210 x 297 mm: 210 / 25.4 * 300 = 2480.3 and 297 / 25.4 * 300 = 3507.9, each rounded to the
// nearest pixel.
constexpr uint32_t kPageWidth = 2480;
constexpr uint32_t kPageHeight = 3508;
constexpr uint32_t kDepths[] = {1, 8, 16, 24, 48};
// Each depth gives one chart and three scaled images, so five depths make the twenty files the
// help text promises; a change to either list must be carried over there.
constexpr uint32_t kPercents[] = {50, 37, 150};

const char* Extension(uint32_t bitsPerPixel) {
    if (bitsPerPixel == 1) return "pbm";
    return bitsPerPixel >= 24 ? "ppm" : "pgm";
}

std::string SizeText(uint32_t width, uint32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

using Clock = std::chrono::steady_clock;

// duration_cast drops the fraction, so 1.9 ms is shown as 1. The steady clock keeps a change of
// the system time out of the result.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void PrintRow(const std::string& file, uint32_t depth, const std::string& from, const std::string& to,
              long long milliseconds) {
    // The column widths match those of the heading printed in RunDemo; the longest name,
    // chart-48bit-150pct.ppm, has 22 characters and fits in 24.
    printf("%-24s %5u  %-10s %-10s %6lld\n", file.c_str(), depth, from.c_str(), to.c_str(), milliseconds);
    // Flushed per row so that progress shows while the next image is still being made, even when
    // the output is buffered.
    fflush(stdout);
}

} // namespace

int RunDemo(const Arguments& args) {
    const ParsedArguments parsed = ParseArguments(kCommand, args, {{"--output-dir", true}});
    if (parsed.help) {
        fputs(kHelp, stdout);
        return kExitOk;
    }
    ExpectOperands(kCommand, parsed, 0, {});
    const std::string directory = parsed.Has("--output-dir") ? parsed.Value("--output-dir") : "out";
    // An empty name would turn "DIR/file" into "/file" and put the images in the root directory.
    if (directory.empty()) throw UsageError(kCommand, "--output-dir needs a directory name");
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    // The error code is tested and not the return value, which is also false when the directory
    // already exists.
    if (error) throw ToolError(directory, "cannot create the directory: " + error.message());

    printf("Test charts of %u x %u pixels (A4 at 300 dpi), scaled by the library, in %s/\n", kPageWidth, kPageHeight,
           directory.c_str());
    printf("%-24s %5s  %-10s %-10s %6s\n", "file", "depth", "from", "to", "ms");
    for (uint32_t depth : kDepths) {
        const std::string stem = "chart-" + std::to_string(depth) + "bit";
        const std::string chartFile = stem + "." + Extension(depth);
        const Clock::time_point drawStart = Clock::now();
        Image chart;
        try {
            chart = MakeChart(kPageWidth, kPageHeight, depth);
        } catch (const std::bad_alloc&) {
            // Turned into a ToolError so that the message names the chart that did not fit in
            // memory.
            throw ToolError(directory + "/" + chartFile, "not enough memory for the chart");
        }
        const long long drawMilliseconds = MillisecondsSince(drawStart);
        SaveImageFile(chart, directory + "/" + chartFile);
        PrintRow(chartFile, depth, "(chart)", SizeText(chart.width, chart.height), drawMilliseconds);

        for (uint32_t percent : kPercents) {
            SizeRequest request;
            request.percentThousandths = uint64_t{percent} * 1000;
            // For 37 %, 2480 x 3508 gives 917.6 x 1297.96, rounded to 918 x 1298. No resolution is
            // passed because only a dpi request reads it.
            const TargetSize size = ComputeTargetSize(chart.width, chart.height, request);
            const std::string file = stem + "-" + std::to_string(percent) + "pct." + Extension(depth);
            const Clock::time_point scaleStart = Clock::now();
            const Image scaled = ResizeImage(chart, size.width, size.height, directory + "/" + chartFile);
            const long long scaleMilliseconds = MillisecondsSince(scaleStart);
            SaveImageFile(scaled, directory + "/" + file);
            PrintRow(file, depth, SizeText(chart.width, chart.height), SizeText(scaled.width, scaled.height),
                     scaleMilliseconds);
        }
    }
    return kExitOk;
}
