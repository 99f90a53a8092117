/* The colour options' table and their reading. */
#include "host/cli/colour_options.h"

#include "host/errors.h"
#include "host/library/wide_text.h"

namespace {

// Turns the parsed colour arguments into a ColourOptions, refusing bad values before they are
// used. The reader looks options up by the same literal names as this table, so a rename must be
// made in both. Names are kept as the UTF-8 text given; their UTF-16 form serves only to check and
// measure them.
const OptionDef kColourOptions[] = {
    {"--profile", nullptr, ValueKind::kText, "PROFILE",
     "the source profile: a file of the colour directory by its name (letter case counts), or any ICC file by a "
     "path with a '/' in it (./scanner.icc)",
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
    // Refuse throws, so a name that fails the conversion never reaches the return below.
    if (!Utf8ToWide(text, wide)) {
        parsed.Refuse(std::string(option) + " needs a name in well-formed UTF-8 without NUL characters");
    }
    return wide;
}

} // namespace

const OptionGroup kColourOptionGroup = Group("Colour", kColourOptions);

ColourOptions ReadColourOptions(const ParsedArguments& parsed) {
    ColourOptions options;
    if (parsed.Has("--profile")) {
        options.profile = parsed.Text("--profile");
        Checked(parsed, "--profile", options.profile);
    }
    if (parsed.Has("--device")) {
        options.device = parsed.Text("--device");
        // The limit counts UTF-16 units, not characters: with the 127 the table states, 64
        // characters outside the BMP take two units each, 128 in all, and are refused.
        if (Checked(parsed, "--device", options.device).size() > kMaxDeviceNameUnits) {
            parsed.Refuse("--device takes a name of at most " + std::to_string(kMaxDeviceNameUnits) +
                          " UTF-16 code units");
        }
    }
    options.deviceProfiles = parsed.Texts("--device-profile");
    for (const std::string& file : options.deviceProfiles) {
        Checked(parsed, "--device-profile", file);
        // "." and ".." hold no slash yet name directories, so they are tested separately.
        if (file.find('/') != std::string::npos || file == "." || file == "..") {
            parsed.Refuse("--device-profile takes the name of a file in the colour directory, not '" + file + "'");
        }
    }
    // Tests the value, not the option's presence: an empty --device counts as none here.
    if (!options.deviceProfiles.empty() && options.device.empty()) parsed.Refuse("--device-profile needs --device");
    if (parsed.Has("--colour-dir")) {
        options.colourDirectory = parsed.Text("--colour-dir");
        // The library's paths are Windows paths, in which a backslash separates
        // folders: 'a\b' would silently become a/b.
        if (options.colourDirectory.find('\\') != std::string::npos) {
            parsed.Refuse("--colour-dir cannot take a path with a backslash ('" + Printable(options.colourDirectory) +
                          "'): the library reads a backslash as a folder separator");
        }
    }
    return options;
}
