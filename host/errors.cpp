/* Names of files in the tool's messages. */
#include "host/errors.h"

// Prepares paths and foreign text for messages. Printable walks its text from left to right: plain
// ASCII is copied, a byte from 0x80 up is tried as the start of a UTF-8 sequence by
// PrintableSequence, and whatever that turns down goes to AppendEscape one byte at a time.
// DisplayName only replaces "-" and the empty path and escapes nothing itself.
std::string DisplayName(const std::string& path, bool output) {
    if (path == "-") return output ? "standard output" : "standard input";
    if (path.empty()) return "''";
    return path;
}
