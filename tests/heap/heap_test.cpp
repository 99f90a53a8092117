// SPDX-License-Identifier: MIT
// The shipped heap: small blocks come from malloc, large ones from mappings of their
// own; both kinds must hold every byte asked for, keep malloc's alignment and be
// returned to the right place. By default no block outlives its release; with a limit
// set, freed large blocks of several sizes are kept within it, the oldest given back
// first, and all of them when asked; Scale's output from a kept block is what it is
// from fresh memory.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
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

// A mark in a block's first bytes after those a kept block's links take: a fresh
// mapping reads as zero there, a kept block as whatever its last user wrote.
void Mark(void* block, uint64_t mark) {
    memcpy(static_cast<uint8_t*>(block) + kKeptBlockLinkBytes, &mark, sizeof mark);
}
uint64_t MarkOf(const void* block) {
    uint64_t mark;
    memcpy(&mark, static_cast<const uint8_t*>(block) + kKeptBlockLinkBytes, sizeof mark);
    return mark;
}

// Whether any page of the mapping that holds the block is still mapped.
bool StillMapped(const void* block) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(block) & ~(page - 1));
    unsigned char resident = 0;
    return mincore(start, 1, &resident) == 0;
}

// The bytes of the process's mappings, as /proc/self/maps lists them, inside
// [start, start + byteCount).
uint64_t MappedBytesWithin(const void* start, size_t byteCount) {
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == nullptr) return UINT64_MAX;
    const uintptr_t low = reinterpret_cast<uintptr_t>(start);
    const uintptr_t high = low + byteCount;
    uint64_t total = 0;
    char line[4096];
    while (fgets(line, sizeof line, maps) != nullptr) {
        unsigned long from = 0, to = 0;
        if (sscanf(line, "%lx-%lx", &from, &to) != 2) continue;
        const uintptr_t overlapFrom = from > low ? from : low;
        const uintptr_t overlapTo = to < high ? to : high;
        if (overlapTo > overlapFrom) total += overlapTo - overlapFrom;
    }
    fclose(maps);
    return total;
}

// Enlargements whose output block passes 32 MiB, with new rows that end inside a
// 32-bit word.
struct LargeOutputCase {
    int32_t depth, width, height;
    uint32_t newWidth, newHeight;
};
const LargeOutputCase kLargeOutputCases[] = {{1, 1001, 333, 30001, 4999},
                                             {8, 997, 499, 5003, 3501},
                                             {16, 997, 499, 5003, 1801},
                                             {24, 997, 499, 3001, 2001},
                                             {48, 997, 499, 2001, 1601}};

// Scale's output block for a case: twice the new rows and two rows more
// (scaling/scale.cpp).
size_t OutputBytesOf(const LargeOutputCase& c) {
    const size_t stride = ScanfxStrideBytes(c.newWidth, static_cast<uint32_t>(c.depth));
    return 2 * (stride * c.newHeight + stride);
}

std::vector<uint8_t> RandomRows(const LargeOutputCase& c) {
    const uint32_t depth = static_cast<uint32_t>(c.depth);
    std::vector<uint8_t> rows(ScanfxStrideBytes(static_cast<uint32_t>(c.width), depth) * static_cast<size_t>(c.height));
    std::mt19937 random(depth);
    for (uint8_t& b : rows) b = static_cast<uint8_t>(random());
    return rows;
}

// A record that notes where the rows it is handed lie and how much of them is mapped
// while it copies them.
class WatchedRecord : public TestRecord {
  public:
    using TestRecord::TestRecord;
    int32_t SetData(uint8_t* rows, uint32_t byteCount, uint32_t flag) override {
        handed = rows;
        mappedWhileHanded = MappedBytesWithin(rows, byteCount);
        return TestRecord::SetData(rows, byteCount, flag);
    }
    const uint8_t* handed = nullptr;
    uint64_t mappedWhileHanded = 0;
};

// The default: the heap keeps nothing, so Scale's output block, a mapping of its own
// while the host copies it, is no longer mapped once Scale returns.
TEST(Heap, WithoutALimitNoMappingOutlivesScale) {
    if (!kHeapMapsLargeBlocks) GTEST_SKIP() << "this build's heap maps no blocks of its own";
    SetCachedBlockLimit(0);
    for (const LargeOutputCase& c : kLargeOutputCases) {
        SCOPED_TRACE(c.depth);
        WatchedRecord record(c.width, c.height, c.depth, RandomRows(c));
        ASSERT_EQ(ScaleImage(&record, c.newWidth, c.newHeight), kScaleOk);
        ASSERT_NE(record.handed, nullptr);
        const size_t handedBytes = record.data.size();
        EXPECT_EQ(record.mappedWhileHanded, handedBytes);
        EXPECT_EQ(MappedBytesWithin(record.handed, OutputBytesOf(c)), 0u);
    }
}

constexpr uint64_t kTestLimit = uint64_t{1} << 30;

