# SPDX-License-Identifier: MIT
"""What the tests of `scanfx serve` share: SANE's test backend in a configuration
folder of the test's own, and the server run on a free port until the test ends."""

import http.client
import json
import os
import signal
import socket
import subprocess
import time

import pytest

from conftest import TOOL

# The test backend's settings (its test.conf): two devices, grey at 50 dpi, a bed of
# 200 x 200 mm and a page of 80 x 100 mm, the feeder ten pages deep.
BACKEND = {
    "number_of_devices": "2",
    "mode": "Gray",
    "depth": "8",
    "resolution_min": "1.0",
    "resolution_max": "1200.0",
    "resolution_quant": "1.0",
    "resolution": "50.0",
    "test-picture": '"Color pattern"',
    "geometry_min": "0.0",
    "geometry_max": "200.0",
    "geometry_quant": "1.0",
    "tl_x": "0.0",
    "tl_y": "0.0",
    "br_x": "80.0",
    "br_y": "100.0",
}

# Reads of at most 1000 bytes, each 50 ms late: a grey page takes about a second.
SLOW = {"read-limit": "true", "read-limit-size": "1000", "read-delay": "true", "read-delay-duration": "50000"}


def sane_folder(folder, **settings):
    """A SANE configuration folder with the test backend alone, set as settings say."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "dll.conf").write_text("test\n")
    lines = [f"{name} {value}" for name, value in {**BACKEND, **settings}.items()]
    (folder / "test.conf").write_text("\n".join(lines) + "\n")
    return folder


def free_port(address="127.0.0.1"):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def outside_address():
    """An address of this machine that is not loopback, or None."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.connect(("192.0.2.1", 9))
            address = s.getsockname()[0]
        except OSError:
            return None
    return None if address.startswith("127.") or address == "0.0.0.0" else address


class Server:
    """scanfx serve as a process of its own, and requests to it."""

    def __init__(self, tmp_path, sane, *arguments, listen="127.0.0.1", connect=None):
        if not TOOL.exists():
            pytest.skip(f"the scanfx tool is not built ({TOOL}; set SCANFX_TOOL)")
        self.port = free_port(listen)
        self.host = connect or listen
        self.data = tmp_path / "data"
        self.log = tmp_path / f"serve-{self.port}.log"
        env = {**os.environ, "SANE_CONFIG_DIR": str(sane), "HOME": str(tmp_path)}
        env.pop("XDG_STATE_HOME", None)
        command = [str(TOOL), "serve", "--listen", f"{listen}:{self.port}", "--data-dir", str(self.data), *arguments]
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env)
        limit = time.monotonic() + 20
        while "serving on" not in self.stderr():
            if self.process.poll() is not None or time.monotonic() > limit:
                self.stop()
                raise AssertionError("the server did not start: " + self.stderr())
            time.sleep(0.05)

    def stderr(self):
        return self.log.read_text()

    def url(self, path="/"):
        return f"http://{self.host}:{self.port}{path}"

    def request(self, method, path, body=None, headers=None, host=None):
        """(status, headers, body): a JSON body as its value, any other as bytes."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=60)
        sent = dict(headers or {})
        if host is not None:
            sent["Host"] = host
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
            sent.setdefault("Content-Type", "application/json")
        connection.putrequest(method, path, skip_host=host is not None, skip_accept_encoding=True)
        for name, value in sent.items():
            connection.putheader(name, value)
        data = body.encode() if isinstance(body, str) else body
        if data is not None or method != "GET":
            connection.putheader("Content-Length", str(len(data or b"")))
        connection.endheaders(data)
        response = connection.getresponse()
        content = response.read()
        connection.close()
        if response.getheader("Content-Type", "").startswith("application/json"):
            content = json.loads(content)
        return response.status, response, content

    def get(self, path, **options):
        return self.request("GET", path, **options)

    def post(self, path, body=None, **options):
        return self.request("POST", path, body, **options)

    def wait(self, job, states=("done", "failed", "cancelled"), seconds=60):
        """The job's status once its state is one of states."""
        limit = time.monotonic() + seconds
        while True:
            status, _, body = self.get(f"/api/scans/{job}")
            assert status == 200, body
            if body["state"] in states or time.monotonic() > limit:
                assert body["state"] in states, body
                return body
            time.sleep(0.1)

    def stop(self, seconds=20):
        """SIGTERM, and the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the server did not stop on SIGTERM: " + self.stderr())
