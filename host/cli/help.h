// SPDX-License-Identifier: MIT
/* What the tool says about itself, all from the command tables: the tool's help, each
   command's --help, the manual page and the bash completion. */
#ifndef SCANFX_HOST_CLI_HELP_H
#define SCANFX_HOST_CLI_HELP_H

#include <string>

#include "host/cli/options.h"

/* scanfx --help: the commands and what the tool does. */
std::string ToolHelp();

/* A command's --help: usage, description, every option with its help and default
   (this machine's where it depends on it), notes and example. */
std::string CommandHelp(const CommandDef& command);

/* The manual page, scanfx(1) in man(7) markup: the tool, then a section per command
   with its options and their choices. */
std::string ManualPage();

/* A bash completion script for the commands, their options and the choices of the
   options that have them; file names elsewhere. */
std::string BashCompletion();

#endif
