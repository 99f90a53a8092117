// SPDX-License-Identifier: MIT
/* Small text helpers every layer shares: the names of files in messages and paths'
   last parts, text made safe to show on a terminal, ASCII lower case, and whether
   progress lines are shown. */
#ifndef SCANFX_HOST_CORE_TEXT_H
#define SCANFX_HOST_CORE_TEXT_H

#include <sys/types.h>

#include <string>

/* The name of a path in messages: "standard input" or "standard output" for "-". */
std::string DisplayName(const std::string& path, bool output);

/* The last part of path, after its last '/': "scans/a.png" is "a.png"; path itself
   when it has no '/'. */
std::string BaseName(const std::string& path);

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

/* text with the ASCII letters A to Z in lower case, every other byte as it is, for
   names compared without regard to case. */
std::string LowerAscii(std::string text);

/* True when progress lines go to standard error: it is a terminal, and one that can
   redraw a line in place (TERM is set and not "dumb"). A file, a pipe or a dumb
   terminal gets none. */
bool ShowsProgress();

#endif
