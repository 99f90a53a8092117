#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the fuzz targets of a fuzz build (configured with SCANFX_FUZZ, see the README)
# for SECONDS each, starting from the seeds the build wrote and from the corpus of
# earlier runs kept in BUILD_DIR/fuzz-corpus. Fails, printing the finding and the
# path of the input that caused it, when any target finds a crash, a leak, undefined
# behaviour, a broken invariant or an input slower than TIMEOUT seconds.
#   usage: fuzz.sh BUILD_DIR SECONDS [TARGET...]   (TARGET: scale, pnm, ...; default all)
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS [TARGET...]" >&2
    exit 2
fi
build=$1
seconds=$2
shift 2
timeout=${FUZZ_TIMEOUT:-10}
fuzz_dir=$build/tests/fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for fuzzer in "$fuzz_dir"/*_fuzzer; do
        name=$(basename "$fuzzer")
        targets+=("${name%_fuzzer}")
    done
fi
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz: no fuzz targets in $fuzz_dir (build the 'fuzzers' target first)" >&2
    exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
failed=0
for target in "${targets[@]}"; do
    fuzzer=$fuzz_dir/${target}_fuzzer
    seeds=$fuzz_dir/seeds/$target
    corpus=$build/fuzz-corpus/$target
    findings=$build/fuzz-findings/$target
    log=$build/fuzz-logs/$target.log
    if [ ! -x "$fuzzer" ] || [ ! -d "$seeds" ]; then
        echo "fuzz: $fuzzer or its seeds $seeds is missing" >&2
        failed=1
        continue
    fi
    mkdir -p "$corpus" "$findings" "$(dirname "$log")"
    status=0
    "$fuzzer" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" "$seeds" </dev/null >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    if [ "$status" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
        echo "fuzz: $target FOUND A PROBLEM (exit status $status); the log ends:" >&2
        tail -n 40 "$log" >&2
        echo "fuzz: $target: inputs that show it are in $findings, the whole log is $log" >&2
        failed=1
    else
        echo "fuzz: $target: ${runs:-?} inputs in ${seconds} s, no finding"
    fi
done
exit $failed
