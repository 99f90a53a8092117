// SPDX-License-Identifier: MIT
/* scanfx: a command-line host of the scanfx library. Picks the subcommand, answers
   --help and --version, and turns failures into one line on standard error and the
   exit status: 2 for wrong usage, 1 for everything else. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/commands/commands.h"
#include "host/cli/help.h"
#include "host/core/problem.h"
#include "host/core/text.h"
#include "host/formats/output_file.h"

namespace {

int Run(const std::vector<std::string>& arguments) {
    // --quiet may come before the command as well as after it.
    std::vector<std::string> words = arguments;
    bool quiet = false;
    while (!words.empty() && words[0] == kQuietOption.name) {
        quiet = true;
        words.erase(words.begin());
    }
    if (words.empty()) throw UsageError("scanfx", "missing command");
    const std::string& first = words[0];
    if (first == "-h" || first == "--help") {
        fputs(ToolHelp().c_str(), stdout);
        return kExitOk;
    }
    if (first == "-V" || first == "--version") {
        printf("scanfx %s\n", SCANFX_VERSION);
        return kExitOk;
    }
    if (const CommandDef* command = FindCommand(first)) {
        ParsedArguments parsed = ParseArguments(*command, std::vector<std::string>(words.begin() + 1, words.end()));
        parsed.quiet = parsed.quiet || quiet;
        if (parsed.help) {
            fputs(CommandHelp(*command).c_str(), stdout);
            return kExitOk;
        }
        // A setting a command refuses is named as its option.
        try {
            return command->run(parsed);
        } catch (const FieldError& error) {
            parsed.Refuse(error);
        }
    }
    if (!first.empty() && first[0] == '-') throw UsageError("scanfx", "unknown option '" + first + "'");
    throw UsageError("scanfx", "unknown command '" + first + "'");
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread: reading the umask sets it for a moment.
    ReadCreationMask();
    RemoveOutputOnSignals();
    int status;
    try {
        status = Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        fprintf(stderr, "%s\n", Printable(error.what()).c_str());
        return kExitUsage;
    } catch (const ToolError& error) {
        PrintError(error);
        return kExitFailed;
    } catch (const std::bad_alloc&) {
        fputs("scanfx: out of memory\n", stderr);
        return kExitFailed;
    } catch (const std::logic_error& error) {
        // A command reading an option it has not, or into a field of another kind.
        fprintf(stderr, "scanfx: internal error: %s\n", Printable(error.what()).c_str());
        return kExitFailed;
    }
    // What the commands print goes through stdio; a failed write shows only here.
    errno = 0;
    const bool flushed = fflush(stdout) == 0;
    if (!flushed || ferror(stdout)) {
        const int reason = flushed ? 0 : errno;
        fprintf(stderr, "scanfx: standard output: write error%s%s\n", reason != 0 ? ": " : "",
                reason != 0 ? strerror(reason) : "");
        return kExitFailed;
    }
    return status;
}
