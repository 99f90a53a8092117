# SPDX-License-Identifier: MIT
"""Batches on a LocalCluster of two worker processes: a small tree with a broken file
scaled and converted, each output the file `scanfx scale --output-dir` (or `scanfx
convert --output-dir`) writes for its folder, the broken file reported, nothing partial
left; and the same through python3 -m scanfx batch. The tool's rules for a batch's
outputs: links in the output folder replaced, never followed, and two inputs of one
output refused."""

import io
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import scanfx
from conftest import random_image, write_pnm
from scanfx.batch import find_inputs, run_batch

SCALE = ["--width", "23"]


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("dask.distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    with distributed.Client(cluster) as connected:
        yield connected
    cluster.close()


@pytest.fixture
def tree(tmp_path):
    """Images of every depth in nested folders, one TIFF with a resolution, one broken
    file and one that is no image."""
    root = tmp_path / "scans"
    (root / "colour" / "deep").mkdir(parents=True)
    write_pnm(root / "bw.pbm", random_image(1, 40, 57, seed=1))
    write_pnm(root / "grey.pgm", random_image(8, 31, 45, seed=2))
    write_pnm(root / "colour" / "rgb.ppm", random_image(24, 36, 29, seed=3))
    write_pnm(root / "colour" / "deep" / "wide.ppm", random_image(48, 25, 50, seed=4))
    write_pnm(root / "colour" / "deep" / "grey16.pgm", random_image(16, 44, 33, seed=5))
    scanfx.write(root / "colour" / "page.tif", random_image(24, 30, 40, seed=6), resolution=300)
    (root / "colour" / "broken.ppm").write_bytes(b"P6\n40 30\n255\n" + bytes(100))
    (root / "README.txt").write_text("not an image")
    return root


def files_under(folder):
    return {str(path.relative_to(folder)): path.read_bytes() for path in sorted(Path(folder).rglob("*"))
            if path.is_file()}


def tool_batch(tool, source, target, command, *options):
    """What the tool writes for the same tree: one --output-dir batch per folder (a
    folder with a file that fails fails its batch, whose other files are written)."""
    inputs = find_inputs(source)
    for relative in sorted({os.path.dirname(name) for name in inputs}):
        files = [Path(source) / name for name in inputs if os.path.dirname(name) == relative]
        tool(command, *files, "--output-dir", Path(target) / relative, "--quiet", *options, expect_failure=None)


def test_a_scaled_tree_equals_the_tools_batches(tmp_path, tool, client, tree):
    messages = io.StringIO()
    summary = run_batch(tree, tmp_path / "out", width=23, client=client, stream=messages)
    tool_batch(tool, tree, tmp_path / "expected", "scale", *SCALE)

    written = files_under(tmp_path / "out")
    assert written.keys() == files_under(tmp_path / "expected").keys()
    assert written == files_under(tmp_path / "expected")
    assert summary.files == 6 and summary.pages == 6
    assert summary.megapixels == pytest.approx((40 * 57 + 31 * 45 + 36 * 29 + 25 * 50 + 44 * 33 + 30 * 40) / 1e6)
    assert [name for name, _ in summary.failures] == [os.path.join("colour", "broken.ppm")]
    assert "broken.ppm" in summary.failures[0][1] and "broken.ppm" in messages.getvalue()
    assert "6 files (6 pages" in messages.getvalue() and "1 failed" in messages.getvalue()


def test_a_converted_tree_equals_the_tools_batches(tmp_path, tool, client, tree):
    profile = tmp_path / "wide.icc"
    profile.write_bytes(scanfx._scanfx.wide_rgb_profile())
    summary = run_batch(tree / "colour", tmp_path / "out", convert=str(profile), format="tiff", client=client,
                        stream=io.StringIO())
    tool_batch(tool, tree / "colour", tmp_path / "expected", "convert", "--profile", profile, "--format", "tiff")

    assert files_under(tmp_path / "out") == files_under(tmp_path / "expected")
    failed = dict(summary.failures)
    assert sorted(failed) == ["broken.ppm", os.path.join("deep", "grey16.pgm")]
    assert failed[os.path.join("deep", "grey16.pgm")].startswith(str(tree / "colour" / "deep" / "grey16.pgm"))
    assert "(H, W, 3) of uint8 or uint16" in failed[os.path.join("deep", "grey16.pgm")]
    assert summary.files == 3


def test_arguments_that_fail_every_file_are_refused_before_any_is_sent(tmp_path, tree):
    with pytest.raises(ValueError, match="cannot be combined"):
        run_batch(tree, tmp_path / "out", width=10, percent=50)
    with pytest.raises(scanfx.FileError, match="no profile of that name"):
        run_batch(tree, tmp_path / "out", convert="missing.icc")
    assert not (tmp_path / "out").exists()


def test_the_command_line(tmp_path, tool, tree):
    done = subprocess.run([sys.executable, "-m", "scanfx", "batch", str(tree), str(tmp_path / "out"), *SCALE,
                           "--format", "png", "--workers", "2"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 1, done.stderr
    assert "broken.ppm" in done.stderr and "6 files (6 pages" in done.stderr
    assert done.stdout == ""
    tool_batch(tool, tree, tmp_path / "expected", "scale", *SCALE, "--format", "png")
    assert files_under(tmp_path / "out") == files_under(tmp_path / "expected")

    usage = subprocess.run([sys.executable, "-m", "scanfx", "batch", str(tree), str(tmp_path / "x")],
                           capture_output=True, text=True)
    assert usage.returncode == 2 and "give a size" in usage.stderr



def test_the_command_line_takes_every_format_the_tool_writes(tmp_path):
    source = tmp_path / "in"
    source.mkdir()
    write_pnm(source / "page.pgm", random_image(8, 4, 4))
    for name in ("jpeg", "jpg", "pdf"):
        done = subprocess.run([sys.executable, "-m", "scanfx", "batch", str(source), str(tmp_path / name),
                               "--percent", "100", "--format", name, "--workers", "1", "--quiet"],
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        assert os.listdir(tmp_path / name) == ["page" + (".pdf" if name == "pdf" else ".jpg")]

def test_links_in_the_output_folder_are_replaced_and_linked_sub_folders_refused(tmp_path, client):
    source = tmp_path / "scans"
    (source / "sub").mkdir(parents=True)
    for name in ("a.pgm", "b.pgm", "sub/c.pgm"):
        write_pnm(source / name, random_image(8, 10, 10))
    (tmp_path / "victim").write_text("kept")
    (tmp_path / "elsewhere").mkdir()
    out = tmp_path / "out"
    out.mkdir()
    (out / "a.pgm").symlink_to("../victim")
    (out / "sub").symlink_to("../elsewhere")

    summary = run_batch(source, out, width=5, client=client, stream=io.StringIO())

    assert (tmp_path / "victim").read_text() == "kept"
    assert not (out / "a.pgm").is_symlink() and scanfx.read(out / "a.pgm").width == 5
    assert scanfx.read(out / "b.pgm").width == 5
    assert list((tmp_path / "elsewhere").iterdir()) == []
    failed = dict(summary.failures)
    assert list(failed) == [os.path.join("sub", "c.pgm")]
    assert failed[os.path.join("sub", "c.pgm")] == (
        f"{out / 'sub'}: is a symbolic link: a batch writes only inside its output folder, never through a link")


def test_two_inputs_with_one_output_are_refused_before_any_work(tmp_path):
    source = tmp_path / "scans"
    (source / "x").mkdir(parents=True)
    (source / "y").mkdir()
    for name in ("x/a.png", "x/a.tif", "y/a.png"):
        scanfx.write(source / name, random_image(8, 4, 4))
    with pytest.raises(ValueError, match=f"two inputs are named '{os.path.join('x', 'a')}'"):
        run_batch(source, tmp_path / "out", width=2, format="png")
    assert not (tmp_path / "out").exists()


def test_help_says_that_workers_share_the_file_system():
    done = subprocess.run([sys.executable, "-m", "scanfx", "batch", "--help"], capture_output=True, text=True)
    assert done.returncode == 0
    text = " ".join(done.stdout.split())
    assert "must share the file system with this client" in text
    assert "--worker-timeout SECONDS" in text and "--resume" in text


def test_the_batchs_lines_show_file_names_as_the_tool_does(tmp_path, client):
    source = tmp_path / "scans"
    source.mkdir()
    write_pnm(source / "odd\nname.pgm", random_image(8, 4, 4))
    (source / "bad\nname.pgm").write_bytes(b"P5\n4 4\n255\n")
    messages = io.StringIO()
    summary = run_batch(source, tmp_path / "out", width=2, client=client, stream=messages)
    assert summary.files == 1 and len(summary.failures) == 1
    lines = messages.getvalue().splitlines()
    assert all(line.startswith("scanfx: ") for line in lines), lines
    assert any("odd\\nname.pgm -> " in line for line in lines)
    assert any(line.startswith(f"scanfx: {source}/bad\\nname.pgm: ") for line in lines)


def test_a_cleaned_tree_leaves_blank_pages_out_as_the_tool_does(tmp_path, tool, client):
    root = tmp_path / "scans"
    root.mkdir()
    rng = np.random.default_rng(4)
    blank = rng.integers(228, 248, (120, 90), dtype=np.uint8)
    written = blank.copy()
    written[40:43, 20:70] = 30
    scanfx.write(root / "sheets.tif", [written, blank, written], resolution=150)
    scanfx.write(root / "empty.tif", [blank], resolution=150)
    messages = io.StringIO()
    summary = run_batch(root, tmp_path / "out", cleanup=dict(skip_blank=True, rotate=90), client=client,
                        stream=messages)
    tool_batch(tool, root, tmp_path / "expected", "scale", "--skip-blank", "--rotate", "90")
    assert files_under(tmp_path / "out") == files_under(tmp_path / "expected")
    assert summary.files == 1 and summary.pages == 2
    assert [name for name, _ in summary.failures] == ["empty.tif"]
    assert "every page was left out as blank" in summary.failures[0][1]
