// SPDX-License-Identifier: MIT
/* Names of files in the tool's messages, text made safe to show or compared without
   case, and where progress lines go. */
#include "host/core/text.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Turns paths, file modes and arbitrary bytes into text fit for messages, and tells whether a
// progress line can be redrawn. Printable walks its input, asks PrintableSequence about bytes from
// 0x80 up and hands what fails to AppendEscape; OneLine shares AppendEscape but does not look at
// UTF-8. No call leaves state behind for the next.
std::string DisplayName(const std::string& path, bool output) {
    if (path == "-") return output ? "standard output" : "standard input";
    if (path.empty()) return "''";
    return path;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    // A path that ends in '/' gives an empty name, as nothing follows the slash.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string NotRegularProblem(mode_t mode) {
    if (S_ISREG(mode) || S_ISLNK(mode)) return "";
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a named pipe, not a regular file";
    if (S_ISCHR(mode)) return "is a character device, not a regular file";
    if (S_ISBLK(mode)) return "is a block device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

namespace {

void AppendEscape(std::string& out, unsigned char byte) {
    static const char kLetters[] = "abtnvfr"; /* bytes 7 to 13 */
    out.push_back('\\');
    if (byte >= 7 && byte <= 13) {
        out.push_back(kLetters[byte - 7]);
        return;
    }
    // Three digits even for small values, so that a digit following in the text cannot be read as
    // part of the escape: byte 0x1B gives \033.
    out.push_back(static_cast<char>('0' + (byte >> 6)));
    out.push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
    out.push_back(static_cast<char>('0' + (byte & 7)));
}

/* Bytes of the well-formed UTF-8 sequence at text[i] that is not a C1 control, or 0. */
size_t PrintableSequence(const std::string& text, size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is refused here, before the loop could read past
    // it.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // The smallest value that needs this length; anything below is an overlong form. E0 80 AF
    // decodes to 0x2F, below 0x800, and is refused.
    const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    if (value <= 0x9F) return 0; /* C1 controls */
    return length;
}

} // namespace

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        const size_t length = byte >= 0x80 ? PrintableSequence(text, i) : 0;
        if (length != 0) {
            out.append(text, i, length);
            i += length;
        } else {
            // Only one byte is escaped, so the scan resumes at the next, which may begin a valid
            // character of its own.
            AppendEscape(out, byte);
            ++i;
        }
    }
    return out;
}

std::string OneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            AppendEscape(out, byte);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        // Compared by range and not with tolower, so the locale has no say and the bytes of UTF-8
        // sequences pass unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool ShowsProgress() {
    const char* term = getenv("TERM");
    return isatty(STDERR_FILENO) != 0 && term != nullptr && *term != '\0' && strcmp(term, "dumb") != 0;
}
