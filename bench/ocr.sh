#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Searchable PDF/A documents: scanfx against ocrmypdf on the same pages and cores, side
# by side in one run. The pages are generated A4 text pages at 300 dpi (8-bit grey
# PNG, 30 lines of known words each, ImageMagick with DejaVu Sans); scanfx makes the
# document from them in one step,
#
#   scanfx scale PAGES... --join scanfx.pdf --percent 100 --ocr eng --pdfa -j JOBS
#
# and ocrmypdf from the PDF that img2pdf makes of them (made once, untimed: it only
# wraps the PNG data),
#
#   ocrmypdf --output-type pdfa -j JOBS input.pdf ocrmypdf.pdf
#
# Each is timed by hyperfine; words found is the share of the pages' words (counted
# with their repeats) that pdftotext reads back from the document; size is the
# document's.
#
#   bench/ocr.sh SCANFX [RESULTS_DIR]
#
# SCANFX is the tool of a Release build (build-bench/host/scanfx). RESULTS_DIR
# (default bench-results) gets ocr-scanfx.json and ocr-ocrmypdf.json (hyperfine's) and
# ocr.txt, the table printed at the end. Settings from the environment:
#   PAGES  pages in the document (default 4)
#   JOBS   pages recognised at once by each tool (default: the cores)
#   RUNS   timed runs per tool (default 3), after one warm-up
# The packages: scripts/bootstrap.sh bench.
set -euo pipefail

scanfx=${1:?usage: bench/ocr.sh SCANFX [RESULTS_DIR]}
results=${2:-bench-results}
pages=${PAGES:-4}
jobs=${JOBS:-$(nproc)}
runs=${RUNS:-3}

magick=$(command -v convert-im6.q16 || command -v convert || true)
for tool in hyperfine ocrmypdf img2pdf pdftotext "$magick"; do
    if [ -z "$tool" ] || ! command -v "$tool" > /dev/null; then
        echo "bench/ocr.sh: ${tool:-convert} is missing: run scripts/bootstrap.sh bench" >&2
        exit 1
    fi
done
scanfx=$(realpath "$scanfx")
mkdir -p "$results"
results=$(realpath "$results")
work=$(mktemp -d "${TMPDIR:-/tmp}/scanfx-ocr.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The pages' text: words drawn from a fixed list in a fixed order, so that every run
# reads the same pages.
words=(archive scanner page document invoice letter record quick brown foxes jump over lazy dogs
       searchable text layer every word stands where printed seventeen ninety twelve meeting
       minutes report annual budget figures review approved signed copy original)
RANDOM=31
mkdir pages
for page in $(seq -w 1 "$pages"); do
    annotate=()
    for line in $(seq 1 30); do
        text="Page $page line $line:"
        for _ in $(seq 1 9); do text+=" ${words[RANDOM % ${#words[@]}]}"; done
        annotate+=(-annotate "+200+$((200 + 100 * line))" "$text")
        echo "$text" >> truth.txt
    done
    "$magick" -size 2480x3508 xc:white -font DejaVu-Sans -pointsize 42 -fill black "${annotate[@]}" -alpha off \
        -type Grayscale -density 300 -units PixelsPerInch "pages/page-$page.png"
done
img2pdf pages/*.png -o input.pdf

hyperfine --warmup 1 --runs "$runs" --export-json "$results/ocr-scanfx.json" \
    "'$scanfx' scale pages/*.png --join scanfx.pdf --percent 100 --ocr eng --pdfa -j $jobs 2> /dev/null"
hyperfine --warmup 1 --runs "$runs" --export-json "$results/ocr-ocrmypdf.json" \
    "ocrmypdf --quiet --output-type pdfa -j $jobs input.pdf ocrmypdf.pdf"

python3 - "$results" "$pages" "$jobs" << 'EOF' | tee "$results/ocr.txt"
import collections, json, os, subprocess, sys

results, pages, jobs = sys.argv[1], sys.argv[2], sys.argv[3]
truth = collections.Counter(open("truth.txt").read().split())

def found(pdf):
    text = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True, check=True).stdout
    return sum((collections.Counter(text.split()) & truth).values()) / sum(truth.values())

print(f"{pages} A4 pages at 300 dpi, 8-bit grey, {jobs} at once; input {os.path.getsize('input.pdf')} bytes as PDF")
print(f"{'':10} {'seconds':>8} {'words found':>12} {'bytes':>10}")
for tool in ("scanfx", "ocrmypdf"):
    timing = json.load(open(os.path.join(results, f"ocr-{tool}.json")))["results"][0]
    print(f"{tool:10} {timing['median']:8.2f} {found(tool + '.pdf'):11.1%} {os.path.getsize(tool + '.pdf'):10}")
EOF
