// SPDX-License-Identifier: MIT
/* The CPU level at which the scaling tests run the resampler's kernels. The library
   reads no environment; the tests read a variable of their own and pass the level
   through the internal entries (ResampleOpenAtLevel, ScaleImageAtLevel), so that
   scripts/test.sh can run them once at the processor's level and once at the plain
   one. */
#ifndef SCANFX_TESTS_SUPPORT_TEST_CPU_LEVEL_H
#define SCANFX_TESTS_SUPPORT_TEST_CPU_LEVEL_H

#include <stdint.h>

namespace test_cpu_level {

/* The variable: unset or empty for the processor's level, "plain" for the plain one. */
constexpr char kVariable[] = "SCANFX_TEST_CPU_LEVEL";

/* The level the variable asks for: kCpuPlain, or kCpuHighest (the processor's). Any
   other value ends the test program with a message naming it. */
int32_t Chosen();

} // namespace test_cpu_level

#endif
