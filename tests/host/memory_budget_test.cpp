// SPDX-License-Identifier: MIT
// The --max-memory value, the sizes in the tool's memory messages, and the budget's
// reservations beside the blocks it lets the library keep.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/core/memory_budget.h"
#include "host/core/problem.h"
#include "host/core/value_text.h"
#include "scanfx/scanfx.h"

namespace {

struct SizeCase {
    const char* name;
    const char* text;
    uint64_t bytes; // 0: refused
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class MemorySize : public testing::TestWithParam<SizeCase> {};

TEST_P(MemorySize, ParsesOrRefuses) {
    const SizeCase& c = GetParam();
    if (c.bytes == 0) {
        EXPECT_THROW(ParseMemorySize("max_memory", c.text), FieldError);
    } else {
        EXPECT_EQ(ParseMemorySize("max_memory", c.text), c.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MemorySize,
                         testing::Values(SizeCase{"Bytes", "4096", 4096}, SizeCase{"Kilo", "4k", 4096},
                                         SizeCase{"Mega", "512M", uint64_t{512} << 20},
                                         SizeCase{"GigaWithIB", "2GiB", uint64_t{2} << 30},
                                         SizeCase{"TeraWithB", "1tb", uint64_t{1} << 40}, SizeCase{"Zero", "0", 0},
                                         SizeCase{"Empty", "", 0}, SizeCase{"UnknownSuffix", "1X", 0},
                                         SizeCase{"Fraction", "1.5G", 0}, SizeCase{"Negative", "-1", 0},
                                         SizeCase{"Overflow", "99999999999999T", 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(MemoryText, RoundsToAUnit) {
    EXPECT_EQ(MemoryText(512), "512 bytes");
    EXPECT_EQ(MemoryText(1536), "1.5 KiB");
    EXPECT_EQ(MemoryText(uint64_t{300} << 20), "300 MiB");
    EXPECT_EQ(MemoryText(uint64_t{60000000000}), "56 GiB");
}

TEST(MemoryBudget, RefusesMoreThanTheLimitAndReleasesWhatItHeld) {
    MemoryBudget budget(1000);
    try {
        budget.Reserve(1001, "in.pgm", "the image");
        ADD_FAILURE() << "no refusal";
    } catch (const ToolError& error) {
        // A limit refusing, not the memory running out: Python raises it as a file's problem.
        EXPECT_EQ(error.Kind(), ProblemKind::kMemoryLimit);
        EXPECT_EQ(error.Subject(), "in.pgm");
        EXPECT_EQ(error.Text().rfind("the image needs ", 0), 0u) << error.Text();
    }
    { MemoryReservation held = budget.Reserve(1000, "in.pgm", "the image"); }
    // Had the first reservation not been given back, this one would wait for ever.
    MemoryReservation again = budget.Reserve(1000, "in.pgm", "the image");
    again.Reset();
    EXPECT_NO_THROW(budget.Reserve(600, "a", "the image"));
}

class KeepingRecord : public CS_ImageData {
  public:
    void HostOperation() override {}
    int32_t SetData(uint8_t* rows, uint32_t byteCount, uint32_t) override {
        handed = rows;
        copy.assign(rows, rows + byteCount);
        return 1;
    }
    const uint8_t* handed = nullptr;
    std::vector<uint8_t> copy;
};

/* Whether the page that holds address is mapped. */
bool StillMapped(const void* address) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(page - 1));
    unsigned char resident = 0;
    return mincore(start, 1, &resident) == 0;
}

/* Scales a grey image to 6000 x 4000, whose output block (twice the rows, 46 MiB) is
   a mapping of the library's own, and returns where the rows were handed over. */
const uint8_t* ScaleWithALargeOutput() {
    std::vector<uint8_t> rows(100 * 100, 0x80);
    KeepingRecord record;
    record.width = 100;
    record.height = 100;
    record.bitsPerPixel = 8;
    record.pixels = rows.data();
    CSImageEnhance* scaler = nullptr;
    EXPECT_EQ(CreateImgEnhObj(&scaler), 1);
    EXPECT_EQ(scaler->Scale(&record, 6000, 4000), 0);
    DeleteImgEnhObj(scaler);
    return record.handed;
}

// The library keeps nothing unless a budget holds its cache; one that does lets it
// keep its blocks in the room the reservations leave, has them given back when a
// reservation takes that room, and turns the cache off when it goes.
TEST(MemoryBudget, HoldsTheLibrarysKeptBlocksInTheRoomItsReservationsLeave) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer the library keeps no blocks";
#endif
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    EXPECT_FALSE(StillMapped(ScaleWithALargeOutput())) << "kept without a budget holding the cache";
    const uint8_t* kept = nullptr;
    {
        MemoryBudget budget(kLibraryCacheBytes + 64 * kMiB, LibraryCache::kHeld);
        {
            MemoryReservation roomy = budget.Reserve(64 * kMiB, "image", "the image");
            kept = ScaleWithALargeOutput();
            EXPECT_TRUE(StillMapped(kept)) << "not kept in the room left";
        }
        {
            MemoryReservation tight = budget.Reserve(kLibraryCacheBytes + 30 * kMiB, "image", "the image");
            EXPECT_FALSE(StillMapped(kept)) << "not given back when a reservation took its room";
            EXPECT_FALSE(StillMapped(ScaleWithALargeOutput())) << "kept past the room left";
        }
        kept = ScaleWithALargeOutput();
        EXPECT_TRUE(StillMapped(kept)) << "not kept once the room came back";
    }
    EXPECT_FALSE(StillMapped(kept)) << "not given back when the budget went";
    EXPECT_FALSE(StillMapped(ScaleWithALargeOutput())) << "kept after the budget went";
}

} // namespace
