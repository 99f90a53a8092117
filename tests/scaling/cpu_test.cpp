// The instruction-set level: what the environment switch's values do, and that the
// process's level is read once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "scaling/cpu.h"
#include "scanfx/scanfx.h"

namespace {

// Checks how the AVX2 level follows from processor support and the text of an environment
// variable, and that the process keeps its first answer. The table cases pass both inputs straight
// to CpuLevelFor and so leave the environment alone. The last test does change the real variable,
// and puts it back before it ends.
struct SwitchCase {
    const char* name;
    bool hasAvx2;
    const char* disabled; // the variable's value, null when unset
    int32_t level;
};

class CpuLevelFor : public testing::TestWithParam<SwitchCase> {};

TEST_P(CpuLevelFor, FollowsTheProcessorAndTheSwitch) {
    const SwitchCase& c = GetParam();
    // The leading colons reach the function under test; the plain name means the fixture class
    // here.
    EXPECT_EQ(::CpuLevelFor(c.hasAvx2, c.disabled), c.level);
}

// The name counts only as a whole word between spaces or commas, in either case: "avx" and "avx2x"
// disable nothing.
INSTANTIATE_TEST_SUITE_P(Values, CpuLevelFor,
                         testing::Values(SwitchCase{"unset", true, nullptr, kCpuAvx2},
                                         SwitchCase{"empty", true, "", kCpuAvx2},
                                         SwitchCase{"avx2", true, "avx2", kCpuPlain},
                                         SwitchCase{"upperCase", true, "AVX2", kCpuPlain},
                                         SwitchCase{"inASpacedList", true, "sse4 avx2", kCpuPlain},
                                         SwitchCase{"inACommaList", true, "fast,avx2,", kCpuPlain},
                                         SwitchCase{"paddedBySpaces", true, "  avx2  ", kCpuPlain},
                                         SwitchCase{"prefixOnly", true, "avx", kCpuAvx2},
                                         SwitchCase{"longerName", true, "avx2x", kCpuAvx2},
                                         SwitchCase{"otherName", true, "sse2", kCpuAvx2},
                                         SwitchCase{"noAvx2", false, nullptr, kCpuPlain},
                                         SwitchCase{"noAvx2Disabled", false, "avx2", kCpuPlain}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CpuLevel, IsReadOnceForTheProcess) {
    const int32_t first = CpuLevel();
    const char* value = getenv(kScanfxDisableVariable);
    // Copied because setenv may invalidate the pointer from getenv.
    const std::string before = value != nullptr ? value : "";
    const bool wasSet = value != nullptr;
    __builtin_cpu_init();
    EXPECT_EQ(first, ::CpuLevelFor(__builtin_cpu_supports("avx2"), value));
    // Changing the variable afterwards changes nothing.
    setenv(kScanfxDisableVariable, first == kCpuAvx2 ? "avx2" : "", 1);
    // The new value asks for the opposite level where the processor has AVX2, so a second reading
    // would show.
    EXPECT_EQ(CpuLevel(), first);
    if (wasSet) {
        setenv(kScanfxDisableVariable, before.c_str(), 1);
    } else {
        unsetenv(kScanfxDisableVariable);
    }
}

} // namespace
