#!/usr/bin/env bash
# The main job: builds scanfx and runs its demonstration on the embedded default (test
# charts of an A4 page at 300 dpi at every depth, each scaled three ways), writing the
# images under out/ and printing a table of what was done.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh
cmake -S . -B build-main -DCMAKE_BUILD_TYPE=Release -DSCANFX_BUILD_TESTS=OFF -DSCANFX_BUILD_BENCH=OFF >/dev/null
cmake --build build-main -j "$(nproc)" --target scanfx
build-main/host/scanfx demo --output-dir "${1:-out}"
