# SPDX-License-Identifier: MIT
"""Batches on a LocalCluster of two worker processes: a small tree with a broken file
scaled and converted, each output the file `scanfx scale --output-dir` (or `scanfx
convert --output-dir`) writes for its folder, the broken file reported, nothing partial
left; and the same through python3 -m scanfx batch. The tool's rules for a batch's
outputs: links in the output folder replaced, never followed, and two inputs of one
output refused. Small files share a task, each with its own result; batches at once
on one cluster keep apart; the batch's own cluster."""

import io
import os
import re
import threading
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import scanfx
from conftest import random_image, write_pnm
from scanfx.batch import TASK_BYTES, WORKER_MALLOC, find_inputs, group_inputs, local_cluster, run_batch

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


def test_compress_takes_the_tools_compressions(tool):
    done = subprocess.run([sys.executable, "-m", "scanfx", "batch", "--help"], capture_output=True, text=True)
    words = re.search(r"--compress \{([^}]*)\}", done.stdout).group(1).split(",")
    completion = tool("help", "--bash-completion").stdout
    assert words == re.search(r'--compress\) COMPREPLY=\(\$\(compgen -W "([^"]*)"', completion).group(1).split()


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


@pytest.mark.parametrize("sizes, threads, tasks", [
    ([], 4, []),
    ([100] * 8, 1, [[0, 1], [2, 3], [4, 5], [6, 7]]),  # a quarter of the bytes a task for one thread
    ([100] * 8, 2, [[0], [1], [2], [3], [4], [5], [6], [7]]),
    ([100] * 3, 8, [[0], [1], [2]]),
    ([0, 0, 0], 1, [[0, 1, 2]]),  # empty files share a task
    ([10, 10, 1000, 10, 10, 10], 1, [[0, 1, 2], [3, 4, 5]]),
    # Past TASK_BYTES a run ends whatever the batch; a larger file is a task alone.
    ([TASK_BYTES // 2] * 4 + [3 * TASK_BYTES] + [TASK_BYTES // 2] * 3, 0,
     [[0, 1], [2, 3], [4], [5, 6], [7]]),
])
def test_files_are_grouped_into_tasks_by_their_bytes(sizes, threads, tasks):
    assert group_inputs(sizes, threads) == tasks


def test_the_files_of_one_task_fail_and_succeed_each_on_its_own(tmp_path, tool, client):
    source = tmp_path / "scans"
    source.mkdir()
    for number in range(12):
        write_pnm(source / f"p{number:02}.pgm", random_image(8, 20, 30, seed=number))
    (source / "p05.pgm").write_bytes(b"P5\n30 20\n255\n" + bytes(10))
    (source / "p09.pgm").write_bytes(b"not an image")
    sizes = [os.path.getsize(source / name) for name in find_inputs(source)]
    assert max(map(len, group_inputs(sizes, 2))) > 1  # the tasks hold several files
    messages = io.StringIO()
    summary = run_batch(source, tmp_path / "out", width=9, client=client, stream=messages)
    tool("scale", *sorted(source.iterdir()), "--output-dir", tmp_path / "expected", "--width", "9", "--quiet",
         expect_failure=None)
    assert files_under(tmp_path / "out") == files_under(tmp_path / "expected")
    assert [result.input for result in summary.results] == [f"p{number:02}.pgm" for number in range(12)]
    assert [name for name, _ in summary.failures] == ["p05.pgm", "p09.pgm"]
    assert summary.files == 10 and summary.pages == 10
    assert messages.getvalue().count(" -> ") == 10


def test_batches_at_once_on_one_cluster_keep_apart(tmp_path, client):
    """Two batches of inputs named alike, each writing its own folder: no task of one
    is taken for the other's."""
    trees = []
    for side in ("left", "right"):
        folder = tmp_path / side
        folder.mkdir()
        for number in range(10):
            write_pnm(folder / f"p{number}.pgm", random_image(8, 10, 10 + (side == "right"), seed=number))
        trees.append(folder)
    start = threading.Barrier(2)
    summaries = {}

    def batch(folder):
        start.wait()
        summaries[folder.name] = run_batch(folder, tmp_path / f"out-{folder.name}", percent=50, client=client,
                                           stream=io.StringIO())

    threads = [threading.Thread(target=batch, args=(folder,)) for folder in trees]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(summary.failures == [] and summary.files == 10 for summary in summaries.values())
    assert {scanfx.read(path).width for path in (tmp_path / "out-left").iterdir()} == {5}
    assert {scanfx.read(path).width for path in (tmp_path / "out-right").iterdir()} == {6}


def test_the_batchs_own_cluster_has_a_thread_a_worker_and_keeps_freed_pages():
    pytest.importorskip("dask.distributed")
    from dask.distributed import Client

    before = {name: os.environ.get(name) for name in WORKER_MALLOC}
    cluster = local_cluster(2)
    assert {name: os.environ.get(name) for name in WORKER_MALLOC} == before
    try:
        with Client(cluster) as connected:
            assert sorted(connected.nthreads().values()) == [1, 1]
            environments = connected.run(lambda: {name: os.environ.get(name) for name in WORKER_MALLOC})
        assert list(environments.values()) == [{name: str(value) for name, value in WORKER_MALLOC.items()}] * 2
    finally:
        cluster.close()


def test_a_client_that_is_not_the_default_one(tmp_path):
    """The batch's results come through the client it is given, on that client's
    event loop, whatever the default client is: here there is none."""
    source = tmp_path / "scans"
    source.mkdir()
    for number in range(3):
        write_pnm(source / f"p{number}.pgm", random_image(8, 8, 8, seed=number))
    program = (
        "import sys\n"
        "from dask.distributed import Client\n"
        "from scanfx.batch import local_cluster, run_batch\n"
        "if __name__ == '__main__':\n"
        "    with local_cluster(1) as cluster, Client(cluster, set_as_default=False) as client:\n"
        "        summary = run_batch(sys.argv[1], sys.argv[2], width=4, client=client, quiet=True)\n"
        "    print(summary.files, summary.failures)\n")
    done = subprocess.run([sys.executable, "-c", program, str(source), str(tmp_path / "out")], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "3 []\n"
