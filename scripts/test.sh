#!/usr/bin/env bash
# The test command: installs what is missing, then builds and runs the whole suite
# twice, once plainly (warnings as errors) and once under AddressSanitizer and
# UndefinedBehaviorSanitizer, halting on the first error; last, cross-builds the
# 32-bit Windows DLL and tests it under Wine against the plain build's library. Fails
# on any failed test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh
jobs=$(nproc)

run_suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCANFX_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== plain build"
run_suite build

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
run_suite build-sanitize -DSCANFX_SANITIZE=ON -DSCANFX_BUILD_BENCH=OFF

echo "== Windows DLL, tested under Wine"
SCANFX_JOBS=$jobs bash scripts/windows_test.sh build build-windows
