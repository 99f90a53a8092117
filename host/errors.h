// SPDX-License-Identifier: MIT
/* The two kinds of failure of the tool: wrong usage (exit status 2) and everything
   else (exit status 1). Both carry a one-line message; main prints it. */
#ifndef SCANFX_HOST_ERRORS_H
#define SCANFX_HOST_ERRORS_H

#include <sys/types.h>

#include <stdexcept>
#include <string>

/* Exit statuses of the tool. */
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

/* A problem with a file, an image or the library: "FILE: PROBLEM". */
class ToolError : public std::runtime_error {
  public:
    ToolError(const std::string& file, const std::string& problem) : std::runtime_error(file + ": " + problem) {}
};

/* The command line is wrong: "COMMAND: PROBLEM", with a pointer to the help. */
class UsageError : public std::runtime_error {
  public:
    UsageError(const std::string& command, const std::string& problem)
        : std::runtime_error(command + ": " + problem + " (see '" + command + " --help')") {}
};

/* The name of a path in messages: "standard input" or "standard output" for "-". */
std::string DisplayName(const std::string& path, bool output);

/* The refusal of a file of mode that is not read or replaced as a file: "is a named
   pipe, not a regular file", "is a directory" ...; empty for a regular file or a
   symbolic link. */
std::string NotRegularProblem(mode_t mode);

/* text made safe to print on a terminal: control characters (C0, DEL and, in UTF-8,
   C1) and bytes that are not well-formed UTF-8 become escapes, \n \t \r \a \b \f
   \v or a backslash and three octal digits per byte, so that a file name or a
   profile description can neither hide nor rewrite what is shown. Everything else,
   backslashes included, is kept. */
std::string Printable(const std::string& text);

/* text on one line: its C0 control characters and DEL escaped as Printable escapes
   them, every other byte kept as it is, for callers that take any bytes in a message
   (the Python module gives file names' undecodable bytes back as Python does). */
std::string OneLine(const std::string& text);

/* True when progress lines go to standard error: it is a terminal, and one that can
   redraw a line in place (TERM is set and not "dumb"). A file, a pipe or a dumb
   terminal gets none. */
bool ShowsProgress();

#endif
