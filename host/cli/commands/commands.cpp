// SPDX-License-Identifier: MIT
/* The table of subcommands and what they share. */
#include "host/cli/commands/commands.h"

#include <stdio.h>

#include "host/core/problem.h"
#include "host/core/text.h"

// Holds the table in which FindCommand looks up a subcommand by its exact name, and the error
// output and depth choices that the commands share. The table points to objects defined in the
// commands' own files, so a new command cannot be found until it is added here.
const CommandDef* const kCommands[] = {
    &kScaleCommand, &kInfoCommand, &kConvertCommand, &kProfilesCommand, &kChartCommand,
    &kDemoCommand,  &kHelpCommand, &kScanCommand,    &kDevicesCommand,  &kServeCommand,
};
// Worked out here because the header declares the array without a size, so other files cannot take
// its sizeof.
const size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

const CommandDef* FindCommand(const std::string& name) {
    for (size_t index = 0; index < kCommandCount; ++index) {
        const CommandDef* command = kCommands[index];
        if (name == command->name) return command;
    }
    return nullptr;
}

void PrintError(const std::exception& error) { fprintf(stderr, "scanfx: %s\n", Printable(error.what()).c_str()); }

namespace {

const Choice kDepths[] = {
    {"1", 1, "black and white"}, {"8", 8, "grey"},         {"16", 16, "16-bit grey"},
    {"24", 24, "RGB"},           {"48", 48, "16-bit RGB"},
};

} // namespace

const ChoiceList kDepthChoices = Choices(kDepths);
