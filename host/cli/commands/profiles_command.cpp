// SPDX-License-Identifier: MIT
/* scanfx profiles: the colour directory's profiles, and the two the library picks. */
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "host/cli/colour_options.h"
#include "host/cli/commands/commands.h"
#include "host/core/problem.h"
#include "host/core/text.h"
#include "host/library/colour.h"
#include "host/library/icc_profile.h"

namespace {

// Lists the colour directory and reports which source and destination profile a conversion would
// use. ListDirectory turns each file into an entry, either a profile with its columns or a file
// with the reason it is not one, and PrintEntries aligns them. RunProfiles sets up the colour
// options before it asks for the directory or the choice, since both depend on that set-up. It
// prints the whole report first and only then fails, so the listing is there to explain the error.
struct Entry {
    std::string name;
    std::string space;
    std::string profileClass;
    std::string description; /* or what is wrong with the file */
    bool profile;
};

/* The bytes of a profile file the listing shows; false, with problem set to what the
   listing says of the file instead, when it cannot be read (for want of memory too:
   the other files are listed still). */
bool ReadListedFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& problem) {
    try {
        bytes = ReadColourFile(path, path);
        return true;
    } catch (const ToolError& error) {
        problem = error.Text();
        return false;
    }
}

// Throws when the directory cannot be opened or read to its end, but a problem with one file only
// becomes that file's description.
std::vector<Entry> ListDirectory(const std::string& directory) {
    std::vector<Entry> entries;
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error) throw ToolError(directory, "cannot list the colour directory: " + error.message());
    // A failed increment leaves the iterator at the end, so the loop stops as if it were done; the
    // check of error after the loop tells the two apart.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (it->is_directory(error)) continue; /* the library never picks one */
        Entry entry;
        // The shown name goes through Printable, while the name check and the reading below use
        // the name as it is on disk.
        entry.name = Printable(it->path().filename().string());
        std::vector<uint8_t> bytes;
        IccSummary summary;
        std::string problem = ColourNameProblem(it->path().filename().string());
        // Each branch runs only if the one before found nothing wrong, so a file with an unusable
        // name is not read, and summary is used only after ReadIccSummary has filled it.
        if (!problem.empty()) {
            // Whatever it holds, the library cannot be given it by its name.
            entry.profile = false;
            entry.description = "not usable: " + problem;
        } else if (!ReadListedFile(it->path().string(), bytes, problem)) {
            entry.profile = false;
            entry.description = problem;
        } else if (!ReadIccSummary(bytes, summary, problem)) {
            entry.profile = false;
            entry.description = problem;
        } else {
            entry.profile = true;
            entry.space = Printable(summary.colourSpace);
            entry.profileClass = Printable(summary.profileClass);
            entry.description = Printable(summary.description);
        }
        entries.push_back(entry);
    }
    if (error) throw ToolError(directory, "cannot list the colour directory: " + error.message());
    // A directory iterator promises no order. Names compare byte by byte, so "Z.icm" comes before
    // "a.icm".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

