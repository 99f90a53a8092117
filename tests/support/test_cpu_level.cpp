// SPDX-License-Identifier: MIT
#include "support/test_cpu_level.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "scaling/cpu.h"

namespace test_cpu_level {

// Compares the variable's text exactly, so "Plain" is refused too, and exits with status 2 instead
// of running the tests at an unintended level.
int32_t Chosen() {
    const char* value = getenv(kVariable);
    if (value == nullptr || value[0] == 0) return kCpuHighest;
    if (strcmp(value, "plain") == 0) return kCpuPlain;
    fprintf(stderr, "%s=%s: takes \"plain\", or nothing for the processor's level\n", kVariable, value);
    exit(2);
}

} // namespace test_cpu_level
