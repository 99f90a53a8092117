// SPDX-License-Identifier: MIT
/* The colour options that the profile listing and the conversion share: their table,
   and what they say as the colour bridge's ColourOptions. */
#ifndef SCANFX_HOST_CLI_COLOUR_OPTIONS_H
#define SCANFX_HOST_CLI_COLOUR_OPTIONS_H

#include "host/cli/options.h"
#include "host/library/colour.h"

/* --profile PROFILE, --device NAME, --device-profile FILE (repeating), --colour-dir DIR. */
extern const OptionGroup kColourOptionGroup;

/* --colour-dir DIR, which scan takes as well. */
extern const OptionDef kColourDirOption;

/* The colour options of parsed, checked by CheckColourOptions (whose FieldError names
   the options). */
ColourOptions ReadColourOptions(const ParsedArguments& parsed);

#endif
