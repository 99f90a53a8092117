// SPDX-License-Identifier: MIT
/* scanfx help: the help of the tool or of a command, and the manual page and the shell
   completion that the build installs. */
#include <stdio.h>

#include "host/cli/commands/commands.h"
#include "host/cli/help.h"
#include "host/core/problem.h"

namespace {

// Prints one text to standard output, chosen by two flags and an optional command name. RunHelp
// settles the flags first, then the plain tool help, then the help of a named command; a
// combination that fits none of these is refused before anything is printed.
constexpr OptionDef kManOption = {
    "--man", nullptr, ValueKind::kFlag, nullptr, "print the manual page, scanfx(1), in man(7) markup", nullptr};
constexpr OptionDef kBashCompletionOption = {
    "--bash-completion", nullptr, ValueKind::kFlag, nullptr, "print the bash completion script", nullptr};

const OptionDef kHelpOptions[] = {kManOption, kBashCompletionOption};

int RunHelp(const ParsedArguments& parsed) {
    bool man = false;
    bool completion = false;
    parsed.Bind({{kManOption, man}, {kBashCompletionOption, completion}});
    // Each flag asks for a whole document on standard output, so the two cannot share one run.
    if (man && completion) parsed.Refuse("--man and --bash-completion are apart");
    if (man || completion) {
        // A command name has no meaning beside either flag, so it is refused rather than ignored.
        parsed.ExpectOperands(0, {});
        fputs((man ? ManualPage() : BashCompletion()).c_str(), stdout);
        return kExitOk;
    }
    if (parsed.operands.empty()) {
        fputs(ToolHelp().c_str(), stdout);
        return kExitOk;
    }
    parsed.ExpectOperands(1, {"COMMAND"});
    const CommandDef* command = FindCommand(parsed.operands[0]);
    // The pointer is dereferenced right after this, so the code relies on Refuse not returning.
    if (command == nullptr) parsed.Refuse("no command '" + parsed.operands[0] + "'");
    fputs(CommandHelp(*command).c_str(), stdout);
    return kExitOk;
}

} // namespace

const CommandDef kHelpCommand = {
    "help",
    "help [COMMAND]",
    "show the help of the tool or of COMMAND",
    "scanfx help [COMMAND]\n"
    "scanfx help --man | --bash-completion",
    "Shows what 'scanfx --help' or 'scanfx COMMAND --help' shows. --man and\n"
    "--bash-completion print the manual page and the completion script that the build\n"
    "makes from the same tables, and 'cmake --install' installs.\n",
    {Group(nullptr, kHelpOptions)},
    nullptr,
    "scanfx help scale\n",
    RunHelp,
};
