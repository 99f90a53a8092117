/* scanfx info: what the tool sees in image files. */
#include <stdio.h>

#include "host/cli/commands/commands.h"
#include "host/errors.h"
#include "host/formats/icc_profile.h"
#include "host/formats/image_file.h"
#include "host/memory_budget.h"
#include "host/cli/image_job.h"

namespace {

// Reads each image file named on the command line and prints one line on what was found in it.
// RunInfo loads the files one after another under one memory budget, and the small text functions
// each turn one part of the loaded details into a piece of the line, or into an empty string when
// the file has no such part. A file that fails gets an error line and the loop goes on.
const OptionDef kInfoOptions[] = {
    {"--page", nullptr, ValueKind::kCount, "N", "describe page N of a multi-page TIFF", "the first", nullptr,
     INT32_MAX},
    kMaxMemoryOption,
};

/* A resolution to a tenth, without a trailing ".0": PNG stores whole pixels per metre,
   which puts 150 dpi at 150.01. Below 1, three significant digits, so that a density
   as low as 1 pixel per metre does not show as 0. */
std::string Tenths(double value) {
    char text[48];
    // 150.01 becomes "150.0" and then "150", while 72.5 stays "72.5". One pixel per metre is
    // 0.0254 dpi and keeps its digits through the first format. Zero takes the second one and ends
    // as "0".
    snprintf(text, sizeof(text), value > 0 && value < 1 ? "%.3g" : "%.1f", value);
    std::string shown = text;
    if (shown.size() > 2 && shown.compare(shown.size() - 2, 2, ".0") == 0) shown.resize(shown.size() - 2);
    return shown;
}

/* ", resolution 300 x 300 dpi", or nothing. */
std::string ResolutionText(const Resolution& resolution) {
    if (!resolution.present) return std::string();
    // Any unit other than inch and centimetre is shown as an aspect ratio, where only the relation
    // of the two numbers has a meaning.
    const char* unit = resolution.unit == ResolutionUnit::kInch         ? " dpi"
                       : resolution.unit == ResolutionUnit::kCentimetre ? " dots per cm"
                                                                        : " (aspect only)";
    return ", resolution " + Tenths(resolution.x) + " x " + Tenths(resolution.y) + unit;
}

/* ", metadata Make, Model, XMP, EXIF, orientation 6": what the file carries besides
   its pixels, by name, or nothing. */
std::string MetadataText(const Metadata& metadata) {
    std::string names;
    // Takes the names of the text fields, not their contents. The comma goes before every name but
    // the first, here and in the steps below.
    for (const auto& field : metadata.text) names += (names.empty() ? "" : ", ") + field.first;
    if (!metadata.xmp.empty()) names += names.empty() ? "XMP" : ", XMP";
    if (!metadata.exif.empty()) names += names.empty() ? "EXIF" : ", EXIF";
    // Zero stands for no orientation, so it is not shown.
    if (metadata.orientation != 0) {
        names += (names.empty() ? "orientation " : ", orientation ") + std::to_string(metadata.orientation);
    }
    return names.empty() ? std::string() : ", metadata " + names;
}

/* ", profile 'DESCRIPTION'", or nothing. */
std::string ProfileText(const std::vector<uint8_t>& profile) {
    if (profile.empty()) return std::string();
    IccSummary summary;
    std::string problem;
    // A damaged profile does not fail the file: the reason goes into the line in place of the
    // description, and the image is still described.
    if (!ReadIccSummary(profile, summary, problem)) return ", profile not readable (" + problem + ")";
    if (summary.description.empty()) return ", profile without a description";
    return ", profile '" + summary.description + "'";
}


int RunInfo(const ParsedArguments& parsed) {
    if (parsed.operands.empty()) parsed.Refuse("missing FILE");
    ReadOptions options;
    if (parsed.Has("--page")) options.page = parsed.Count("--page");
    // One budget serves all the files. The options hold only a pointer to it, so it has to stay
    // alive until the loop ends.
    MemoryBudget budget(parsed.Has("--max-memory") ? parsed.Memory("--max-memory") : DefaultMemoryLimit());
    options.budget = &budget;
    int status = kExitOk;
    for (const std::string& path : parsed.operands) {
        // The try block is inside the loop so that one unreadable file does not stop the others.
        // The status stays at failed once set, whatever the later files do.
        try {
            const LoadedImage loaded = ReadImageFile(path, options);
            const Image& image = loaded.image;
            char sizes[256];
            // Only short fields go through the fixed buffer. The path, profile and metadata can be
            // long and are joined as strings below, so they are not cut off.
            snprintf(sizes, sizeof(sizes),
                     ": format %s, width %u, height %u, bits per pixel %u, stride %u, maxval %u, compression %s, %u %s",
                     loaded.format.c_str(), image.width, image.height, image.bitsPerPixel, image.stride, image.maxval,
                     loaded.compression.c_str(), loaded.pages, loaded.pages == 1 ? "page" : "pages");
            const std::string line = DisplayName(path, false) + sizes + ResolutionText(loaded.details.resolution) +
                                     ProfileText(loaded.details.iccProfile) + MetadataText(loaded.details.metadata);
            printf("%s\n", Printable(line).c_str());
            // Notes go to stderr, so the line is flushed first to keep it ahead of its notes when
            // both streams end up in the same place.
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

} // namespace

// The description lists the fields in the order in which RunInfo prints them, and the two are kept
// in step by hand.
const CommandDef kInfoCommand = {
    "info",
    "info FILE...",
    "show the format, size, depth, resolution and profile of images",
    "scanfx info FILE...",
    R"(Reads each FILE (PNM, TIFF, PNG or JPEG) whole and prints one line for it: its
format, width, height, bits per pixel, the stride of its rows in memory (bytes per
row, rounded up to whole 32-bit words), its maxval, its compression and its number
of pages, then its resolution, the description of its embedded colour profile and
the names of the metadata it carries (text fields such as Make, Model or Software,
XMP, EXIF, the orientation) when it has them. A file that cannot be
read gets an error line instead, and the others are still shown. "-" is standard
input.
)",
    {Group(nullptr, kInfoOptions)},
    nullptr,
    "scanfx chart scan.ppm --width 1240 --height 1754\n"
    "scanfx scale scan.ppm preview.pgm --percent 25\n"
    "scanfx info scan.ppm preview.pgm\n",
    RunInfo,
};
