// SPDX-License-Identifier: MIT
/* What scan reads from its options, for the commands that take scan's options from
   elsewhere (serve takes them as a request's JSON keys). */
#ifndef SCANFX_HOST_CLI_COMMANDS_SCAN_COMMAND_H
#define SCANFX_HOST_CLI_COMMANDS_SCAN_COMMAND_H

#include "host/cli/options.h"
#include "host/scan/scan_job.h"

/* The settings of scan's options and its OUTPUT operand in parsed (parsed by
   kScanCommand's tables). Throws UsageError for values that do not go together. */
ScanSettings ReadScanSettings(const ParsedArguments& parsed);

#endif
