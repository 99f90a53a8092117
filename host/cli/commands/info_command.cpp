// SPDX-License-Identifier: MIT
/* scanfx info: what the tool sees in image files, from their headers and metadata
   alone, as lines or as JSON for scripts. */
#include <stdio.h>
#include <stdlib.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "host/cli/commands/commands.h"
#include "host/cli/image_job.h"
#include "host/core/memory_budget.h"
#include "host/core/problem.h"
#include "host/core/text.h"
#include "host/formats/image_file.h"
#include "host/library/icc_profile.h"

namespace {

/* --max-memory as the other commands take it, for what info holds: never the pixels. */
OptionDef InfoMaxMemoryOption() {
    OptionDef option = kMaxMemoryOption;
    option.help = "refuse a file whose headers and metadata take more memory than SIZE bytes to read (K, M, G or T "
                  "for binary multiples), such as a TIFF from a pipe, which is held whole";
    return option;
}

constexpr OptionDef kInfoPageOption = {"--page",
                                       nullptr,
                                       ValueKind::kCount,
                                       "N",
                                       "describe page N of a multi-page TIFF",
                                       "the first; with --json every page",
                                       nullptr,
                                       INT32_MAX};
constexpr OptionDef kJsonOption = {
    "--json",
    nullptr,
    ValueKind::kFlag,
    nullptr,
    "print a JSON array with an object for each file that could be read, described below",
    nullptr};

const OptionDef kInfoMaxMemoryOption = InfoMaxMemoryOption();

const OptionDef kInfoOptions[] = {kInfoPageOption, kJsonOption, kInfoMaxMemoryOption};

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

/* The names of what a file carries besides its pixels but its orientation: its text
   fields (Make, Model ...), then XMP and EXIF. */
std::vector<std::string> MetadataNames(const Metadata& metadata) {
    std::vector<std::string> names;
    for (const auto& field : metadata.text) names.push_back(field.first);
    if (!metadata.xmp.empty()) names.push_back("XMP");
    if (!metadata.exif.empty()) names.push_back("EXIF");
    return names;
}

/* ", metadata Make, Model, XMP, EXIF, orientation 6": what the file carries besides
   its pixels, by name, or nothing. */
std::string MetadataText(const Metadata& metadata) {
    std::string names;
    for (const std::string& name : MetadataNames(metadata)) names += (names.empty() ? "" : ", ") + name;
    if (metadata.orientation != 0) {
        names += (names.empty() ? "orientation " : ", orientation ") + std::to_string(metadata.orientation);
    }
    return names.empty() ? std::string() : ", metadata " + names;
}

/* An embedded profile's description: empty when it has none; false, with the
   problem, when it cannot be read. */
bool ProfileDescription(const std::vector<uint8_t>& profile, std::string& description, std::string& problem) {
    IccSummary summary;
    if (!ReadIccSummary(profile, summary, problem)) return false;
    description = summary.description;
    return true;
}

/* ", profile 'DESCRIPTION'", or nothing. */
std::string ProfileText(const std::vector<uint8_t>& profile) {
    if (profile.empty()) return std::string();
    std::string description;
    std::string problem;
    if (!ProfileDescription(profile, description, problem)) return ", profile not readable (" + problem + ")";
    if (description.empty()) return ", profile without a description";
    return ", profile '" + description + "'";
}

/* The line of a file's page. */
std::string PageLine(const std::string& path, const LoadedImage& page) {
    const Image& image = page.image;
    char sizes[256];
    snprintf(sizes, sizeof(sizes),
             ": format %s, width %u, height %u, bits per pixel %u, stride %u, maxval %u, compression %s, %u %s",
             page.format.c_str(), image.width, image.height, image.bitsPerPixel, image.stride, image.maxval,
             page.compression.c_str(), page.pages, page.pages == 1 ? "page" : "pages");
    return DisplayName(path, false) + sizes + ResolutionText(page.details.resolution) +
           ProfileText(page.details.iccProfile) + MetadataText(page.details.metadata);
}

using Json = nlohmann::ordered_json;

/* [x, y] in dots per inch, as the line shows them rounded; null without a resolution
   or with only an aspect ratio. */
Json ResolutionJson(const Resolution& resolution) {
    if (!resolution.present || resolution.unit == ResolutionUnit::kNone) return nullptr;
    const double perInch = resolution.unit == ResolutionUnit::kCentimetre ? 2.54 : 1;
    return Json::array({strtod(Tenths(resolution.x * perInch).c_str(), nullptr),
                        strtod(Tenths(resolution.y * perInch).c_str(), nullptr)});
}

/* The object of page number `number` of path; a profile that cannot be read is null,
   with a note. */
Json PageJson(const std::string& path, uint32_t number, const LoadedImage& page, std::vector<std::string>& notes) {
    Json profile = nullptr;
    if (!page.details.iccProfile.empty()) {
        std::string description;
        std::string problem;
        if (ProfileDescription(page.details.iccProfile, description, problem)) {
            profile = description;
        } else {
            notes.push_back(DisplayName(path, false) + ": page " + std::to_string(number) +
                            ": the colour profile is not readable (" + problem + ")");
        }
    }
    const Metadata& metadata = page.details.metadata;
    return Json{
        {"number", number},
        {"width", page.image.width},
        {"height", page.image.height},
        {"depth", page.image.bitsPerPixel},
        {"maxval", page.image.maxval},
        {"resolution", ResolutionJson(page.details.resolution)},
        {"compression", page.compression},
        {"profile", profile},
        {"metadata", MetadataNames(metadata)},
        {"orientation", metadata.orientation != 0 ? Json(metadata.orientation) : Json(nullptr)},
    };
}

int RunInfo(const ParsedArguments& parsed) {
    if (parsed.operands.empty()) parsed.Refuse("missing FILE");
    bool json = false;
    std::optional<uint32_t> pageChosen;
    parsed.Bind({{kJsonOption, json}, {kInfoPageOption, pageChosen}});
    ReadOptions options;
    // The lines show one page; JSON every page unless one is chosen.
    options.page = pageChosen ? *pageChosen : json ? 0 : 1;
    MemoryBudget budget(ReadMemoryLimit(parsed, kInfoMaxMemoryOption));
    options.budget = &budget;
    int status = kExitOk;
    Json files = Json::array();
    for (const std::string& path : parsed.operands) {
        try {
            const std::vector<LoadedImage> pages = DescribeImageFile(path, options);
            std::vector<std::string> notes;
            if (json) {
                Json described = Json::array();
                for (size_t i = 0; i < pages.size(); ++i) {
                    const uint32_t number = options.page != 0 ? options.page : static_cast<uint32_t>(i + 1);
                    described.push_back(PageJson(path, number, pages[i], notes));
                }
                files.push_back(Json{{"path", path},
                                     {"format", pages.front().format},
                                     {"pages", pages.front().pages},
                                     {"page_details", described}});
            } else {
                printf("%s\n", Printable(PageLine(path, pages.front())).c_str());
                fflush(stdout);
            }
            for (const LoadedImage& page : pages) PrintNotes(page.notes);
            PrintNotes(notes);
        } catch (const ToolError& error) {
            fflush(stdout);
            PrintError(error);
            status = kExitFailed;
        }
    }
    // Text that is not UTF-8 (a file's name, a Latin-1 field) is shown with U+FFFD.
    if (json) printf("%s\n", files.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    return status;
}

} // namespace

const CommandDef kInfoCommand = {
    "info",
    "info FILE...",
    "show the format, size, depth, resolution and profile of images",
    "scanfx info FILE...\n"
    "scanfx info --json FILE...",
    R"(Reads the headers and metadata of each FILE (PNM, TIFF, PNG or JPEG), never its
pixels, and prints one line for it: its format, width, height, bits per pixel, the
stride of its rows in memory (bytes per row, rounded up to whole 32-bit words), its
maxval, its compression and its number of pages, then its resolution, the
description of its embedded colour profile and the names of the metadata it carries
(text fields such as Make, Model or Software, XMP, EXIF, the orientation) when it
has them. A file that cannot be read gets an error line on standard error instead,
the others are still shown, and the exit status is 1. "-" is standard input.
)",
    {Group(nullptr, kInfoOptions)},
    R"(With --json, standard output is one JSON array with an object for each file read,
in order, for scripts: "path" (as given; bytes that are not UTF-8 shown as U+FFFD),
"format" (P1 to P6, TIFF, PNG or JPEG), "pages" (how many the file has) and
"page_details", an array of an object for each page (every page, or the one --page
chooses): "number" (from 1), "width" and "height" in pixels, "depth" in bits per
pixel (1, 8, 16, 24 or 48), "maxval", "resolution" as [x, y] in dots per inch (null
when the file states none, or only an aspect ratio), "compression", "profile" (the
embedded profile's description, "" without one; null when there is no profile or it
cannot be read), "metadata" (the names of the text fields, then "XMP" and "EXIF"
when present) and "orientation" (1 to 8, or null). Files that fail are left out of
the array.
)",
    "scanfx chart scan.ppm --width 1240 --height 1754\n"
    "scanfx scale scan.ppm preview.pgm --percent 25\n"
    "scanfx info scan.ppm preview.pgm\n"
    "scanfx info --json scan.ppm preview.pgm\n",
    RunInfo,
};
