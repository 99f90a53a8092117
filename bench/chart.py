#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Draw the benchmarks' JSON as one PNG chart: per workload, scanfx against each peer.

    bench/chart.py JSON... [-o chart.png] [--title TEXT]

Reads hyperfine's JSON (bench/peers.sh writes peers-WORKLOAD.json: the result named
scanfx against the others) and Google Benchmark's (resample_bench or translate_bench
run with --benchmark_out=FILE.json: rows named ROW/WORKLOAD, the scanfx or
TranslateBuffer row against the others of the same workload; floor rows and the rows
of a driver's calls, spaced, alternating or uncached, are left out). Each bar is the
peer's time over scanfx's, on a logarithmic axis: beyond 1, scanfx is faster. Debian's python3 with python3-matplotlib
(scripts/bootstrap.sh bench).
"""

import argparse
import json
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.patches  # noqa: E402  (the backend is chosen first)
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402

SCANFX_ROWS = ("scanfx", "TranslateBuffer")
LEFT_OUT_ROWS = (
    "floor",
    "scanfx_uncached",
    "scanfx_spaced",
    "scanfx_spaced_cached",
    "scanfx_alternating",
    "scanfx_alternating_cached",
)


def hyperfine_ratios(path, report):
    """(workload, peer, ratio) from a hyperfine export: the workload is the file's name."""
    workload = "tool " + os.path.splitext(os.path.basename(path))[0].removeprefix("peers-")
    results = {r["command"]: r["mean"] for r in report["results"]}
    if "scanfx" not in results:
        sys.exit(f"{path}: no result named scanfx")
    return [(workload, peer, mean / results["scanfx"]) for peer, mean in results.items() if peer != "scanfx"]


def google_benchmark_ratios(path, report):
    """(workload, peer, ratio) from a Google Benchmark report, rows paired by workload;
    the workload is named after the program too (resample, translate)."""
    program = os.path.basename(report.get("context", {}).get("executable", "")).removesuffix("_bench")
    times = {}
    for benchmark in report["benchmarks"]:
        if "error_occurred" in benchmark or benchmark.get("run_type") == "aggregate":
            continue
        row, _, workload = benchmark["name"].partition("/")
        workload = workload.removesuffix("/real_time").removesuffix("/manual_time")
        if row in LEFT_OUT_ROWS or not workload:
            continue
        times.setdefault(workload, {})[row] = benchmark["real_time"]
    ratios = []
    for workload, rows in times.items():
        own = next((rows[row] for row in SCANFX_ROWS if row in rows), None)
        if own is None:
            continue
        name = f"{program} {workload}" if program else workload
        ratios += [(name, row, t / own) for row, t in rows.items() if row not in SCANFX_ROWS]
    if not ratios:
        sys.exit(f"{path}: no workload with a scanfx row and a peer's")
    return ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("reports", nargs="+", metavar="JSON")
    parser.add_argument("-o", "--output", default="chart.png")
    parser.add_argument("--title", default="scanfx against its peers")
    args = parser.parse_args()

    ratios = []
    for path in args.reports:
        with open(path) as file:
            report = json.load(file)
        if "results" in report:
            ratios += hyperfine_ratios(path, report)
        elif "benchmarks" in report:
            ratios += google_benchmark_ratios(path, report)
        else:
            sys.exit(f"{path}: neither hyperfine's nor Google Benchmark's JSON")

    # One bar per ratio, a workload's bars together and the workloads apart; one colour
    # per peer.
    workloads = list(dict.fromkeys(w for w, _, _ in ratios))
    peers = list(dict.fromkeys(p for _, p, _ in ratios))
    colours = {peer: plt.get_cmap("tab10")(i % 10) for i, peer in enumerate(peers)}
    bars = []
    y = 0.0
    for workload in workloads:
        for w, peer, ratio in ratios:
            if w == workload:
                bars.append((y, workload, peer, ratio))
                y += 1.0
        y += 0.6
    figure, axes = plt.subplots(figsize=(9, 1.2 + 0.28 * y))
    for position, workload, peer, ratio in bars:
        axes.barh(position, ratio, height=0.8, color=colours[peer])
        axes.annotate(f"{ratio:.2f}", (ratio, position), xytext=(3, 0), textcoords="offset points", va="center",
                      fontsize=7)
    axes.set_yticks([b[0] for b in bars], [f"{b[1]}: {b[2]}" for b in bars], fontsize=7)
    handles = [matplotlib.patches.Patch(color=colours[peer], label=peer) for peer in peers]
    axes.set_xscale("log")
    smallest = min(r for _, _, r in ratios)
    largest = max(r for _, _, r in ratios)
    axes.set_xlim(min(0.5, smallest / 1.5), max(2.0, largest * 2.0))
    axes.axvline(1.0, color="black", linewidth=0.8)
    plain = matplotlib.ticker.FuncFormatter(lambda value, _: f"{value:g}")
    axes.xaxis.set_major_formatter(plain)
    axes.xaxis.set_minor_formatter(plain)
    axes.tick_params(axis="x", which="minor", labelsize=6)
    axes.invert_yaxis()
    axes.set_xlabel("peer's time / scanfx's time (beyond 1: scanfx is faster)")
    axes.set_title(args.title)
    axes.legend(handles=handles, fontsize=7, loc="best")
    axes.grid(axis="x", which="both", linewidth=0.3)
    figure.tight_layout()
    figure.savefig(args.output, dpi=120)
    print(f"{args.output}: {len(workloads)} workloads, {len(ratios)} ratios, "
          f"from {min(ratios, key=lambda r: r[2])[2]:.2f} to {max(ratios, key=lambda r: r[2])[2]:.2f}"
          f" (geometric mean {math.exp(sum(math.log(r) for _, _, r in ratios) / len(ratios)):.2f})")


if __name__ == "__main__":
    main()
