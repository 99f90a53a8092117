#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test command: installs what is missing, then builds and runs the whole suite
# twice, once plainly (warnings as errors) and once under AddressSanitizer and
# UndefinedBehaviorSanitizer (LeakSanitizer included), halting on the first error; runs
# the Python module's tests (pytest) against the plain build's tool and checks its types
# (mypy); installs the plain build, builds consumers, the wheel and the Debian packages
# from it and checks them (scripts/package_test.sh); runs the plain build's scaling
# tests again with the kernels held at the plain CPU level (their own variable
# SCANFX_TEST_CPU_LEVEL=plain; the library reads no environment); cross-builds the
# 32-bit Windows DLL and its plain-level test DLL and tests both under Wine against the
# plain build's library; runs every fuzz target for a short campaign (clang and
# libFuzzer); and runs the concurrency test under ThreadSanitizer. Fails on any failed
# test or fuzz finding.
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

echo "== the Python module's tests, against the plain build's tool"
# Debian's NumPy, Dask and pytest serve the system interpreter, which the build took;
# another python3 may come first on PATH.
SCANFX_TOOL="$root/build/host/scanfx" PYTHONPATH="$root/build/python" /usr/bin/python3 -m pytest -q python/tests

echo "== the Python package's types (mypy), in the plain build's package"
(cd build/python && /usr/bin/python3 -m mypy --config-file "$root/python/pyproject.toml" -p scanfx)

echo "== install, consumers, the wheel and the Debian packages"
SCANFX_JOBS=$jobs bash scripts/package_test.sh build

echo "== the scaling tests at the plain CPU level"
SCANFX_TEST_CPU_LEVEL=plain ctest --test-dir build --output-on-failure -j "$jobs" -L '^scaling_test$'

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
run_suite build-sanitize -DSCANFX_SANITIZE=ON -DSCANFX_BUILD_BENCH=OFF

echo "== Windows DLL, tested under Wine"
SCANFX_JOBS=$jobs bash scripts/windows_test.sh build build-windows

echo "== fuzz targets: clang and libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCANFX_WERROR=ON -DSCANFX_FUZZ=ON \
    -DSCANFX_BUILD_TESTS=OFF -DSCANFX_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$jobs" --target fuzzers
bash scripts/fuzz.sh build-fuzz "${SCANFX_FUZZ_SECONDS:-25}"

echo "== ThreadSanitizer build: the concurrency test"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCANFX_WERROR=ON -DSCANFX_TSAN=ON -DSCANFX_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target concurrency_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/concurrency/concurrency_test
