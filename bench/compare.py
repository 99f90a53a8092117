#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Compare two builds of a benchmark side by side.

    bench/compare.py OLD_BINARY NEW_BINARY [--rounds N] [--filter REGEX] [--min-time S]

Runs each benchmark the filter selects in both binaries in turn, OLD then NEW, benchmark
after benchmark, round after round, so that whatever else the machine does falls on both
alike (on a shared machine that is most of the noise). Each side's figure is its best
round, the one least disturbed, and the table gives new / old per benchmark: below 1 is
faster. The spread column is the larger of the two builds' (median - best) / best, how
far a disturbed round strays; a ratio within it is noise. --cpu pins both to one core.
"""

import argparse
import json
import re
import statistics
import subprocess
import sys


def run(command, pattern, min_time):
    command = command + ["--benchmark_format=json", f"--benchmark_filter={pattern}", f"--benchmark_min_time={min_time}"]
    report = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)
    return {b["name"]: b["real_time"] for b in report["benchmarks"] if "error_occurred" not in b}


def listed(command, pattern):
    listing = [*command, "--benchmark_list_tests", f"--benchmark_filter={pattern}"]
    return subprocess.run(listing, check=True, capture_output=True, text=True).stdout.split()


def spread(samples):
    best = min(samples)
    return (statistics.median(samples) - best) / best if best else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--filter", default="^scanfx/")
    parser.add_argument("--min-time", default="0.2")
    parser.add_argument("--cpu", help="pin both binaries to this core (taskset)")
    args = parser.parse_args()

    pin = ["taskset", "-c", args.cpu] if args.cpu else []
    commands = {"old": [*pin, args.old], "new": [*pin, args.new]}
    names = [name for name in listed(commands["old"], args.filter) if name in listed(commands["new"], args.filter)]
    times = {"old": {}, "new": {}}
    for round_number in range(args.rounds):
        for name in names:
            for side in ("old", "new"):
                exact = "^" + re.escape(name) + "$"
                for run_name, seconds in run(commands[side], exact, args.min_time).items():
                    times[side].setdefault(run_name, []).append(seconds)
        print(f"round {round_number + 1} of {args.rounds} done", file=sys.stderr)

    names = [name for name in times["old"] if name in times["new"]]
    width = max(len(name) for name in names)
    print(f"{'benchmark':<{width}}  {'old ms':>9}  {'new ms':>9}  {'new/old':>7}  {'spread':>6}")
    ratios = []
    for name in names:
        old, new = min(times["old"][name]), min(times["new"][name])
        noise = max(spread(times["old"][name]), spread(times["new"][name]))
        ratios.append(new / old)
        print(f"{name:<{width}}  {old:9.2f}  {new:9.2f}  {new / old:7.3f}  {noise:6.3f}")
    print(f"geometric mean of new/old over {len(ratios)}: {statistics.geometric_mean(ratios):.3f}")


if __name__ == "__main__":
    main()
