# SPDX-License-Identifier: MIT
"""Inputs that are not regular files in a batch: a named pipe or a device among the
files of a tree is refused for that file at once, through the tool's own reader, and
the other files are written."""

import os
import subprocess
import sys

from conftest import random_image, write_pnm


def test_a_named_pipe_or_device_fails_its_file_alone(tmp_path):
    source = tmp_path / "scans"
    source.mkdir()
    write_pnm(source / "grey.pgm", random_image(8, 31, 45, seed=2))
    os.mkfifo(source / "pipe.pgm")
    os.symlink("/dev/zero", source / "zero.pgm")
    done = subprocess.run([sys.executable, "-m", "scanfx", "batch", str(source), str(tmp_path / "out"), "--width",
                           "20", "--workers", "1", "--quiet"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 1, done.stderr
    assert "pipe.pgm: is a named pipe, not a regular file" in done.stderr
    assert "zero.pgm: is a character device, not a regular file" in done.stderr
    assert sorted(os.listdir(tmp_path / "out")) == ["grey.pgm"]
