// SPDX-License-Identifier: MIT
/* The clean-up options that scale and scan share: --rotate, --auto-orient,
   --crop-border, --deskew, --despeckle and --skip-blank. */
#ifndef SCANFX_HOST_CLI_CLEANUP_OPTIONS_H
#define SCANFX_HOST_CLI_CLEANUP_OPTIONS_H

#include "host/cli/options.h"
#include "host/library/cleanup.h"

extern const OptionGroup kCleanupOptionGroup;

/* The clean-up settings of parsed; none when no clean-up option is given. */
CleanupSettings ReadCleanupSettings(const ParsedArguments& parsed);

#endif
