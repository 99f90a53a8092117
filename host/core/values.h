// SPDX-License-Identifier: MIT
/* The values that settings hold, whoever fills them (the command line's options, the
   scanner's jobs, Python's arguments): sizes, page ranges, resolutions, areas. */
#ifndef SCANFX_HOST_CORE_VALUES_H
#define SCANFX_HOST_CORE_VALUES_H

#include <stdint.h>

#include <string>
#include <vector>

/* A width and a height, as a box to fit in (--fit WxH). */
struct Box {
    uint32_t width = 0;
    uint32_t height = 0;
};

/* Pages (--pages): ranges of page numbers from 1, in increasing order and
   not overlapping; a range whose last is 0 runs to the document's last page. */
struct PageRange {
    uint32_t first = 0;
    uint32_t last = 0;
};
using PageList = std::vector<PageRange>;

/* Dots per inch on each axis, in thousandths (--dpi N or XxY). */
struct Density {
    uint64_t xThousandths = 0;
    uint64_t yThousandths = 0;
};

/* A rectangle in thousandths of a millimetre, from a top left corner (--area; --page-size gives
   one at 0,0). */
struct Rectangle {
    uint64_t left = 0;
    uint64_t top = 0;
    uint64_t width = 0;
    uint64_t height = 0;
};

/* A name and its value (NAME=VALUE). */
struct Setting {
    std::string name;
    std::string value;
};

#endif