void PrintEntries(const std::vector<Entry>& entries) {
    if (entries.empty()) {
        puts("  (no files)");
        return;
    }
    // The widths count bytes, as the padding of printf does. Entries that are not profiles have an
    // empty space and class and so do not widen those columns.
    int nameWidth = 0, spaceWidth = 0, classWidth = 0;
    for (const Entry& entry : entries) {
        nameWidth = std::max(nameWidth, static_cast<int>(entry.name.size()));
        spaceWidth = std::max(spaceWidth, static_cast<int>(entry.space.size()));
        classWidth = std::max(classWidth, static_cast<int>(entry.profileClass.size()));
    }
    for (const Entry& entry : entries) {
        std::string line;
        if (entry.profile) {
            char columns[64];
            snprintf(columns, sizeof columns, "  %-*s  %-*s  ", spaceWidth, entry.space.c_str(), classWidth,
                     entry.profileClass.c_str());
            // The description is joined on as a string, outside the fixed buffer, so its length is
            // not limited by the 64 bytes. With "RGB" and "GRAY" listed the space column is 4
            // wide, and "RGB" gets one blank more.
            line = columns + entry.description;
        } else {
            line = "  " + entry.description;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        printf("  %-*s%s\n", nameWidth, entry.name.c_str(), line.c_str());
    }
}

/* A resolved path, marked when no file is there. */
std::string Resolved(const std::string& path) {
    // With an error code, exists does not throw; a path that cannot be examined counts as missing.
    std::error_code error;
    return std::filesystem::exists(path, error) ? path : path + " (no such file)";
}

int RunProfiles(const ParsedArguments& parsed) {
    parsed.ExpectOperands(0, {});
    const ColourOptions options = ReadColourOptions(parsed);
    SetUpColour(options);
    const std::string directory = ColourDirectoryInUse();
    // Listed before the first line is printed, so a directory that cannot be read gives an error
    // and no half report.
    const std::vector<Entry> entries = ListDirectory(directory);
    // A path is not a name the library could find; convert copies such a file into a
    // colour directory of its own, so it is shown as given.
    const bool givenAsPath = IsProfilePath(options.profile);
    // The lookup works on a copy without the path, so the library still resolves the destination
    // while options.profile keeps the path for the report.
    ColourOptions lookup = options;
    if (givenAsPath) lookup.profile.clear();
    const ProfileChoice choice = ChooseProfiles(lookup);
    std::string pathProblem;
    if (givenAsPath) {
        std::vector<uint8_t> bytes;
        IccSummary summary;
        // The result of ReadIccSummary is not needed: from here on an empty pathProblem means that
        // the file was read and is a profile.
        if (ReadListedFile(options.profile, bytes, pathProblem)) ReadIccSummary(bytes, summary, pathProblem);
    }

    printf("Colour directory: %s\n", Printable(directory).c_str());
    PrintEntries(entries);
    if (!options.device.empty()) {
        std::string associated;
        for (const std::string& file : options.deviceProfiles) associated += (associated.empty() ? "" : ", ") + file;
        printf("Device: %s (associated profiles: %s)\n", Printable(options.device).c_str(),
               associated.empty() ? "none" : Printable(associated).c_str());
    }
    // The library resolves the destination first; without one it looks for no source.
    const bool noProfileGiven = lookup.profile.empty() && choice.result == kIcmNotAccepted;
    // The cases go from the most specific to the least: a path is shown as given, a resolved
    // source with its path, and kIcmNotAccepted is worded by whether a name was given at all.
    if (givenAsPath) {
        const std::string shown = pathProblem.empty() ? options.profile : "none (" + pathProblem + ")";
        printf("Source profile: %s\n", Printable(shown).c_str());
    } else if (choice.result == kIcmOk) {
        printf("Source profile: %s\n", Printable(Resolved(choice.source)).c_str());
    } else if (noProfileGiven) {
        puts("Source profile: none (no --profile given)");
    } else if (choice.result == kIcmNotAccepted) {
        puts("Source profile: none (not in the colour directory)");
    } else {
        puts("Source profile: none");
    }
    // Every result but kIcmNoDestination has a destination to show, even when the source was not
    // found.
    if (choice.result == kIcmNoDestination) {
        puts("Destination profile: none");
    } else {
        printf("Destination profile: %s\n", Printable(Resolved(choice.destination)).c_str());
    }
    // Having no --profile is a normal way to ask for the destination alone, so it does not fail.
    // The flush puts the report out before the error.
    if (choice.result != kIcmOk && !noProfileGiven) {
        fflush(stdout);
        FailChoice(lookup, choice);
    }
    if (!pathProblem.empty()) {
        fflush(stdout);
        throw ToolError(options.profile, pathProblem);
    }
    return kExitOk;
}

} // namespace

const CommandDef kProfilesCommand = {
    "profiles",
    "profiles",
    "list the colour profiles and the two the library picks",
    "scanfx profiles [--profile PROFILE] [--device NAME] [--device-profile FILE]... [--colour-dir DIR]",
    R"(Lists the files of the colour directory, each with its colour space, profile class and
description (files that are not ICC profiles are listed as such, and so are files
whose names hold a '\' or a ':', which the library would take as a path;
subdirectories are left out), then the source and destination profiles that the
scanfx library resolves for a colour conversion: the source is the file of the
colour directory named PROFILE, the destination the device's first associated
input-class ('scnr') profile, or "sRGB Color Space Profile.icm" when there is none.
A PROFILE with a '/' in it is a file outside the colour directory, shown as given
when it is an ICC profile.
)",
    {kColourOptionGroup},
    "Exit status 1 when a PROFILE is given that the library does not find, or a path that is not an ICC "
    "profile.\n",
    "scanfx profiles --profile \"sRGB Color Space Profile.icm\" --device scanner\n",
    RunProfiles,
};
