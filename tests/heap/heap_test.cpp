// The shipped heap: small blocks come from malloc, large ones from mappings of their
// own; both kinds must hold every byte asked for, keep malloc's alignment and be
// returned to the right place. Freed large blocks are kept for reuse within the
// heap's bounds, and given back when no request fits them or when asked; Scale's
// output from a kept block is what it is from fresh memory.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "heap/heap.h"
#include "scaling/scale.h"
#include "support/test_record.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(Heap, EveryBlockHoldsItsBytesOnEitherSideOfTheMappingThreshold) {
    const size_t sizes[] = {
        0, 1, 4095, kMiB, 32 * kMiB - 17, 32 * kMiB - 16, 32 * kMiB, 32 * kMiB + 1, 34 * kMiB - 16, 41 * kMiB + 123};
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

// A mark in a block's first bytes: a fresh mapping reads as zero there, a kept block
// as whatever its last user wrote.
void Mark(void* block, uint64_t mark) { memcpy(block, &mark, sizeof mark); }
uint64_t MarkOf(const void* block) {
    uint64_t mark;
    memcpy(&mark, block, sizeof mark);
    return mark;
}

// Whether any page of the mapping that holds the block is still mapped.
bool StillMapped(const void* block) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(block) & ~(page - 1));
    unsigned char resident = 0;
    return mincore(start, 1, &resident) == 0;
}

class KeptBlocks : public testing::Test {
  protected:
    void SetUp() override {
        if (!kHeapMapsLargeBlocks) GTEST_SKIP() << "this build's heap maps no blocks of its own";
        ReleaseCachedBlocks();
    }
    void TearDown() override { ReleaseCachedBlocks(); }
};

TEST_F(KeptBlocks, ARequestOfTheSamePagesGetsTheFreedBlockAsItWas) {
    void* block = AllocateBlock(42 * kMiB - kBlockHeaderBytes);
    ASSERT_NE(block, nullptr);
    Mark(block, 0x5EED);
    ReleaseBlock(block);
    // Fewer bytes, but the same 2 MiB pages once the header is added.
    ASSERT_EQ(HeldBlockBytes(40 * kMiB + 1), HeldBlockBytes(42 * kMiB - kBlockHeaderBytes));
    void* again = AllocateBlock(40 * kMiB + 1);
    EXPECT_EQ(again, block);
    EXPECT_EQ(MarkOf(again), 0x5EEDu);
    ReleaseBlock(again);
}

TEST_F(KeptBlocks, ARequestNoKeptBlockFitsGivesThemAllBack) {
    // The page count decides: one page fewer or more is another size.
    for (size_t otherBytes : {38 * kMiB, 42 * kMiB, 400 * kMiB}) {
        SCOPED_TRACE(otherBytes);
        void* first = AllocateBlock(40 * kMiB);
        void* second = AllocateBlock(40 * kMiB);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        Mark(first, 1);
        Mark(second, 2);
        ReleaseBlock(first);
        ReleaseBlock(second);
        void* other = AllocateBlock(otherBytes);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(MarkOf(other), 0u) << "a fresh mapping";
        Mark(other, 3);
        // Both were given back: requests of their size get fresh mappings.
        void* again = AllocateBlock(40 * kMiB);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(MarkOf(again), 0u);
        ReleaseBlock(again);
        ReleaseBlock(other);
        ReleaseCachedBlocks();
    }
}

