// SPDX-License-Identifier: MIT
/* The colour options' table and their reading. */
#include "host/cli/colour_options.h"

// Defines the colour options and reads them into one ColourOptions, which is checked as a whole
// before a caller gets it. This option stands outside the unnamed namespace because other files
// use it by name; the rest are reached through the group.
const OptionDef kColourDirOption = {
    "--colour-dir", nullptr, ValueKind::kText, "DIR", "the colour directory instead of the library's default", nullptr};

namespace {

constexpr OptionDef kProfileOption = {
    "--profile",
    nullptr,
    ValueKind::kText,
    "PROFILE",
    "the source profile: a file of the colour directory by its name (letter case counts; no '\\' or ':'), or "
    "any ICC file by a path with a '/' in it (./scanner.icc)",
    nullptr};
constexpr OptionDef kDeviceOption = {
    "--device", nullptr, ValueKind::kText, "NAME", "the scanner device (at most 127 UTF-16 code units)", nullptr};
// The last value lets the option be given more than once. It is bound to deviceProfiles, whose
// order matters, as the first file is the preferred one.
constexpr OptionDef kDeviceProfileOption = {
    "--device-profile",
    nullptr,
    ValueKind::kText,
    "FILE",
    "associate FILE of the colour directory with the device for this run; may be repeated, in order of preference",
    nullptr,
    nullptr,
    0,
    true};
const OptionDef kColourOptions[] = {kProfileOption, kDeviceOption, kDeviceProfileOption, kColourDirOption};

} // namespace

const OptionGroup kColourOptionGroup = Group("Colour", kColourOptions);

ColourOptions ReadColourOptions(const ParsedArguments& parsed) {
    ColourOptions options;
    parsed.Bind({{kProfileOption, options.profile},
                 {kDeviceOption, options.device},
                 {kDeviceProfileOption, options.deviceProfiles},
                 {kColourDirOption, options.colourDirectory}});
    // Runs after every field is bound, so the check sees the options together and not one at a
    // time.
    CheckColourOptions(options);
    return options;
}
