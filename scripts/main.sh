#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: builds scanfx and runs its demonstration on the embedded default (test
# charts of an A4 page at 300 dpi at every depth, each scaled three ways and the colour
# charts converted to sRGB), writing the images under out/ with PNG previews of each in
# out/previews/, and printing a table of what was done and how large it is; then scans
# a page from SANE's virtual test scanner into out/.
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

# A scan from SANE's virtual test scanner, which a configuration folder of the job's
# own enables (SANE_CONFIG_DIR; /etc/sane.d is left as it is): at 600 dpi, scaled to
# 150 dpi by the library.
sane_config=$(mktemp -d)
trap 'rm -rf "$sane_config"' EXIT
printf 'test\n' > "$sane_config/dll.conf"
printf '%s\n' 'number_of_devices 1' 'test-picture "Grid"' 'resolution_min 1.0' \
    'resolution_max 1200.0' 'resolution_quant 1.0' 'resolution 75.0' > "$sane_config/test.conf"
export SANE_CONFIG_DIR=$sane_config
# The test backend ends a page by cancelling its reader thread, which now and then
# leaves the process stuck for ever: a scan that has not ended in a minute is made again.
scan() {
    local attempt status
    for attempt in 1 2 3; do
        status=0
        timeout 60 "$scanfx" scan "$@" || status=$?
        [ "$status" -ne 124 ] && return "$status"
    done
    return 124
}
scan "$out/scan-150dpi.png" --device test --mode gray --resolution 600 --dpi 150
# Two pages of the feeder as one PDF document, where the tool writes PDF.
scanned_pdf=""
if scan "$out/scan-2-pages.pdf" --device test --source adf --batch --max-pages 2 --mode gray \
    --resolution 150 2>/dev/null && [ "$(head -c 5 "$out/scan-2-pages.pdf")" = "%PDF-" ]; then
    scanned_pdf="$out/scan-2-pages.pdf"
else
    rm -f "$out/scan-2-pages.pdf"
fi

echo
echo "Previews: $(ls "$out/previews" | wc -l) PNG files in $out/previews/"
echo "Document: $out/charts.pdf, the $(ls "$out"/chart-*bit.p?m | wc -l) charts as A4 pages at 150 dpi"
echo "Scan: SANE's test scanner at 600 dpi, scaled to 150 dpi: $("$scanfx" info "$out/scan-150dpi.png")"
if [ -n "$scanned_pdf" ]; then
    echo "Scan: two pages of its feeder at 150 dpi as one PDF: $scanned_pdf"
fi
echo "Output: $(du -sh "$out" | cut -f1) in $out/ ($(find "$out" -type f | wc -l) files)"
echo "The tool: $scanfx (scanfx --help; 'cmake --install build-main' puts it on PATH)"