// At most kCachedBlockCount blocks and kCachedBlockBytes of mappings are kept: what
// does not fit is unmapped on release, and only kept blocks come back marked.
TEST_F(KeptBlocks, TheCountAndTheBytesKeptAreBounded) {
    struct Case {
        size_t bytes;
        size_t freed;
        size_t kept;
    };
    const size_t largeBytes = static_cast<size_t>(kCachedBlockBytes / 3);
    const Case cases[] = {
        {34 * kMiB, kCachedBlockCount + 2, kCachedBlockCount},
        // Three such mappings pass the bytes bound by their pages and headers.
        {largeBytes, 3, 2},
        {static_cast<size_t>(kCachedBlockBytes) - kBlockHeaderBytes, 2, 1},
        {static_cast<size_t>(kCachedBlockBytes), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ASSERT_LE(c.kept * HeldBlockBytes(c.bytes), kCachedBlockBytes);
        std::vector<void*> blocks;
        for (size_t i = 0; i < c.freed; ++i) {
            blocks.push_back(AllocateBlock(c.bytes));
            ASSERT_NE(blocks.back(), nullptr);
            Mark(blocks.back(), i + 1);
        }
        for (void* block : blocks) ReleaseBlock(block);
        for (size_t i = 0; i < c.freed; ++i) EXPECT_EQ(StillMapped(blocks[i]), i < c.kept) << "block " << i;
        std::vector<void*> again;
        size_t marked = 0;
        for (size_t i = 0; i < c.freed; ++i) {
            again.push_back(AllocateBlock(c.bytes));
            ASSERT_NE(again.back(), nullptr);
            if (MarkOf(again.back()) != 0) ++marked;
        }
        EXPECT_EQ(marked, c.kept);
        for (void* block : again) ReleaseBlock(block);
        ReleaseCachedBlocks();
    }
}

TEST_F(KeptBlocks, ReleasingThemUnmapsEveryOne) {
    std::vector<void*> blocks;
    for (size_t bytes : {34 * kMiB, 34 * kMiB, 60 * kMiB}) blocks.push_back(AllocateBlock(bytes));
    for (void* block : blocks) {
        ASSERT_NE(block, nullptr);
        Mark(block, 9);
    }
    for (void* block : blocks) ReleaseBlock(block);
    for (void* block : blocks) EXPECT_TRUE(StillMapped(block));
    ReleaseCachedBlocks();
    for (void* block : blocks) EXPECT_FALSE(StillMapped(block));
    void* fresh = AllocateBlock(34 * kMiB);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(MarkOf(fresh), 0u);
    ReleaseBlock(fresh);
}

// Threads taking and freeing blocks of one size at once, while another keeps giving
// the kept ones back: a block handed to two threads would lose one thread's marks.
TEST_F(KeptBlocks, EachBlockHasOneOwnerAcrossThreads) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 40;
    const size_t bytes = 34 * kMiB;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread releaser([&] {
        while (!stop.load()) {
            ReleaseCachedBlocks();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                auto* block = static_cast<uint8_t*>(AllocateBlock(bytes));
                if (block == nullptr) {
                    failures.fetch_add(1);
                    return;
                }
                const uint64_t mark = static_cast<uint64_t>(t + 1) << 32 | static_cast<uint64_t>(round);
                Mark(block, mark);
                Mark(block + bytes - sizeof mark, mark);
                std::this_thread::yield();
                if (MarkOf(block) != mark || MarkOf(block + bytes - sizeof mark) != mark) failures.fetch_add(1);
                ReleaseBlock(block);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    stop.store(true);
    releaser.join();
    EXPECT_EQ(failures.load(), 0);
}

// A kept block still holds what its last user wrote. Scale's output block, poisoned
// and kept beforehand, must give the rows fresh memory gives: every byte handed over,
// the ends of rows included, is written anew.
TEST_F(KeptBlocks, ScaleWritesEveryByteItHandsOverOfAKeptOutputBlock) {
    struct Case {
        int32_t depth, width, height;
        uint32_t newWidth, newHeight;
    };
    // Enlargements whose output block passes 32 MiB, with new rows that end inside a
    // 32-bit word.
    const Case cases[] = {{1, 1001, 333, 30001, 4999},
                          {8, 997, 499, 5003, 3501},
                          {16, 997, 499, 5003, 1801},
                          {24, 997, 499, 3001, 2001},
                          {48, 997, 499, 2001, 1601}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        const uint32_t depth = static_cast<uint32_t>(c.depth);
        std::vector<uint8_t> rows(ScanfxStrideBytes(static_cast<uint32_t>(c.width), depth) *
                                  static_cast<size_t>(c.height));
        std::mt19937 random(depth);
        for (uint8_t& b : rows) b = static_cast<uint8_t>(random());
        TestRecord fresh(c.width, c.height, c.depth, rows);
        ASSERT_EQ(ScaleImage(&fresh, c.newWidth, c.newHeight), kScaleOk);
        ReleaseCachedBlocks();

        // Scale's output block: twice the new rows and two rows more (scaling/scale.cpp).
        const size_t stride = ScanfxStrideBytes(c.newWidth, depth);
        const size_t outputBytes = 2 * (stride * c.newHeight + stride);
        ASSERT_GE(outputBytes, kMappedBlockBytes);
        auto* poisoned = static_cast<uint8_t*>(AllocateBlock(outputBytes));
        ASSERT_NE(poisoned, nullptr);
        memset(poisoned, 0xA5, outputBytes);
        ReleaseBlock(poisoned);
        TestRecord kept(c.width, c.height, c.depth, rows);
        ASSERT_EQ(ScaleImage(&kept, c.newWidth, c.newHeight), kScaleOk);
        EXPECT_TRUE(kept.data == fresh.data);

        // Scale did take the poisoned block: the half it never writes still holds the
        // poison.
        auto* again = static_cast<uint8_t*>(AllocateBlock(outputBytes));
        ASSERT_EQ(again, poisoned);
        EXPECT_EQ(again[outputBytes - 1], 0xA5);
        ReleaseBlock(again);
        ReleaseCachedBlocks();
    }
}

} // namespace
