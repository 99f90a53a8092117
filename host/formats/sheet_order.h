// SPDX-License-Identifier: MIT
/* The reading order of sheets scanned one side at a time: all the fronts, then all
   the backs, put back together as each front followed by its back. */
#ifndef SCANFX_HOST_FORMATS_SHEET_ORDER_H
#define SCANFX_HOST_FORMATS_SHEET_ORDER_H

#include <stdint.h>

#include <vector>

/* The order of the backs of sheets scanned one side at a time (--backs). */
enum class BacksOrder { kReversed, kInOrder };

/* A side of a sheet in reading order: whether it is a back, and its number in its own
   pass (from 1). */
struct SheetSide {
    bool back = false;
    uint32_t number = 0;
};

/* The sides of sheets in reading order, front 1, back 1, front 2 ...: the backs
   taken last first when a turned stack reversed them. */
std::vector<SheetSide> SheetOrder(uint32_t sheets, BacksOrder backs);

#endif
