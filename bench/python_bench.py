#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Python module's scale against the library and against OpenCV, side by side.

    bench/python_bench.py BUILD [--rounds N] [--cpu C] [--min-time S]

BUILD is a build with the Python module (BUILD/python) and resample_bench
(BUILD/bench/resample_bench), a Release one for figures worth keeping. Three tables:

  library   scanfx.scale on an A4 300 dpi page against the library's Scale on the same
            page size, depth and new size (resample_bench's scanfx row, the host
            record's copy and the cache of freed blocks included, as the module runs
            it): python / library, at most 1.1 is the goal.
  opencv    scanfx.scale against cv2.resize (INTER_AREA, one thread) on the same array,
            an A4 300 dpi page halved at 8 and 24 bits: opencv / scanfx, above 1 means
            scanfx is faster.
  small     the same on a 256 x 256 array halved, where each call's fixed cost shows.

Every case runs once per round, its two sides one after the other, round after round,
so that whatever else the machine does falls on both alike; each side's figure is its
best round, and the spread is the larger of the two sides' (median - best) / best, how
far a disturbed round strays: a ratio within it is noise. --cpu pins this process and
resample_bench to one core. Pixel values do not change the work, so the pages are
random.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

A4_300DPI = (2480, 3508)
DEPTHS = {8: (np.uint8, 1), 24: (np.uint8, 3), 48: (np.uint16, 3)}


def page(width, height, depth, seed=1):
    dtype, channels = DEPTHS[depth]
    shape = (height, width) if channels == 1 else (height, width, channels)
    return np.random.default_rng(seed).integers(0, np.iinfo(dtype).max + 1, shape, dtype=dtype)


def seconds_per_call(call, min_time):
    """The mean time of one call over a batch of calls taking at least min_time seconds."""
    call()
    count = 1
    while True:
        start = time.perf_counter()
        for _ in range(count):
            call()
        elapsed = time.perf_counter() - start
        if elapsed >= min_time:
            return elapsed / count
        count = max(2 * count, int(1.2 * count * min_time / max(elapsed, 1e-9)))


def library_seconds(resample_bench, name, min_time):
    """resample_bench's best figure of one benchmark, in seconds."""
    command = [resample_bench, "--benchmark_format=json", f"--benchmark_filter=^{name}/real_time$",
               f"--benchmark_min_time={min_time}"]
    report = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)
    times = [b["real_time"] for b in report["benchmarks"] if b["name"] == name + "/real_time"]
    if not times:
        sys.exit(f"python_bench: {resample_bench} has no benchmark {name}")
    return times[0] / 1e3  # milliseconds, as its rows report them


def spread(samples):
    best = min(samples)
    return (statistics.median(samples) - best) / best if best else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.2)
    parser.add_argument("--cpu", type=int, help="pin to this core")
    args = parser.parse_args()

    sys.path.insert(0, os.path.join(args.build, "python"))
    import cv2
    import scanfx

    cv2.setNumThreads(1)
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    resample_bench = os.path.join(args.build, "bench", "resample_bench")

    def scanfx_call(image, width, height):
        return lambda: scanfx.scale(image, width=width, height=height)

    def opencv_call(image, width, height):
        return lambda: cv2.resize(image, (width, height), interpolation=cv2.INTER_AREA)

    # (table, case, scanfx side, other side); the library's side is resample_bench's row.
    cases = []
    width, height = A4_300DPI
    for depth in (8, 24, 48):
        image = page(width, height, depth)
        for operation, fraction in (("shrink50", 0.5), ("shrink37", 0.37)):
            new = (max(1, int(width * fraction + 0.5)), max(1, int(height * fraction + 0.5)))  # as resample_bench
            name = f"scanfx/300dpi/{depth}bit/{operation}"
            cases.append(("library", f"300dpi/{depth}bit/{operation}", scanfx_call(image, *new),
                          lambda name=name: library_seconds(resample_bench, name, args.min_time)))
    for depth in (8, 24):
        image = page(width, height, depth)
        new = (width // 2, height // 2)
        cases.append(("opencv", f"300dpi/{depth}bit/shrink50", scanfx_call(image, *new), opencv_call(image, *new)))
    for depth in (8, 24):
        image = page(256, 256, depth)
        cases.append(("small", f"256x256/{depth}bit/shrink50", scanfx_call(image, 128, 128),
                      opencv_call(image, 128, 128)))

    times = {(table, case): ([], []) for table, case, _, _ in cases}
    for round_number in range(args.rounds):
        for table, case, ours, other in cases:
            times[table, case][0].append(seconds_per_call(ours, args.min_time))
            times[table, case][1].append(other() if table == "library" else seconds_per_call(other, args.min_time))
        print(f"round {round_number + 1} of {args.rounds} done", file=sys.stderr)

    headings = {"library": ("library ms", "python/library"), "opencv": ("opencv ms", "opencv/scanfx"),
                "small": ("opencv us", "opencv/scanfx")}
    for table, (other_heading, ratio_heading) in headings.items():
        unit, scale = ("us", 1e6) if table == "small" else ("ms", 1e3)
        print(f"\n{'case':<24}  {'scanfx ' + unit:>10}  {other_heading:>10}  {ratio_heading:>14}  {'spread':>6}")
        for row_table, case, _, _ in cases:
            if row_table != table:
                continue
            ours, other = times[table, case]
            best_ours, best_other = min(ours), min(other)
            ratio = best_ours / best_other if table == "library" else best_other / best_ours
            noise = max(spread(ours), spread(other))
            print(f"{case:<24}  {best_ours * scale:10.3f}  {best_other * scale:10.3f}  {ratio:14.2f}  {noise:6.3f}")


if __name__ == "__main__":
    main()
