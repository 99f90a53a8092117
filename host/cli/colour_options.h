// SPDX-License-Identifier: MIT
/* The colour options that the profile listing and the conversion share: their table,
   and what they say as the colour bridge's ColourOptions. */
#ifndef SCANFX_HOST_CLI_COLOUR_OPTIONS_H
#define SCANFX_HOST_CLI_COLOUR_OPTIONS_H

#include "host/cli/options.h"
#include "host/library/colour.h"

/* --profile PROFILE, --device NAME, --device-profile FILE (repeating), --colour-dir DIR. */
extern const OptionGroup kColourOptionGroup;

/* The colour options of parsed. Throws UsageError for a name that is not well-formed
   UTF-8, a device name longer than the library keeps, a profile or device profile
   named by a name the library would take as a path (CheckColourName), --device-profile
   without --device, or a colour directory whose path holds a backslash. */
ColourOptions ReadColourOptions(const ParsedArguments& parsed);

/* Throws UsageError when name, given to option as a file of the colour directory, is
   "." or "..", or one that ColourNameProblem refuses. */
void CheckColourName(const ParsedArguments& parsed, const char* option, const std::string& name);

/* Throws UsageError when --colour-dir's directory holds a backslash, which the
   library reads as a folder separator. */
void CheckColourDirectory(const ParsedArguments& parsed, const std::string& directory);

#endif
