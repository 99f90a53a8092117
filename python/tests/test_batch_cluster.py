# SPDX-License-Identifier: MIT
"""Batches on a scheduler and workers started as processes of their own, as on a
cluster of machines: a worker that does not share the client's file system (its
output path names another folder there), and the last worker killed mid-batch, after
which the batch stops within its worker timeout and a rerun with resume does only
what is missing."""

import io
import json
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

import scanfx
from conftest import random_image, write_pnm
from scanfx.batch import SHARED_FILES, run_batch

# Where the workers import the package from: where the tests do.
PACKAGE_PATH = str(Path(scanfx.__file__).resolve().parents[1])


def wait_for(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"no {what} after {seconds} s")
        time.sleep(0.05)


@pytest.fixture(scope="module")
def scheduler(tmp_path_factory):
    """A scheduler process, and a client of it: (client, address)."""
    distributed = pytest.importorskip("dask.distributed")
    folder = tmp_path_factory.mktemp("scheduler")
    file = folder / "scheduler.json"
    process = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                "--port", "0", "--no-dashboard", "--scheduler-file", str(file)], cwd=folder,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def address():
            try:
                return json.loads(file.read_text())["address"]
            except (OSError, ValueError, KeyError):
                return None

        wait_for(address, "scheduler")
        with distributed.Client(address()) as client:
            yield client, address()
    finally:
        process.kill()
        process.wait()


class Worker:
    """A worker process of one thread without a nanny (killed, it stays dead), working
    in folder."""

    def __init__(self, scheduler, folder):
        client, address = scheduler
        self.client = client
        folder.mkdir(exist_ok=True)
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join([PACKAGE_PATH, os.environ.get("PYTHONPATH", "")]))
        self.process = subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1", "--no-nanny",
             "--no-dashboard", "--local-directory", str(folder / "dask")], cwd=folder, env=environment,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: client.nthreads(), "worker")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        wait_for(lambda: not self.client.nthreads(), "worker gone")


def scans(folder, count):
    folder.mkdir()
    for number in range(count):
        write_pnm(folder / f"page{number:02}.pgm", random_image(8, 24, 32, seed=number))
    return folder


def test_outputs_the_client_cannot_see_fail_naming_the_shared_file_system(tmp_path, scheduler, monkeypatch):
    source = scans(tmp_path / "scans", 2)
    # /proc/self/cwd is each process's own working folder: the same path names one
    # folder on the worker and another here, as on machines that share no files.
    (tmp_path / "client").mkdir()
    monkeypatch.chdir(tmp_path / "client")
    worker = Worker(scheduler, tmp_path / "worker")
    try:
        summary = run_batch(source, "/proc/self/cwd/out", width=16, client=scheduler[0], stream=io.StringIO())
    finally:
        worker.kill()

    assert summary.files == 0
    assert [name for name, _ in summary.failures] == ["page00.pgm", "page01.pgm"]
    for name, message in summary.failures:
        assert message.startswith(f"/proc/self/cwd/out/{name}: the worker on tcp://")
        assert "but the file is not here" in message and message.endswith(SHARED_FILES)
    assert sorted(os.listdir(tmp_path / "worker" / "out")) == ["page00.pgm", "page01.pgm"]
    assert not (tmp_path / "client" / "out").exists()


class KillOnFirstOutput(io.StringIO):
    """The batch's progress, killing the worker once the first output is reported."""

    def __init__(self, worker):
        super().__init__()
        self.worker = worker

    def write(self, text):
        if " -> " in text and self.worker.process.poll() is None:
            self.worker.process.kill()
        return super().write(text)


def test_a_batch_without_workers_stops_and_a_rerun_resumes(tmp_path, scheduler):
    client, address = scheduler
    source = scans(tmp_path / "scans", 80)
    out = tmp_path / "out"
    worker = Worker(scheduler, tmp_path / "first")
    progress = KillOnFirstOutput(worker)
    started = time.monotonic()
    try:
        stopped = run_batch(source, out, width=16, client=client, worker_timeout=1.5, stream=progress)
    finally:
        worker.kill()
    assert time.monotonic() - started < 20
    assert 1 <= stopped.files < 80 and stopped.files + len(stopped.failures) == 80
    for name, message in stopped.failures:
        assert message == f"{source / name}: not done: no Dask worker for 1.5 s"
    assert "no Dask worker for 1.5 s: the batch stops with" in progress.getvalue()
    written = {path.name: path.stat().st_mtime_ns for path in out.iterdir()}
    assert len(written) >= stopped.files

    # The command line waits no longer either.
    done = subprocess.run([sys.executable, "-m", "scanfx", "batch", str(source), str(out), "--width", "16",
                           "--scheduler", address, "--worker-timeout", "1", "--resume", "--quiet"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1 and "no Dask worker for 1 s" in done.stderr

    worker = Worker(scheduler, tmp_path / "second")
    try:
        resumed = run_batch(source, out, width=16, client=client, resume=True, stream=io.StringIO())
    finally:
        worker.kill()
    assert resumed.failures == []
    assert resumed.skipped == len(written) and resumed.files == 80 - len(written)
    assert {path.name: path.stat().st_mtime_ns for path in out.iterdir() if path.name in written} == written
    assert sorted(os.listdir(out)) == sorted(os.listdir(source))
