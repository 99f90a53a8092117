// SPDX-License-Identifier: MIT
/* The colour options' table and their reading. */
#include "host/cli/colour_options.h"

#include "host/core/problem.h"
#include "host/core/text.h"
#include "host/library/wide_text.h"

namespace {

const OptionDef kColourOptions[] = {
    {"--profile", nullptr, ValueKind::kText, "PROFILE",
     "the source profile: a file of the colour directory by its name (letter case counts; no '\\' or ':'), or "
     "any ICC file by a path with a '/' in it (./scanner.icc)",
     nullptr},
    {"--device", nullptr, ValueKind::kText, "NAME", "the scanner device (at most 127 UTF-16 code units)", nullptr},
    {"--device-profile", nullptr, ValueKind::kText, "FILE",
     "associate FILE of the colour directory with the device for this run; may be repeated, in order of preference",
     nullptr, nullptr, 0, true},
    {"--colour-dir", nullptr, ValueKind::kText, "DIR", "the colour directory instead of the library's default",
     nullptr},
};

/* text as UTF-16, checked to be well-formed UTF-8 without NUL characters. */
WideString Checked(const ParsedArguments& parsed, const char* option, const std::string& text) {
    WideString wide;
    if (!Utf8ToWide(text, wide)) {
        parsed.Refuse(std::string(option) + " needs a name in well-formed UTF-8 without NUL characters");
    }
    return wide;
}

} // namespace

void CheckColourName(const ParsedArguments& parsed, const char* option, const std::string& name) {
    const std::string problem = ColourNameProblem(name);
    if (!problem.empty() || name == "." || name == "..") {
        parsed.Refuse(std::string(option) + " takes the name of a file in the colour directory, not '" +
                      Printable(name) + "'" + (problem.empty() ? std::string() : " (" + problem + ")"));
    }
}

void CheckColourDirectory(const ParsedArguments& parsed, const std::string& directory) {
    // The library's paths are Windows paths, in which a backslash separates
    // folders: 'a\b' would silently become a/b.
    if (directory.find('\\') != std::string::npos) {
        parsed.Refuse("--colour-dir cannot take a path with a backslash ('" + Printable(directory) +
                      "'): the library reads a backslash as a folder separator");
    }
}

const OptionGroup kColourOptionGroup = Group("Colour", kColourOptions);

ColourOptions ReadColourOptions(const ParsedArguments& parsed) {
    ColourOptions options;
    if (parsed.Has("--profile")) {
        options.profile = parsed.Text("--profile");
        Checked(parsed, "--profile", options.profile);
        // A path is read by the tool itself; a name goes to the library.
        const std::string problem = ColourNameProblem(options.profile);
        if (!IsProfilePath(options.profile) && !problem.empty()) {
            parsed.Refuse("--profile takes a file of the colour directory by its name, not '" +
                          Printable(options.profile) + "' (" + problem +
                          "); give a file elsewhere by a path with a '/' in it");
        }
    }
    if (parsed.Has("--device")) {
        options.device = parsed.Text("--device");
        if (Checked(parsed, "--device", options.device).size() > kMaxDeviceNameUnits) {
            parsed.Refuse("--device takes a name of at most " + std::to_string(kMaxDeviceNameUnits) +
                          " UTF-16 code units");
        }
    }
    options.deviceProfiles = parsed.Texts("--device-profile");
    for (const std::string& file : options.deviceProfiles) {
        Checked(parsed, "--device-profile", file);
        CheckColourName(parsed, "--device-profile", file);
    }
    if (!options.deviceProfiles.empty() && options.device.empty()) parsed.Refuse("--device-profile needs --device");
    if (parsed.Has("--colour-dir")) {
        options.colourDirectory = parsed.Text("--colour-dir");
        CheckColourDirectory(parsed, options.colourDirectory);
    }
    return options;
}
