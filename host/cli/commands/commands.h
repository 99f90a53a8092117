// SPDX-License-Identifier: MIT
/* The tool's subcommands, each a CommandDef of its own file: its option tables, its
   texts and its run function, which returns the exit status and throws UsageError or
   ToolError for main to report. */
#ifndef SCANFX_HOST_CLI_COMMANDS_COMMANDS_H
#define SCANFX_HOST_CLI_COMMANDS_COMMANDS_H

#include <stddef.h>

#include <exception>

#include "host/cli/options.h"

extern const CommandDef kScaleCommand;
extern const CommandDef kInfoCommand;
extern const CommandDef kConvertCommand;
extern const CommandDef kProfilesCommand;
extern const CommandDef kChartCommand;
extern const CommandDef kDemoCommand;
extern const CommandDef kHelpCommand;
extern const CommandDef kScanCommand;
extern const CommandDef kDevicesCommand;
extern const CommandDef kServeCommand;

/* Every subcommand, in the order the help lists them. */
extern const CommandDef* const kCommands[];
extern const size_t kCommandCount;

/* The command of that name, or null. */
const CommandDef* FindCommand(const std::string& name);

/* Prints "scanfx: MESSAGE" on standard error, escaped for the terminal. */
void PrintError(const std::exception& error);

/* --depth's choices: 1, 8, 16, 24 and 48 bits per pixel. */
extern const ChoiceList kDepthChoices;

#endif
