#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Python batch on Dask against `scanfx scale -j N --output-dir`, side by side in
one run on the same N processors and the same pages.

    PYTHONPATH=build-bench/python bench/dask_bench.py build-bench/host/scanfx --cpus 4-11 [--pages 200]
        [--size 827x1169] [--depth 24] [--percent 50] [--rounds 5] [--layouts 8x1,4x2]

The whole run (this process, the cluster's scheduler and workers, the tool) is pinned
to --cpus, N processors. It writes --pages uncompressed TIFF pages (A4 at 100 dpi by
default) on tmpfs, starts a cluster per layout (PROCESSESxTHREADS, each
scanfx.batch.local_cluster; the batch's own is Nx1) and then, round after round, runs the
tool (-j N) and a batch on each cluster (scanfx.batch.run_batch with the client) one
after another into fresh folders, so that whatever else the machine does falls on
all alike. Each figure is the best round, with its spread ((median - best) / best);
the ratio is the tool's time over the batch's, above 1 when the batch is faster.
Besides: the cluster's start-up (LocalCluster and Client), one task's round trip on
it and the scheduling cost of a task in a stream of no-op tasks, and the whole
command, `python3 -m scanfx batch` started as a process (the import of Dask and the
cluster's start included), against the tool's. The outputs are checked to be the
tool's, byte for byte, once.
"""

import argparse
import io
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np


def cpu_list(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return sorted(cpus)


def layout(text):
    processes, _, threads = text.partition("x")
    return int(processes), int(threads or 1)


def write_pages(folder, count, width, height, depth):
    """count pages like scans: paper with noise and a few dark lines, each its own."""
    import scanfx

    rng = np.random.default_rng(7)
    shape = (height, width, 3) if depth >= 24 else (height, width)
    dtype = np.uint16 if depth in (16, 48) else np.uint8
    top = np.iinfo(dtype).max
    base = (top * 0.9 - rng.integers(0, top // 16, shape)).astype(dtype)
    for line in range(40, height - 40, 60):
        base[line:line + 4, width // 10:width - width // 10] = top // 8
    for number in range(count):
        scanfx.write(os.path.join(folder, f"page{number:04}.tif"), np.roll(base, number * 7, axis=0),
                     resolution=100, compression="none")


def spread(samples):
    best = min(samples)
    return (statistics.median(samples) - best) / best


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def nothing(_):
    return None


def task_costs(client, count=400):
    """One task's round trip (median of 20, submitted and awaited one by one) and the
    time per task of count no-op tasks submitted at once, in seconds."""
    trips = []
    for number in range(20):
        start = time.perf_counter()
        client.submit(nothing, number, pure=False).result()
        trips.append(time.perf_counter() - start)
    start = time.perf_counter()
    client.gather(client.map(nothing, range(count), pure=False))
    return statistics.median(trips), (time.perf_counter() - start) / count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool")
    parser.add_argument("--cpus", type=cpu_list, default=None, help="the processors, as taskset takes them (4-11)")
    parser.add_argument("--pages", type=int, default=200)
    parser.add_argument("--size", default="827x1169", help="WxH of each page (default: A4 at 100 dpi)")
    parser.add_argument("--depth", type=int, default=24, choices=(8, 16, 24, 48))
    parser.add_argument("--percent", default="50")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--layouts", default=None,
                        help="clusters as PROCESSESxTHREADS, comma-separated (default: Nx1, the batch's own)")
    parser.add_argument("--folder", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="where the pages go (default: /dev/shm)")
    args = parser.parse_args()

    # The tool and the command run with this environment, not with the variables that
    # Dask's nannies leave in this process.
    environment = dict(os.environ)
    cpus = args.cpus or sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, cpus)  # the cluster's processes and the tool inherit it
    jobs = len(cpus)
    layouts = [layout(text) for text in args.layouts.split(",")] if args.layouts else [(jobs, 1)]
    width, height = (int(side) for side in args.size.split("x"))

    import dask.distributed
    from scanfx.batch import group_inputs, local_cluster, run_batch

    work = tempfile.mkdtemp(prefix="dask-bench-", dir=args.folder)
    try:
        source = os.path.join(work, "in")
        os.mkdir(source)
        write_pages(source, args.pages, width, height, args.depth)
        names = sorted(os.listdir(source))
        megabytes = sum(os.path.getsize(os.path.join(source, name)) for name in names) / 1e6
        print(f"{args.pages} pages of {width} x {height} at {args.depth} bits ({megabytes:.0f} MB, uncompressed TIFF) "
              f"scaled to {args.percent} %, on {jobs} processors ({','.join(map(str, cpus))})")

        clusters = {}
        for processes, threads in layouts:
            start = time.perf_counter()
            cluster = local_cluster(processes, threads)
            client = dask.distributed.Client(cluster)
            started = time.perf_counter() - start
            trip, per_task = task_costs(client)
            tasks = len(group_inputs([os.path.getsize(os.path.join(source, name)) for name in names],
                                     processes * threads))
            name = f"{processes}x{threads}"
            clusters[name] = (cluster, client)
            print(f"cluster {name}: started in {started:.2f} s; a task's round trip {trip * 1e3:.2f} ms, "
                  f"{per_task * 1e6:.0f} us a task in a stream of no-op tasks; the batch in {tasks} tasks")

        def tool(target):
            subprocess.run([args.tool, "scale", *[os.path.join(source, name) for name in names], "--output-dir",
                            target, "--percent", args.percent, "-j", str(jobs), "--quiet"], check=True, env=environment)

        def batch(client, target):
            summary = run_batch(source, target, percent=args.percent, client=client, quiet=True,
                                stream=io.StringIO())
            if summary.failures:
                sys.exit(f"the batch failed: {summary.failures[0]}")

        def command(target):
            subprocess.run([sys.executable, "-m", "scanfx", "batch", source, target, "--percent", args.percent,
                            "--quiet"], check=True, stderr=subprocess.DEVNULL, env=environment)

        runs = {"tool": tool, **{f"batch {name}": (lambda target, client=client: batch(client, target))
                                 for name, (_, client) in clusters.items()}, "python3 -m scanfx batch": command}
        times = {name: [] for name in runs}
        for round_number in range(args.rounds):
            for name, action in runs.items():
                target = os.path.join(work, "out-" + name.replace(" ", "-"))
                shutil.rmtree(target, ignore_errors=True)
                times[name].append(timed(lambda: action(target)))
            if round_number == 0:
                expected = os.path.join(work, "out-tool")
                for name in runs:
                    target = os.path.join(work, "out-" + name.replace(" ", "-"))
                    for page in os.listdir(expected):
                        with open(os.path.join(expected, page), "rb") as one, open(os.path.join(target, page),
                                                                                  "rb") as other:
                            if one.read() != other.read():
                                sys.exit(f"{name} wrote another {page} than the tool")
            print(f"round {round_number + 1} of {args.rounds} done", file=sys.stderr)

        tool_best = min(times["tool"])
        print()
        print("| run | best | spread | pages/s | tool / run |")
        print("|---|---|---|---|---|")
        for name, samples in times.items():
            best = min(samples)
            print(f"| {name} | {best:.3f} s | {spread(samples) * 100:.0f} % | {args.pages / best:.0f} | "
                  f"{tool_best / best:.2f} |")
        for cluster, client in clusters.values():
            client.close()
            cluster.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
