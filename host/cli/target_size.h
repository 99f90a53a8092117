// SPDX-License-Identifier: MIT
/* The size options of a scale (--width, --height, --percent, --fit, --enlarge, --dpi)
   read into a size request. */
#ifndef SCANFX_HOST_CLI_TARGET_SIZE_H
#define SCANFX_HOST_CLI_TARGET_SIZE_H

#include "host/cli/options.h"
#include "host/core/size_request.h"

/* The size request of --width, --height, --percent, --fit (with --enlarge) or --dpi
   in parsed, into request; false when none is given. Throws UsageError for options
   that cannot go together. */
bool ReadSizeRequest(const ParsedArguments& parsed, SizeRequest& request);

#endif
