/* The tool's subcommands. Each takes the words after its name, prints its help for -h
   or --help, and returns the exit status; failures are thrown as UsageError or
   ToolError for main to report. */
#ifndef SCANFX_HOST_CLI_COMMANDS_COMMANDS_H
#define SCANFX_HOST_CLI_COMMANDS_COMMANDS_H

#include <stddef.h>
#include <stdint.h>

#include <exception>
#include <string>
#include <vector>

using Arguments = std::vector<std::string>;

struct Command {
    const char* name;
    const char* synopsis; /* for the tool's help: "scale INPUT OUTPUT" */
    const char* summary;  /* one line */
    int (*run)(const Arguments& args);
};

int RunScale(const Arguments& args);
int RunInfo(const Arguments& args);
int RunConvert(const Arguments& args);
int RunProfiles(const Arguments& args);
int RunChart(const Arguments& args);
int RunDemo(const Arguments& args);

/* Every subcommand, in the order the help lists them. */
extern const Command kCommands[];
extern const size_t kCommandCount;

/* Prints "scanfx: MESSAGE" on standard error. */
void PrintError(const std::exception& error);

/* Parses --depth: 1, 8, 16, 24 or 48. Throws UsageError otherwise. */
uint32_t ParseDepth(const std::string& command, const std::string& text);

#endif
