// SPDX-License-Identifier: MIT
/* The colour options' table and their reading. */
#include "host/cli/colour_options.h"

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

} // namespace

const OptionGroup kColourOptionGroup = Group("Colour", kColourOptions);

ColourOptions ReadColourOptions(const ParsedArguments& parsed) {
    ColourOptions options;
    if (parsed.Has("--profile")) options.profile = parsed.Text("--profile");
    if (parsed.Has("--device")) options.device = parsed.Text("--device");
    options.deviceProfiles = parsed.Texts("--device-profile");
    if (parsed.Has("--colour-dir")) options.colourDirectory = parsed.Text("--colour-dir");
    CheckColourOptions(options);
    return options;
}
