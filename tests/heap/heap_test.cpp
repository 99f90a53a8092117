// The shipped heap: small blocks come from malloc, large ones from mappings of their
// own; both kinds must hold every byte asked for, keep malloc's alignment and be
// returned to the right place.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "heap/heap.h"

namespace {

TEST(Heap, EveryBlockHoldsItsBytesOnEitherSideOfTheMappingThreshold) {
    const size_t mib = size_t{1} << 20;
    const size_t sizes[] = {0, 1, 4095, mib, 32 * mib - 17, 32 * mib - 16, 32 * mib, 32 * mib + 1, 34 * mib - 16,
                            41 * mib + 123};
    std::vector<uint8_t*> blocks;
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        uint8_t* block = static_cast<uint8_t*>(AllocateBlock(size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        memset(block, static_cast<int>(size & 0xFF), size);
        blocks.push_back(block);
    }
    // No block overlaps another: each still holds its own pattern.
    for (size_t i = 0; i < blocks.size(); ++i) {
        const uint8_t expected = static_cast<uint8_t>(sizes[i] & 0xFF);
        for (size_t at = 0; at < sizes[i]; at += 4093) {
            ASSERT_EQ(blocks[i][at], expected) << sizes[i];
        }
        if (sizes[i] > 0) {
            EXPECT_EQ(blocks[i][sizes[i] - 1], expected);
        }
    }
    for (uint8_t* block : blocks) ReleaseBlock(block);
    ReleaseBlock(nullptr);
}

// A size whose header would wrap around must fail, not yield a small block.
TEST(Heap, ARequestTooLargeToAddressFails) {
    EXPECT_EQ(AllocateBlock(SIZE_MAX), nullptr);
    EXPECT_EQ(AllocateBlock(SIZE_MAX - 8), nullptr);
}

} // namespace
