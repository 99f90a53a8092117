// The --max-memory value, the sizes in the tool's memory messages, and the budget's
// reservations beside the blocks the library keeps.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/memory_budget.h"
#include "host/cli/options.h"
#include "scanfx/cached_memory.h"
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
        EXPECT_THROW(ParseMemorySize("scanfx scale", "--max-memory", c.text), UsageError);
    } else {
        EXPECT_EQ(ParseMemorySize("scanfx scale", "--max-memory", c.text), c.bytes);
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
    EXPECT_THROW(budget.Reserve(1001, "in.pgm", "the image"), ToolError);
    { MemoryReservation held = budget.Reserve(1000, "in.pgm", "the image"); }
    // Had the first reservation not been given back, this one would wait for ever.
    MemoryReservation again = budget.Reserve(1000, "in.pgm", "the image");
    again.Reset();
    EXPECT_NO_THROW(budget.Reserve(600, "a", "the image"));
}

/* The process's mapped address space, from /proc/self/status, in KiB. */
uint64_t MappedKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7));
    }
    ADD_FAILURE() << "no VmSize in /proc/self/status";
    return 0;
}

class KeepingRecord : public CS_ImageData {
  public:
    void HostOperation() override {}
    int32_t SetData(uint8_t* rows, uint32_t byteCount, uint32_t) override {
        copy.assign(rows, rows + byteCount);
        return 1;
    }
    std::vector<uint8_t> copy;
};

/* Scales a grey image to 6000 x 4000, whose output block (twice the rows, 46 MiB) the
   library keeps once Scale returns. */
void ScaleWithALargeOutput() {
    std::vector<uint8_t> rows(100 * 100, 0x80);
    KeepingRecord record;
    record.width = 100;
    record.height = 100;
    record.bitsPerPixel = 8;
    record.pixels = rows.data();
    CSImageEnhance* scaler = nullptr;
    ASSERT_EQ(CreateImgEnhObj(&scaler), 1);
    EXPECT_EQ(scaler->Scale(&record, 6000, 4000), 0);
    DeleteImgEnhObj(scaler);
}

// A reservation that leaves the kept blocks room under the limit keeps them; one that
// does not has them given back.
TEST(MemoryBudget, GivesBackTheLibrarysKeptBlocksWhenTheyWouldNotFit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer the library keeps no blocks";
#endif
    constexpr uint64_t kBlockKiB = 2 * 6000 * 4000 / 1024;
    ScanfxReleaseCachedMemory();
    ScaleWithALargeOutput();
    const uint64_t kept = MappedKiB();
    {
        MemoryBudget roomy(kScanfxCachedBlockBytes + (uint64_t{64} << 20));
        MemoryReservation reservation = roomy.Reserve(uint64_t{64} << 20, "image", "the image");
        EXPECT_GT(MappedKiB() + kBlockKiB / 2, kept);
    }
    {
        MemoryBudget tight(kScanfxCachedBlockBytes + (uint64_t{64} << 20));
        MemoryReservation reservation = tight.Reserve((uint64_t{64} << 20) + 1, "image", "the image");
        EXPECT_LE(MappedKiB() + kBlockKiB, kept);
    }
}

} // namespace
