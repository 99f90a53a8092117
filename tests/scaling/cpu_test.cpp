// SPDX-License-Identifier: MIT
// The processor's instruction-set level, read by the library from the processor on
// each call: the same as the compiler runtime's reading of the processor, and nothing
// of the environment changes it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "scaling/cpu.h"

namespace {

TEST(ProcessorCpuLevel, IsWhatTheCompilerRuntimeReadsOfTheProcessor) {
    __builtin_cpu_init();
    EXPECT_EQ(ProcessorCpuLevel(), __builtin_cpu_supports("avx2") ? kCpuAvx2 : kCpuPlain);
    EXPECT_EQ(ProcessorCpuLevel(), ProcessorCpuLevel());
}

} // namespace
