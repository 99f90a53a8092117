# SPDX-License-Identifier: MIT
"""What the tests of the scanfx package share: the command-line tool to compare with
(SCANFX_TOOL, else the build tree's build/host/scanfx), PNM files encoded and decoded
here independently of the package, and random images of every depth."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
TOOL = Path(os.environ.get("SCANFX_TOOL", ROOT / "build" / "host" / "scanfx"))

DEPTHS = (1, 8, 16, 24, 48)


@pytest.fixture(scope="session")
def tool():
    """Runs the scanfx tool with the given arguments; a failure fails the test with
    the tool's message."""
    if not TOOL.exists():
        pytest.skip(f"the scanfx tool is not built ({TOOL}; set SCANFX_TOOL)")

    def run(*arguments, expect_failure=False):
        """expect_failure None: a file may fail, but the usage must be right."""
        done = subprocess.run([str(TOOL), *map(str, arguments)], capture_output=True, text=True)
        if expect_failure is None:
            assert done.returncode in (0, 1), done.stderr
        elif expect_failure:
            assert done.returncode != 0, done.stderr
        else:
            assert done.returncode == 0, done.stderr
        return done

    return run


def random_image(depth, height, width, seed=0):
    """A random image of a depth, as the package lays it out."""
    rng = np.random.default_rng(seed)
    if depth == 1:
        return rng.random((height, width)) < 0.4
    dtype = np.uint8 if depth in (8, 24) else np.uint16
    shape = (height, width, 3) if depth >= 24 else (height, width)
    return rng.integers(0, np.iinfo(dtype).max + 1, shape, dtype=dtype)


def encode_pnm(pixels, maxval=None):
    """The bytes of a binary PNM file of pixels: P4 with 1 for black, P5 or P6 with
    16-bit samples big-endian."""
    height, width = pixels.shape[:2]
    if pixels.dtype == bool:
        return b"P4\n%d %d\n" % (width, height) + np.packbits(pixels, axis=1).tobytes()
    magic = b"P6" if pixels.ndim == 3 else b"P5"
    maxval = maxval or np.iinfo(pixels.dtype).max
    data = pixels.astype(">u2").tobytes() if pixels.dtype == np.uint16 else pixels.tobytes()
    return magic + b"\n%d %d\n%d\n" % (width, height, maxval) + data


def decode_pnm(data):
    """pixels and maxval of a binary PNM file as encode_pnm writes them."""
    fields = []
    position = 2
    while len(fields) < (2 if data[:2] == b"P4" else 3):
        while data[position:position + 1].isspace():
            position += 1
        start = position
        while not data[position:position + 1].isspace():
            position += 1
        fields.append(int(data[start:position]))
    position += 1
    width, height = fields[:2]
    if data[:2] == b"P4":
        bits = np.frombuffer(data[position:], np.uint8).reshape(height, -1)
        return np.unpackbits(bits, axis=1)[:, :width].astype(bool), 1
    maxval = fields[2]
    shape = (height, width, 3) if data[:2] == b"P6" else (height, width)
    dtype = np.dtype(">u2") if maxval > 255 else np.dtype(np.uint8)
    return np.frombuffer(data[position:], dtype).reshape(shape).astype(dtype.newbyteorder("=")), maxval


def write_pnm(path, pixels, maxval=None):
    Path(path).write_bytes(encode_pnm(pixels, maxval))
    return path


def read_pnm(path):
    return decode_pnm(Path(path).read_bytes())[0]


def pnm_extension(depth):
    return ".pbm" if depth == 1 else ".ppm" if depth >= 24 else ".pgm"
