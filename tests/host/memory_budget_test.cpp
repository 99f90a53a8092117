// The --max-memory value and the sizes in the tool's memory messages.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "host/errors.h"
#include "host/memory_budget.h"
#include "host/cli/options.h"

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

} // namespace
