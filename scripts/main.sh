#!/usr/bin/env bash
# The main job: builds scanfx and runs its demonstration on the embedded default (test
# charts of an A4 page at 300 dpi at every depth, each scaled three ways and the colour
# charts converted to sRGB), writing the images under out/ with PNG previews of each in
# out/previews/, and printing a table of what was done and how large it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh main
cmake -S . -B build-main -DCMAKE_BUILD_TYPE=Release -DSCANFX_BUILD_TESTS=OFF -DSCANFX_BUILD_BENCH=OFF >/dev/null
cmake --build build-main -j "$(nproc)" --target scanfx scanfx_docs
out=${1:-out}
scanfx=build-main/host/scanfx
"$scanfx" demo --output-dir "$out"
# Pictures before numbers: a PNG 600 pixels across for every image made, the 1-bit
# ones as grey so that their fine lines show.
"$scanfx" scale "$out"/chart-*.p?m --output-dir "$out/previews" --width 600 --format png --bilevel grey --quiet
# Every chart a page of one PDF at 150 dpi: an A4 page at 300 dpi makes an A4 page.
"$scanfx" scale "$out"/chart-*bit.p?m --join "$out/charts.pdf" --source-dpi 300 --dpi 150
echo
echo "Previews: $(ls "$out/previews" | wc -l) PNG files in $out/previews/"
echo "Document: $out/charts.pdf, the $(ls "$out"/chart-*bit.p?m | wc -l) charts as A4 pages at 150 dpi"
echo "Output: $(du -sh "$out" | cut -f1) in $out/ ($(find "$out" -type f | wc -l) files)"
echo "The tool: $scanfx (scanfx --help; 'cmake --install build-main' puts it on PATH)"
