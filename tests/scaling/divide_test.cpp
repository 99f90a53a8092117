// SPDX-License-Identifier: MIT
// The resampler's division forms against the division operator, over divisors the
// resampler makes and the numerators where a multiply-and-shift would go wrong.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "scaling/divide.h"

namespace {

template <class Q> std::vector<uint32_t> QuotientsBy(const Q& quotient, const std::vector<uint32_t>& numerators) {
    std::vector<uint32_t> out(numerators.size());
    for (size_t i = 0; i < numerators.size(); ++i) out[i] = quotient(numerators[i]);
    return out;
}

// Every quotient of a row of numerators, through the form QuotientIndex picks for
// numerators of any size.
std::vector<uint32_t> Quotients(uint32_t divisor, const std::vector<uint32_t>& numerators) {
    switch (QuotientIndex(divisor, UINT32_MAX)) {
    case kQuotientKeep: return QuotientsBy(KeepQuotient::For(divisor), numerators);
    case kQuotientShift: return QuotientsBy(ShiftQuotient::For(divisor), numerators);
    default: return QuotientsBy(FixedQuotient::For(divisor), numerators);
    }
}

std::vector<uint32_t> Numerators(uint32_t divisor, std::mt19937& random) {
    std::vector<uint32_t> values = {0, 1, 2, divisor - 1, divisor, UINT32_MAX, UINT32_MAX - 1, 0x80000000u};
    if (divisor < UINT32_MAX) values.push_back(divisor + 1);
    // Around every multiple of the divisor near the top of the range, where the
    // quotient's error would first show.
    for (uint64_t q : {uint64_t{1}, uint64_t{255}, uint64_t{65535}, UINT32_MAX / uint64_t{divisor}}) {
        const uint64_t multiple = q * divisor;
        for (int64_t delta : {-1, 0, 1}) {
            const int64_t value = static_cast<int64_t>(multiple) + delta;
            if (value >= 0 && value <= int64_t{UINT32_MAX}) values.push_back(static_cast<uint32_t>(value));
        }
    }
    std::uniform_int_distribution<uint32_t> any;
    for (int i = 0; i < 1000; ++i) values.push_back(any(random));
    return values;
}

TEST(QuotientIndex, KeepsOneAndShiftsByTheEnlargedUnit) {
    for (uint32_t largest : {255u, 65535u, UINT32_MAX}) {
        EXPECT_EQ(QuotientIndex(1, largest), kQuotientKeep);
        EXPECT_EQ(QuotientIndex(65536, largest), kQuotientShift);
    }
    for (uint32_t divisor : {2u, 65535u, 65537u, 131072u, UINT32_MAX})
        EXPECT_EQ(QuotientIndex(divisor, UINT32_MAX), kQuotientFixed);
}

TEST(QuotientIndex, DividesSumsOfSamplesByTheSampleFormUpToItsLimit) {
    const struct {
        uint32_t largest;
        uint32_t limit;
    } cases[] = {{255, 8388608}, {65535, 32768}};
    for (const auto& c : cases) {
        for (uint32_t divisor : {2u, 3u, 4960u, c.limit - 1, c.limit}) {
            EXPECT_EQ(QuotientIndex(divisor, c.largest), kQuotientSample) << divisor;
        }
        for (uint32_t divisor : {c.limit + 1, 16777216u, UINT32_MAX}) {
            EXPECT_EQ(QuotientIndex(divisor, c.largest), kQuotientFixed) << divisor;
        }
    }
}

// The sample form over the whole range it is used for: for every divisor up to its
// limit, the numerator that decides whether any numerator up to largest times the
// divisor divides exactly (largest d - 1, see SampleQuotient), and its neighbours; for
// the small divisors every such numerator.
TEST(SampleQuotient, EqualsTheDivisionOperatorOnEverySumOfSamples) {
    for (uint32_t largest : {255u, 65535u}) {
        const uint32_t limit = SampleQuotientLimit(largest);
        for (uint32_t divisor = 2; divisor <= limit; ++divisor) {
            const SampleQuotient quotient(divisor);
            const uint32_t top = largest * divisor;
            for (uint32_t numerator : {top - 1, top, divisor - 1, divisor}) {
                ASSERT_EQ(quotient(numerator), numerator / divisor) << numerator << " / " << divisor;
            }
        }
        const uint32_t exhaustive = largest == 255 ? 256 : 16;
        for (uint32_t divisor = 2; divisor <= exhaustive; ++divisor) {
            const SampleQuotient quotient(divisor);
            for (uint32_t numerator = 0; numerator <= largest * divisor; ++numerator) {
                ASSERT_EQ(quotient(numerator), numerator / divisor) << numerator << " / " << divisor;
            }
        }
    }
}

TEST(FixedQuotient, EqualsTheDivisionOperator) {
    std::mt19937 random(8);
    // 1 and 65536 take their own forms; the rest are widths, heights and their
    // folded products, limits of the depths, and powers of two and their neighbours.
    std::vector<uint32_t> divisors = {1,       2,        3,        5,           7,           255,         256,
                                      1240,    2480,     3508,     4960,        65535,       65536,       65537,
                                      8699840, 16777215, 16777216, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, UINT32_MAX};
    std::uniform_int_distribution<uint32_t> any(2, UINT32_MAX);
    for (int i = 0; i < 200; ++i) divisors.push_back(any(random));
    for (uint32_t divisor : divisors) {
        const std::vector<uint32_t> numerators = Numerators(divisor, random);
        const std::vector<uint32_t> got = Quotients(divisor, numerators);
        for (size_t i = 0; i < numerators.size(); ++i) {
            ASSERT_EQ(got[i], numerators[i] / divisor) << numerators[i] << " / " << divisor;
        }
    }
}

TEST(FixedQuotient, EveryNumeratorForSmallDivisors) {
    // Exhaustive over the low numerators, where the sums of small images lie.
    std::vector<uint32_t> numerators(1u << 20);
    for (uint32_t i = 0; i < numerators.size(); ++i) numerators[i] = i;
    for (uint32_t divisor = 1; divisor <= 40; ++divisor) {
        const std::vector<uint32_t> got = Quotients(divisor, numerators);
        for (uint32_t i = 0; i < numerators.size(); ++i) ASSERT_EQ(got[i], i / divisor) << i << " / " << divisor;
    }
}

} // namespace
