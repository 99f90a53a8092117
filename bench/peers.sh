#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process timings of the scanfx tool against its peers on the same files, as
# ratios measured in the same run: scanfx scale -j N against vips resize and
# ImageMagick's convert -scale and -resize, N at a time through xargs -P N, and
# scanfx convert against Little CMS's tificc. Every process reads and writes
# uncompressed TIFF files on tmpfs; hyperfine runs the commands of a workload one
# after another, round after round (its --prepare empties the output folder before
# each run).
#
#   bench/peers.sh SCANFX [RESULTS_DIR]
#
# SCANFX is the tool of a Release build (build-bench/host/scanfx). RESULTS_DIR
# (default bench-results) gets one hyperfine JSON file per workload, peers-WORKLOAD.json,
# peers.txt, the table printed at the end, and peers.png, their chart by
# bench/chart.py. Settings
# from the environment:
#   JOBS       processes (xargs -P) and scanfx workers at once (default: the cores)
#   PAGES      pages in the batch (default: JOBS), copies of one test chart
#   DPI        300 or 600: A4 pages of 2480 x 3508 or 4960 x 7016 pixels (default 300)
#   DEPTHS     24, 48 or both (default 24)
#   RUNS       timed runs per command (default 5), after one warm-up
#   WORKLOADS  of shrink50 enlarge150 convert (default all three)
# Each peer process runs on one thread (VIPS_CONCURRENCY, MAGICK_THREAD_LIMIT), as does
# scanfx on each page when PAGES >= JOBS: the parallelism is the N processes or workers.
# The packages: scripts/bootstrap.sh bench.
set -euo pipefail

scanfx=${1:?usage: bench/peers.sh SCANFX [RESULTS_DIR]}
results=${2:-bench-results}
jobs=${JOBS:-$(nproc)}
pages=${PAGES:-$jobs}
dpi=${DPI:-300}
depths=${DEPTHS:-24}
runs=${RUNS:-5}
workloads=${WORKLOADS:-shrink50 enlarge150 convert}

# Debian's ImageMagick 6 by its versioned name, so that no wrapper named convert
# earlier on PATH is timed instead.
magick=$(command -v convert-im6.q16 || command -v convert || true)
for tool in hyperfine vips tificc "$magick"; do
    if [ -z "$tool" ] || ! command -v "$tool" >/dev/null; then
        echo "bench/peers.sh: ${tool:-ImageMagick (convert)} not found (run scripts/bootstrap.sh bench)" >&2
        exit 1
    fi
done
case $dpi in
300) width=2480 height=3508 ;;
600) width=4960 height=7016 ;;
*)
    echo "bench/peers.sh: DPI must be 300 or 600" >&2
    exit 1
    ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
scanfx=$(realpath "$scanfx")
mkdir -p "$results"
results=$(realpath "$results")
rm -f "$results"/peers-*.json # a chart of this run's workloads only
work=$(mktemp -d /dev/shm/scanfx-peers-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
export VIPS_CONCURRENCY=1 MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1

# The profiles: the tool's wide-gamut RGB and the library's sRGB, from its demo.
"$scanfx" demo --output-dir demo >/dev/null
mv demo/colour colour
rm -rf demo
wide="colour/scanfx Wide RGB.icm"
srgb="colour/sRGB Color Space Profile.icm"

# xargs over the pages of the current depth: each command line gets a page's name.
each="printf '%s\n' in/*.tif | xargs -P $jobs -I{}"
table=$results/peers.txt
printf '%-22s %-18s %10s %10s %8s\n' workload peer "scanfx s" "peer s" ratio >"$table"

for depth in $depths; do
    rm -rf in
    mkdir in
    "$scanfx" chart chart.ppm --width "$width" --height "$height" --depth "$depth"
    vips copy chart.ppm page.tif
    for i in $(seq 1 "$pages"); do cp page.tif "in/page-$i.tif"; done
    rm -f chart.ppm page.tif

    for workload in $workloads; do
        commands=()
        case $workload in
        shrink50)
            commands=(
                -n scanfx "'$scanfx' scale in/*.tif --output-dir out --percent 50 --compress none -j $jobs --quiet"
                -n "vips resize" "$each sh -c 'vips resize \"\$1\" \"out/\${1#in/}\" 0.5' _ {}"
                -n "convert -scale" "$each sh -c '$magick \"\$1\" -scale 50% -compress none \"out/\${1#in/}\"' _ {}"
                -n "convert -resize" "$each sh -c '$magick \"\$1\" -resize 50% -compress none \"out/\${1#in/}\"' _ {}"
            )
            ;;
        enlarge150)
            # Linear interpolation, as scanfx enlarges.
            commands=(
                -n scanfx "'$scanfx' scale in/*.tif --output-dir out --percent 150 --compress none -j $jobs --quiet"
                -n "vips resize" "$each sh -c 'vips resize \"\$1\" \"out/\${1#in/}\" 1.5 --kernel linear' _ {}"
                -n "convert -resize" "$each sh -c '$magick \"\$1\" -filter Triangle -resize 150% -compress none \"out/\${1#in/}\"' _ {}"
            )
            ;;
        convert)
            commands=(
                -n scanfx "'$scanfx' convert in/*.tif --output-dir out --profile '${wide#colour/}' --colour-dir colour --compress none -j $jobs --quiet"
                -n tificc "$each sh -c 'tificc -t 1 -i \"$wide\" -o \"$srgb\" \"\$1\" \"out/\${1#in/}\"' _ {}"
            )
            ;;
        *)
            echo "bench/peers.sh: unknown workload $workload" >&2
            exit 1
            ;;
        esac
        name=${depth}bit-$workload
        echo "== $name: $pages pages of $width x $height, $jobs at once"
        hyperfine --warmup 1 --runs "$runs" --prepare 'rm -rf out && mkdir out' \
            --export-json "$results/peers-$name.json" "${commands[@]}"
        /usr/bin/python3 - "$results/peers-$name.json" "$name" >>"$table" <<'EOF'
import json
import sys

results = json.load(open(sys.argv[1]))["results"]
scanfx = next(r for r in results if r["command"] == "scanfx")
for peer in results:
    if peer is scanfx:
        continue
    ratio = peer["mean"] / scanfx["mean"]
    print(f"{sys.argv[2]:<22} {peer['command']:<18} {scanfx['mean']:10.3f} {peer['mean']:10.3f} {ratio:8.2f}")
EOF
    done
done

echo
echo "ratio: the peer's time over scanfx's, the mean of $runs runs each (above 1: scanfx is faster)"
cat "$table"
/usr/bin/python3 "$here/chart.py" "$results"/peers-*.json -o "$results/peers.png" \
    --title "scanfx against its peers: A4 at $dpi dpi, $pages pages, $jobs at once"
