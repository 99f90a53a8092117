#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Deskew against its peers, side by side in one run: `scanfx scale --deskew`,
ImageMagick's `-deskew 40%` and unpaper (its deskew alone, its filters off) on the
same generated A4 text pages skewed by known angles, whole processes on one core.
For each angle and program: the skew left on the page (the residual slope) and the
best time per page over the rounds.

    bench/deskew_peers.py SCANFX [--dpi 200] [--angles 0.5,1,2,3,5,7,10] [--rounds 3]

SCANFX is the tool of a Release build (build-bench/host/scanfx). The pages are drawn
here in floating point, independently of scanfx: lines of word-like strokes across a
white sheet, with two solid registration squares far apart on one line of the unturned
page. The residual slope is measured from where those squares end up, so every
program's output is judged alike. The packages: imagemagick and unpaper
(scripts/bootstrap.sh bench).
"""

import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

SQUARE = 24  # pixels on a side of each registration square


def draw_page(width, height, degrees, seed=5):
    """An 8-bit page of text lines turned counter-clockwise by degrees (as seen), and
    two squares at both ends of a line at mid-height."""
    radians = math.radians(degrees)
    cx, cy = (width - 1) / 2, (height - 1) / 2
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float64)
    dx, dy = xs - cx, ys - cy
    ux = cx + dx * math.cos(radians) - dy * math.sin(radians)
    uy = cy + dx * math.sin(radians) + dy * math.cos(radians)
    spacing = height // 70  # about 33 pixels, 12-point lines at 200 dpi
    glyph_width = max(4, spacing // 3)
    left, right = width // 8, width - width // 8
    top, bottom = height // 10, height - height // 10
    rng = np.random.default_rng(seed)
    lines = height // spacing + 2
    glyphs = width // glyph_width + 2
    word_gap = rng.random((lines, glyphs)) < 0.18  # a glyph cell left blank between words
    stem = rng.integers(0, glyph_width // 2, (lines, glyphs))
    bar = rng.integers(0, 3, (lines, glyphs))
    inside = (ux >= left) & (ux < right) & (uy >= top) & (uy < bottom)
    line = np.clip(((uy - top) // spacing).astype(np.int64), 0, lines - 1)
    in_line = uy - top - line * spacing
    glyph = np.clip(((ux - left) // glyph_width).astype(np.int64), 0, glyphs - 1)
    in_glyph = ux - left - glyph * glyph_width
    glyph_height = spacing * 0.55
    stroke = max(2, spacing // 14)
    stem_hit = (in_glyph >= stem[line, glyph] + 1) & (in_glyph < stem[line, glyph] + 1 + stroke)
    bar_top = bar[line, glyph] * (glyph_height - stroke) / 2
    bar_hit = (in_glyph >= 1) & (in_glyph < glyph_width - 1) & (in_line >= bar_top) & (in_line < bar_top + stroke)
    ink = inside & (in_line < glyph_height) & ~word_gap[line, glyph] & (stem_hit | bar_hit)
    # The squares, at both ends of a line left empty in the middle of the text (inside
    # the text block, which unpaper keeps).
    middle = top + (lines // 2) * spacing
    ink &= ~((uy >= middle - spacing) & (uy < middle + SQUARE + spacing))
    for square_x in (left, right - SQUARE):
        ink |= (ux >= square_x) & (ux < square_x + SQUARE) & (uy >= middle) & (uy < middle + SQUARE)
    return np.where(ink, 0, 255).astype(np.uint8)


def write_pgm(path, page):
    with open(path, "wb") as out:
        out.write(b"P5\n%d %d\n255\n" % (page.shape[1], page.shape[0]))
        out.write(page.tobytes())


def read_pnm(path):
    """A P5 or P4 file as 8-bit grey (P4 black as 0)."""
    data = open(path, "rb").read()
    tokens, at = [], 2
    while len(tokens) < (2 if data[:2] == b"P4" else 3):
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        tokens.append(int(data[at:end]))
        at = end
    at += 1
    width, height = tokens[0], tokens[1]
    if data[:2] == b"P4":
        bits = np.unpackbits(np.frombuffer(data, np.uint8, offset=at).reshape(height, -1), axis=1)[:, :width]
        return np.where(bits == 1, 0, 255).astype(np.uint8)
    if tokens[2] > 255:
        return (np.frombuffer(data, ">u2", offset=at).reshape(height, width) >> 8).astype(np.uint8)
    return np.frombuffer(data, np.uint8, offset=at).reshape(height, width)


def residual_degrees(page):
    """The slope of the line through the two squares' centres, in degrees (positive
    when it rises to the right), or None when they are not found. A square is where a
    SQUARE x SQUARE box is nearly all dark, which no stroke of the text fills."""
    dark = (page < 128).astype(np.int64)
    sums = np.zeros((dark.shape[0] + 1, dark.shape[1] + 1), np.int64)
    sums[1:, 1:] = dark.cumsum(0).cumsum(1)
    box = SQUARE - 4
    filled = (sums[box:, box:] - sums[:-box, box:] - sums[box:, :-box] + sums[:-box, :-box]) >= box * box * 9 // 10
    ys, xs = np.nonzero(filled)
    if len(xs) == 0:
        return None
    middle = page.shape[1] / 2
    left, right = xs < middle, xs >= middle
    if not left.any() or not right.any():
        return None
    y0, x0 = ys[left].mean(), xs[left].mean()
    y1, x1 = ys[right].mean(), xs[right].mean()
    return math.degrees(math.atan2(-(y1 - y0), x1 - x0))


def programs(scanfx):
    magick = shutil.which("convert-im6.q16") or shutil.which("convert")
    unpaper = shutil.which("unpaper")
    listed = [("scanfx", lambda src, dst: [scanfx, "scale", src, dst, "--deskew"])]
    if magick:
        listed.append(("ImageMagick -deskew 40%",
                       lambda src, dst: [magick, src, "-background", "white", "-deskew", "40%", "+repage", dst]))
    if unpaper:
        # Its deskew alone (within 10 degrees), on the content it finds (its masks):
        # the filters that change the page's pixels otherwise are off.
        off = ["--no-blackfilter", "--no-noisefilter", "--no-blurfilter", "--no-grayfilter"]
        listed.append(("unpaper", lambda src, dst: [unpaper, "--overwrite", "--quiet", "-dr", "10", *off, src, dst]))
    return listed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("scanfx")
    parser.add_argument("--dpi", type=int, default=200)
    parser.add_argument("--angles", default="0.5,1,2,3,5,7,10")
    parser.add_argument("--rounds", type=int, default=3)
    arguments = parser.parse_args()
    width, height = round(8.27 * arguments.dpi), round(11.69 * arguments.dpi)
    angles = [float(a) for a in arguments.angles.split(",")]
    environment = dict(os.environ, MAGICK_THREAD_LIMIT="1", OMP_NUM_THREADS="1")
    listed = programs(os.path.abspath(arguments.scanfx))
    print(f"A4 at {arguments.dpi} dpi ({width} x {height}, 8-bit grey), best of {arguments.rounds} rounds, one core")
    print(f"{'skew':>6}  " + "  ".join(f"{name:>28}" for name, _ in listed))
    times = {name: [] for name, _ in listed}
    residuals = {name: [] for name, _ in listed}
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as folder:
        for angle in angles:
            source = os.path.join(folder, "page.pgm")
            write_pgm(source, draw_page(width, height, angle))
            cells = []
            for name, command in listed:
                target = os.path.join(folder, "out.pgm")
                best = math.inf
                for _ in range(arguments.rounds):
                    start = time.perf_counter()
                    done = subprocess.run(["taskset", "-c", "0", *command(source, target)], env=environment,
                                          capture_output=True)
                    elapsed = time.perf_counter() - start
                    if done.returncode != 0:
                        sys.exit(f"{name} failed: {done.stderr.decode(errors='replace')}")
                    best = min(best, elapsed)
                left = residual_degrees(read_pnm(target))
                times[name].append(best)
                residuals[name].append(left)
                shown = "lost" if left is None else f"{left:+.3f}°"
                cells.append(f"{shown:>10} {best * 1000:8.0f} ms/page")
            print(f"{angle:>5}°  " + "  ".join(f"{cell:>28}" for cell in cells))
    print()
    for name, _ in listed:
        worst = max((abs(r) if r is not None else math.inf) for r in residuals[name])
        print(f"{name}: worst residual {worst:.3f}°, median {sorted(times[name])[len(times[name]) // 2] * 1000:.0f} ms "
              f"per page")
    ours = sorted(times["scanfx"])[len(times["scanfx"]) // 2]
    peers = [sorted(t)[len(t) // 2] for name, t in times.items() if name != "scanfx"]
    if peers:
        print(f"scanfx is {min(peers) / ours:.1f} x faster than the fastest peer")


if __name__ == "__main__":
    main()
