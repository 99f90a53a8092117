// SPDX-License-Identifier: MIT
/* The names of a document's pages written a file each, by one scheme: a name with the
   page's number in it, zero-padded to a width. A scan's numbered files are named by
   the user's pattern (scan-%03d.png), and --split's files by OUTPUT's name with the
   number before its extension (scan.png: scan-001.png, scan-002.png, ...). */
#ifndef SCANFX_HOST_FORMATS_PAGE_NAMES_H
#define SCANFX_HOST_FORMATS_PAGE_NAMES_H

#include <stdint.h>

#include <optional>
#include <string>

/* A file name with one page number in it: prefix, the number (zero-padded to width
   digits when width is above 0), suffix. */
struct PagePattern {
    std::string prefix;
    uint32_t width = 0;
    std::string suffix;

    std::string NameOf(uint32_t page) const;
};

/* Reads a page number pattern from name: exactly one "%d" or "%0Nd" (N from 1 to 20
   digits wide) and no other '%'. Gives nothing when name holds no '%' at all; throws
   the problem as a phrase for a message (std::invalid_argument) when it holds a '%'
   that is not such a pattern. Names are never handed to printf. */
std::optional<PagePattern> ReadPagePattern(const std::string& name);

/* The names of the pages of output written a file each (--split): output's stem, '-',
   the page's number in three digits or more, output's extension; a name without an
   extension gets "-001" at its end. */
PagePattern SplitPagePattern(const std::string& output);

#endif
