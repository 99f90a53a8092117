// SPDX-License-Identifier: MIT
/* scanfx demo: the tool's showcase on its own test charts, needing no input file. */
#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <new>
#include <system_error>

#include "host/cli/commands/commands.h"
#include "host/cli/options.h"
#include "host/cli/target_size.h"
#include "host/core/problem.h"
#include "host/formats/chart.h"
#include "host/formats/image_file.h"
#include "host/formats/output_file.h"
#include "host/library/colour.h"
#include "host/library/icc_profile.h"
#include "host/library/scaler.h"

namespace {

// Draws a test chart at five depths, saves it, scales it to three sizes and converts the two RGB
// charts to sRGB, printing a timed row for each image. RunDemo first has PrepareColourDirectory
// build a colour directory and make it the library's, since the later conversions find their
// profiles there. For each depth the scaled images are made from the untouched chart, and only
// then is the chart itself converted in place. The times cover drawing, scaling or converting, not
// the saving.
constexpr OptionDef kOutputDirOption = {
    "--output-dir", nullptr, ValueKind::kText, "DIR", "where the images go, created if missing", "out"};

const OptionDef kDemoOptions[] = {kOutputDirOption};

// A4 is 210 x 297 mm, which at 300 dots per inch is 2480.3 x 3507.9 pixels, rounded here to whole
// ones.
constexpr uint32_t kPageWidth = 2480;
constexpr uint32_t kPageHeight = 3508;
constexpr uint32_t kDepths[] = {1, 8, 16, 24, 48};
// With the chart itself this makes four images per depth, twenty in all; the two converted charts
// come on top.
constexpr uint32_t kPercents[] = {50, 37, 150};
const char kSrgbProfileFileName[] = "sRGB Color Space Profile.icm";

// Depth 1 gives pbm, 8 and 16 give pgm, 24 and 48 give ppm. The files are saved without naming a
// format, so the extension has to suit the depth.
const char* Extension(uint32_t bitsPerPixel) {
    if (bitsPerPixel == 1) return "pbm";
    return bitsPerPixel >= 24 ? "ppm" : "pgm";
}

std::string SizeText(uint32_t width, uint32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

using Clock = std::chrono::steady_clock;

// The steady clock never goes backwards when the system time is set. The cast drops the fraction,
// so work of 1.9 ms shows as 1.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The column widths repeat those of the heading that RunDemo prints; change both together.
void PrintRow(const std::string& file, uint32_t depth, const std::string& from, const std::string& to,
              long long milliseconds) {
    printf("%-24s %5u  %-10s %-10s %6lld\n", file.c_str(), depth, from.c_str(), to.c_str(), milliseconds);
    // Standard output is buffered in full when it is not a terminal; the flush lets each row
    // appear as soon as its image is done.
    fflush(stdout);
}

/* Makes colourDirectory a colour directory of its own with the library's sRGB profile
   and the tool's wide-gamut one, and has the library use it. */
void PrepareColourDirectory(const std::string& colourDirectory) {
    std::error_code error;
    std::filesystem::create_directories(colourDirectory, error);
    if (error) throw ToolError(colourDirectory, "cannot create the directory: " + error.message());
    // The directory in use must be asked for before SetUpColour switches to the new one, or the
    // profile would be looked for in the folder it is to be copied into.
    const std::string srgb = ColourDirectoryInUse() + "/" + kSrgbProfileFileName;
    // Overwriting lets the demo run again into the same folder, where the copy of an earlier run
    // would otherwise be an error.
    std::filesystem::copy_file(srgb, colourDirectory + "/" + kSrgbProfileFileName,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) throw ToolError(srgb, "cannot copy the sRGB profile: " + error.message());
    const std::vector<uint8_t> profile = MakeWideRgbProfile();
    OutputFile out(colourDirectory + "/" + kWideRgbProfileFileName);
    out.Write(profile.data(), profile.size());
    out.Commit();
    ColourOptions options;
    options.colourDirectory = colourDirectory;
    // Comes last, so that both profiles are in place when the library starts to use the directory.
    SetUpColour(options);
}

int RunDemo(const ParsedArguments& parsed) {
    parsed.ExpectOperands(0, {});
    // Stands when the option is not given. The option's table entry states the same default as
    // text for the help, so the two must agree.
    std::string directory = "out";
    parsed.Bind({{kOutputDirOption, directory}});
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw ToolError(directory, "cannot create the directory: " + error.message());
    const std::string colourDirectory = directory + "/colour";
    // Done before any chart is drawn, so a missing sRGB profile ends the run at once and not after
    // the first images.
    PrepareColourDirectory(colourDirectory);
    ColourOptions conversion;
    // A bare file name is enough, because the profile was just written into the directory that the
    // library now uses.
    conversion.profile = kWideRgbProfileFileName;

    printf("Test charts of %u x %u pixels (A4 at 300 dpi), scaled and converted by the library, in %s/\n", kPageWidth,
           kPageHeight, directory.c_str());
    printf("Colour directory %s/: \"%s\" (Wide RGB) to \"%s\" (sRGB)\n", colourDirectory.c_str(),
           kWideRgbProfileFileName, kSrgbProfileFileName);
    printf("%-24s %5s  %-10s %-10s %6s\n", "file", "depth", "from", "to", "ms");
    for (uint32_t depth : kDepths) {
        const std::string stem = "chart-" + std::to_string(depth) + "bit";
        const std::string chartFile = stem + "." + Extension(depth);
        const Clock::time_point drawStart = Clock::now();
        Image chart;
        try {
            chart = MakeChart(kPageWidth, kPageHeight, depth);
        } catch (const std::bad_alloc&) {
            // Turns the bare exception into one that names the chart and keeps memory as the kind
            // of problem.
            throw ToolError(directory + "/" + chartFile, "not enough memory for the chart", ProblemKind::kMemory);
        }
        const long long drawMilliseconds = MillisecondsSince(drawStart);
        SaveImageFile(chart, directory + "/" + chartFile);
        PrintRow(chartFile, depth, "(chart)", SizeText(chart.width, chart.height), drawMilliseconds);

        for (uint32_t percent : kPercents) {
            SizeRequest request;
            // The request counts thousandths of a percent, so 37 percent is 37000. At 50 percent
            // the page becomes 1240 x 1754 pixels, at 150 percent 3720 x 5262.
            request.percentThousandths = uint64_t{percent} * 1000;
            const TargetSize size = ComputeTargetSize(chart.width, chart.height, request);
            const std::string file = stem + "-" + std::to_string(percent) + "pct." + Extension(depth);
            const Clock::time_point scaleStart = Clock::now();
            // Each size is made from the full chart, never from an earlier result, so the losses
            // of one scaling do not carry into the next.
            const Image scaled = ResizeImage(chart, size.width, size.height, directory + "/" + chartFile);
            const long long scaleMilliseconds = MillisecondsSince(scaleStart);
            SaveImageFile(scaled, directory + "/" + file);
            PrintRow(file, depth, SizeText(chart.width, chart.height), SizeText(scaled.width, scaled.height),
                     scaleMilliseconds);
        }

        // Only the RGB depths have colours that the library converts; the black-and-white and grey
        // charts end with their scaled copies.
        if (depth == 24 || depth == 48) {
            const std::string file = stem + "-srgb." + Extension(depth);
            const Clock::time_point convertStart = Clock::now();
            // Replaces the chart's own pixels, so it has to follow the scaling loop and the saving
            // of the chart, which would otherwise show the converted colours.
            ConvertImage(chart, conversion, directory + "/" + chartFile);
            const long long convertMilliseconds = MillisecondsSince(convertStart);
            SaveImageFile(chart, directory + "/" + file);
            // The size does not change here, so the two columns name the profiles instead.
            PrintRow(file, depth, "Wide RGB", "sRGB", convertMilliseconds);
        }
    }
    return kExitOk;
}

} // namespace

const CommandDef kDemoCommand = {
    "demo",
    "demo",
    "write test charts at every depth, scaled and colour-converted",
    "scanfx demo [--output-dir DIR]",
    R"(Writes the test chart of an A4 page at 300 dpi (2480 x 3508 pixels) at each depth the
library takes (1, 8, 16, 24 and 48 bits per pixel), scales each to 50 %, 37 % and
150 %, and writes all twenty images under DIR as chart-<depth>bit.<ext> and
chart-<depth>bit-<percent>pct.<ext>.

It also makes DIR/colour/, a colour directory holding a copy of the library's sRGB
profile and a wide-gamut RGB profile that the tool writes itself ("scanfx Wide
RGB.icm"), makes it the library's colour directory, and converts the 24- and 48-bit
charts, taken as wide-gamut RGB, to sRGB with the library: chart-24bit-srgb.ppm and
chart-48bit-srgb.ppm. Saturated colours outside sRGB are clipped.

It prints a table of the files with their depth, their size or profile before and
after, and the milliseconds spent making, scaling or converting each.
)",
    {Group(nullptr, kDemoOptions)},
    nullptr,
    "scanfx demo --output-dir /tmp/scanfx-demo\n",
    RunDemo,
};
