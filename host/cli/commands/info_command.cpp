/* scanfx info: what the tool sees in image files. */
#include <stdio.h>

#include "host/cli/commands/commands.h"
#include "host/errors.h"
#include "host/formats/icc_profile.h"
#include "host/formats/image_file.h"
#include "host/memory_budget.h"
#include "host/cli/options.h"

namespace {

const char kCommand[] = "scanfx info";

const char kHelp[] = R"(Usage: scanfx info FILE...

Reads each FILE (PNM, TIFF or PNG) whole and prints one line for it: its format,
width, height, bits per pixel, the stride of its rows in memory (bytes per row,
rounded up to whole 32-bit words) and its maxval, then its resolution and the
description of its embedded colour profile when it has them. A file that cannot be
read gets an error line instead, and the others are still shown. "-" is standard
input.

Options:
  --page N          the page of a multi-page TIFF (the first by default)
  --max-memory SIZE refuse images that need more than SIZE bytes (K, M, G or T for
                    binary multiples); by default half the physical memory
  -h, --help        show this help

Example:
  scanfx info scan.ppm preview.pgm
)";

/* A resolution to a tenth, without a trailing ".0": PNG stores whole pixels per metre,
   which puts 150 dpi at 150.01. Below 1, three significant digits, so that a density
   as low as 1 pixel per metre does not show as 0. */
std::string Tenths(double value) {
    char text[48];
    snprintf(text, sizeof(text), value > 0 && value < 1 ? "%.3g" : "%.1f", value);
    std::string shown = text;
    if (shown.size() > 2 && shown.compare(shown.size() - 2, 2, ".0") == 0) shown.resize(shown.size() - 2);
    return shown;
}

/* ", resolution 300 x 300 dpi", or nothing. */
std::string ResolutionText(const Resolution& resolution) {
    if (!resolution.present) return std::string();
    const char* unit = resolution.unit == ResolutionUnit::kInch         ? " dpi"
                       : resolution.unit == ResolutionUnit::kCentimetre ? " dots per cm"
                                                                        : " (aspect only)";
    return ", resolution " + Tenths(resolution.x) + " x " + Tenths(resolution.y) + unit;
}

/* ", profile 'DESCRIPTION'", or nothing. */
std::string ProfileText(const std::vector<uint8_t>& profile) {
    if (profile.empty()) return std::string();
    IccSummary summary;
    std::string problem;
    if (!ReadIccSummary(profile, summary, problem)) return ", profile not readable (" + problem + ")";
    if (summary.description.empty()) return ", profile without a description";
    return ", profile '" + summary.description + "'";
}

} // namespace

int RunInfo(const Arguments& args) {
    const ParsedArguments parsed = ParseArguments(kCommand, args, {{"--page", true}, {"--max-memory", true}});
    if (parsed.help) {
        fputs(kHelp, stdout);
        return kExitOk;
    }
    if (parsed.operands.empty()) throw UsageError(kCommand, "missing FILE");
    ReadOptions options;
    if (parsed.Has("--page")) {
        const std::string& text = parsed.Value("--page");
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(text) == 0) {
            throw UsageError(kCommand, "--page needs a page number from 1, not '" + text + "'");
        }
        options.page = static_cast<uint32_t>(std::stoul(text));
    }
    MemoryBudget budget(parsed.Has("--max-memory")
                            ? ParseMemorySize(kCommand, "--max-memory", parsed.Value("--max-memory"))
                            : DefaultMemoryLimit());
    options.budget = &budget;
    int status = kExitOk;
    for (const std::string& path : parsed.operands) {
        try {
            const LoadedImage loaded = ReadImageFile(path, options);
            const Image& image = loaded.image;
            char sizes[160];
            snprintf(sizes, sizeof(sizes), ": format %s, width %u, height %u, bits per pixel %u, stride %u, maxval %u",
                     loaded.format.c_str(), image.width, image.height, image.bitsPerPixel, image.stride, image.maxval);
            const std::string line = DisplayName(path, false) + sizes + ResolutionText(loaded.details.resolution) +
                                     ProfileText(loaded.details.iccProfile);
            printf("%s\n", Printable(line).c_str());
            fflush(stdout);
            for (const std::string& note : loaded.notes) fprintf(stderr, "scanfx: %s\n", Printable(note).c_str());
        } catch (const ToolError& error) {
            fflush(stdout);
            PrintError(error);
            status = kExitFailed;
        }
    }
    return status;
}