class KeptBlocks : public testing::Test {
  protected:
    void SetUp() override {
        if (!kHeapMapsLargeBlocks) GTEST_SKIP() << "this build's heap maps no blocks of its own";
        SetCachedBlockLimit(kTestLimit);
        ReleaseCachedBlocks();
    }
    void TearDown() override { SetCachedBlockLimit(0); }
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

// Pages of two depths in turn: each request gets the kept block of its own size,
// and a request of a third size a fresh mapping, with the others kept beside it.
TEST_F(KeptBlocks, BlocksOfSeveralSizesAreKeptSideBySide) {
    const size_t sizes[] = {40 * kMiB, 120 * kMiB};
    void* blocks[2];
    for (int i = 0; i < 2; ++i) {
        blocks[i] = AllocateBlock(sizes[i]);
        ASSERT_NE(blocks[i], nullptr);
        Mark(blocks[i], static_cast<uint64_t>(i + 1));
    }
    for (void* block : blocks) ReleaseBlock(block);
    // The page count decides: one page fewer or more is another size.
    for (size_t otherBytes : {38 * kMiB, 42 * kMiB}) {
        void* other = AllocateBlock(otherBytes);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(MarkOf(other), 0u) << otherBytes << ": a fresh mapping";
        ReleaseBlock(other);
        ReleaseBlock(AllocateBlock(otherBytes));
    }
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 2; ++i) {
            void* again = AllocateBlock(sizes[i]);
            EXPECT_EQ(again, blocks[i]) << "round " << round << ", size " << i;
            EXPECT_EQ(MarkOf(again), static_cast<uint64_t>(i + 1));
            ReleaseBlock(again);
        }
    }
}

// The mappings kept come to at most the limit: a freed block that does not fit beside
// the kept ones has the oldest given back first, and one larger than the limit is
// unmapped on release.
TEST_F(KeptBlocks, TheBytesKeptStayWithinTheLimitTheOldestGivenBackFirst) {
    struct Case {
        const char* name;
        uint64_t limit;
        std::vector<size_t> freed; /* released in this order */
        std::vector<bool> kept;
    };
    // 34 MiB and a header take 36 MiB of pages, 70 MiB 72.
    const Case cases[] = {
        {"allFit", 108 * kMiB, {34 * kMiB, 34 * kMiB, 34 * kMiB}, {true, true, true}},
        {"oneTooMany", 107 * kMiB, {34 * kMiB, 34 * kMiB, 34 * kMiB}, {false, true, true}},
        {"aLargerNewerOne", 108 * kMiB, {34 * kMiB, 34 * kMiB, 70 * kMiB}, {false, true, true}},
        {"aLargeOneOnlyAlone", 72 * kMiB, {34 * kMiB, 34 * kMiB, 70 * kMiB}, {false, false, true}},
        {"largerThanTheLimit", 71 * kMiB, {34 * kMiB, 70 * kMiB}, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetCachedBlockLimit(c.limit);
        std::vector<void*> blocks;
        for (size_t bytes : c.freed) {
            blocks.push_back(AllocateBlock(bytes));
            ASSERT_NE(blocks.back(), nullptr);
        }
        for (void* block : blocks) ReleaseBlock(block);
        uint64_t keptBytes = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(StillMapped(blocks[i]), c.kept[i]) << "block " << i;
            if (c.kept[i]) keptBytes += HeldBlockBytes(c.freed[i]);
        }
        EXPECT_LE(keptBytes, c.limit);
        ReleaseCachedBlocks();
    }
}

// A lower limit gives back the oldest kept blocks at once; 0 gives back all of them
// and keeps no block freed afterwards.
TEST_F(KeptBlocks, ALowerLimitGivesTheOldestBackAndZeroTurnsTheCacheOff) {
    std::vector<void*> blocks;
    for (int i = 0; i < 3; ++i) {
        blocks.push_back(AllocateBlock(34 * kMiB));
        ASSERT_NE(blocks.back(), nullptr);
    }
    for (void* block : blocks) ReleaseBlock(block);
    SetCachedBlockLimit(HeldBlockBytes(34 * kMiB));
    EXPECT_FALSE(StillMapped(blocks[0]));
    EXPECT_FALSE(StillMapped(blocks[1]));
    EXPECT_TRUE(StillMapped(blocks[2]));
    SetCachedBlockLimit(0);
    EXPECT_FALSE(StillMapped(blocks[2]));
    void* block = AllocateBlock(34 * kMiB);
    ASSERT_NE(block, nullptr);
    ReleaseBlock(block);
    EXPECT_FALSE(StillMapped(block));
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
    // Another thread gives the kept blocks back, lowers the limit and raises it again.
    std::thread releaser([&] {
        for (int turn = 0; !stop.load(); ++turn) {
            if (turn % 3 == 0) ReleaseCachedBlocks();
            SetCachedBlockLimit(turn % 3 == 1 ? HeldBlockBytes(bytes) : kTestLimit);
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
                Mark(block + bytes - kKeptBlockLinkBytes - sizeof mark, mark);
                std::this_thread::yield();
                if (MarkOf(block) != mark || MarkOf(block + bytes - kKeptBlockLinkBytes - sizeof mark) != mark)
                    failures.fetch_add(1);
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
    for (const LargeOutputCase& c : kLargeOutputCases) {
        SCOPED_TRACE(c.depth);
        const std::vector<uint8_t> rows = RandomRows(c);
        TestRecord fresh(c.width, c.height, c.depth, rows);
        ASSERT_EQ(ScaleImage(&fresh, c.newWidth, c.newHeight), kScaleOk);
        ReleaseCachedBlocks();

        const size_t outputBytes = OutputBytesOf(c);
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
