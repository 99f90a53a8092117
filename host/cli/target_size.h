// SPDX-License-Identifier: MIT
/* The size options of a scale (--width, --height, --percent, --fit, --enlarge, --dpi)
   read into a size request. */
#ifndef SCANFX_HOST_CLI_TARGET_SIZE_H
#define SCANFX_HOST_CLI_TARGET_SIZE_H

#include "host/cli/options.h"
#include "host/core/size_request.h"

/* A command's size options (scale's and scan's, whose help differs), each filling its
   field of a size request. */
struct SizeOptions {
    const OptionDef& width;
    const OptionDef& height;
    const OptionDef& percent;
    const OptionDef& fit;
    const OptionDef& enlarge;
    const OptionDef& dpi;
};

/* The size request of options in parsed, into request; false when none is given.
   Throws FieldError for options that cannot go together (CheckSizeRequest). */
bool ReadSizeRequest(const ParsedArguments& parsed, const SizeOptions& options, SizeRequest& request);

#endif
