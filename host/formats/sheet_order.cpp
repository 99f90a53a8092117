// SPDX-License-Identifier: MIT
#include "host/formats/sheet_order.h"

// Pairs sides by number alone; zero sheets give an empty list.
std::vector<SheetSide> SheetOrder(uint32_t sheets, BacksOrder backs) {
    std::vector<SheetSide> sides;
    for (uint32_t sheet = 1; sheet <= sheets; ++sheet) {
        sides.push_back(SheetSide{false, sheet});
        // Of 3 reversed sheets, front 1 gets back 3 + 1 - 1 = 3.
        sides.push_back(SheetSide{true, backs == BacksOrder::kReversed ? sheets + 1 - sheet : sheet});
    }
    return sides;
}
