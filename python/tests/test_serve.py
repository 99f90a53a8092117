# SPDX-License-Identifier: MIT
"""scanfx serve against SANE's test backend, at low resolution: the devices, the
preview, a feeder scan into a PDF with its thumbnails, jobs queued and cancelled,
SIGTERM in a scan, and the refusals: bad values, foreign pages, other hosts, paths
that lead elsewhere, large bodies, a missing token on an address that is not
loopback."""

import shutil
import struct
import subprocess
import time

import pytest

from serving import SLOW, Server, outside_address, sane_folder


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    folder = tmp_path_factory.mktemp("serve")
    running = Server(folder, sane_folder(folder / "sane"))
    yield running
    assert running.stop() == 0, running.stderr()


@pytest.fixture
def slow(tmp_path):
    running = Server(tmp_path, sane_folder(tmp_path / "sane", **SLOW))
    yield running
    running.stop()


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


def test_devices_options_and_preview(server):
    status, _, devices = server.get("/api/devices")
    assert status == 200
    assert {"name": "test:0", "vendor": "Noname", "model": "frontend-tester", "type": "virtual device"} in devices
    status, _, options = server.get("/api/devices/test%3A0/options")
    assert status == 200
    by_name = {option["name"]: option for option in options}
    assert by_name["mode"]["values"] == ["Gray", "Color"]
    assert by_name["br-x"]["range"]["max"] == 200
    assert server.get("/api/devices/nothing%3A9/options")[0] == 404
    # The whole bed, 200 mm at 50 dpi.
    status, response, image = server.get("/api/preview?device=test")
    assert status == 200 and response.getheader("Content-Type") == "image/png"
    assert png_size(image) == (394, 394) or png_size(image) == (393, 393)
    assert not [p for p in server.data.iterdir() if p.name.startswith("preview")]


def test_the_keys_are_scans_options(server):
    status, _, keys = server.get("/api/scan-options")
    assert status == 200
    names = {key["key"] for key in keys}
    assert {"device", "mode", "resolution", "source", "batch", "max_pages", "format", "dpi", "fit"} <= names
    # What names a file or folder of the server, and its memory, are the server's.
    assert not names & {"colour_dir", "device_profile", "max_memory"}
    mode = next(key for key in keys if key["key"] == "mode")
    assert [choice["name"] for choice in mode["choices"]] == ["lineart", "gray", "color"]


def test_feeder_scan_into_a_pdf(server):
    # 150 x 200 mm: 295 x 394 pixels at 50 dpi, whose thumbnails are 256 high whatever
    # area an earlier scan left the device at.
    body = {"device": "test", "mode": "gray", "resolution": 50, "batch": True, "max_pages": 2, "source": "adf",
            "area": "0,0,150x200"}
    status, _, answer = server.post("/api/scans", body)
    assert status == 202, answer
    job = answer["id"]
    done = server.wait(job)
    assert done["state"] == "done" and done["pages"] == 2 and done["error"] is None and done["file"]
    assert done["device"] == "test:0" and done["format"] == "pdf"
    status, response, pdf = server.get(f"/api/scans/{job}/file")
    assert status == 200 and response.getheader("Content-Type") == "application/pdf"
    assert response.getheader("Content-Disposition") == f'attachment; filename="scan-{job[:8]}.pdf"'
    saved = server.data.parent / "downloaded.pdf"
    saved.write_bytes(pdf)
    if shutil.which("qpdf"):
        subprocess.run(["qpdf", "--check", str(saved)], check=True, capture_output=True)
        pages = subprocess.run(["qpdf", "--show-npages", str(saved)], check=True, capture_output=True, text=True)
        assert pages.stdout.strip() == "2"
    for page in (1, 2):
        status, response, thumbnail = server.get(f"/api/scans/{job}/pages/{page}/thumbnail")
        assert status == 200 and response.getheader("Content-Type") == "image/png"
        assert max(png_size(thumbnail)) == 256
    assert server.get(f"/api/scans/{job}/pages/3/thumbnail")[0] == 404
    assert job in [listed["id"] for listed in server.get("/api/scans")[2]]
    # Nothing is waiting for a next page.
    assert server.post(f"/api/scans/{job}/continue")[0] == 409
    assert server.request("DELETE", f"/api/scans/{job}")[0] == 204
    assert server.get(f"/api/scans/{job}")[0] == 404
    assert not [p for p in server.data.iterdir() if p.name.startswith(job)]


def test_a_prompted_flatbed_batch_waits_for_each_page(server):
    body = {"device": "test", "mode": "gray", "resolution": 50, "batch_prompt": True, "source": "flatbed"}
    status, _, answer = server.post("/api/scans", body)
    assert status == 202, answer
    job = answer["id"]
    assert server.wait(job, states=("waiting",))["pages"] == 1
    status, _, answer = server.post(f"/api/scans/{job}/continue")
    assert status == 200, answer
    limit = time.monotonic() + 60
    while server.get(f"/api/scans/{job}")[2]["pages"] < 2 and time.monotonic() < limit:
        time.sleep(0.1)
    assert server.wait(job, states=("waiting",))["pages"] == 2
    assert server.post(f"/api/scans/{job}/continue", {"finish": "yes"})[0] == 400
    assert server.post(f"/api/scans/{job}/continue", {"finish": True})[0] == 200
    done = server.wait(job)
    assert done["state"] == "done" and done["pages"] == 2, done
    status, _, pdf = server.get(f"/api/scans/{job}/file")
    assert status == 200 and pdf.startswith(b"%PDF")
    # A waiting scan cancelled writes nothing.
    status, _, answer = server.post("/api/scans", body)
    job = answer["id"]
    server.wait(job, states=("waiting",))
    assert server.post(f"/api/scans/{job}/cancel")[0] == 200
    assert server.wait(job)["state"] == "cancelled"
    assert server.get(f"/api/scans/{job}/file")[0] == 404


def test_a_manual_duplex_waits_for_the_stack_turned_over(server):
    body = {"device": "test", "mode": "gray", "resolution": 50, "duplex": "manual", "max_pages": 2}
    status, _, answer = server.post("/api/scans", body)
    assert status == 202, answer
    job = answer["id"]
    assert server.wait(job, states=("waiting",))["pages"] == 2
    assert server.post(f"/api/scans/{job}/continue")[0] == 200
    done = server.wait(job)
    assert done["state"] == "done" and done["pages"] == 4, done
    status, _, pdf = server.get(f"/api/scans/{job}/file")
    assert status == 200 and pdf.startswith(b"%PDF")
    # Finished at the turn, the fronts are not kept.
    status, _, answer = server.post("/api/scans", body)
    job = answer["id"]
    server.wait(job, states=("waiting",))
    assert server.post(f"/api/scans/{job}/continue", {"finish": True})[0] == 200
    failed = server.wait(job)
    assert failed["state"] == "failed" and "stopped before the backs were scanned" in failed["error"], failed
    assert server.get(f"/api/scans/{job}/file")[0] == 404


@pytest.mark.parametrize(
    "body, extension, magic",
    [
        ({"mode": "lineart", "format": "png"}, "png", b"\x89PNG"),
        ({"mode": "gray", "format": "jpeg", "quality": 80}, "jpg", b"\xff\xd8\xff"),
        ({"mode": "color", "format": "tiff", "compress": "deflate"}, "tif", b"II*\0"),
        ({"mode": "gray", "format": "pnm", "fit": "40x40"}, "pnm", b"P5\n32 40\n255\n"),
    ],
)
def test_a_single_page_in_each_format(server, body, extension, magic):
    status, _, answer = server.post("/api/scans", {"device": "test:1", **body})
    assert status == 202, answer
    job = answer["id"]
    done = server.wait(job)
    assert done["state"] == "done" and done["pages"] == 1, done
    status, response, data = server.get(f"/api/scans/{job}/file")
    assert status == 200 and data.startswith(magic)
    assert response.getheader("Content-Disposition").endswith(f'.{extension}"')
    assert (server.data / f"{job}.{extension}").exists()


@pytest.mark.parametrize(
    "body, reason",
    [
        ({"mode": "purple"}, "--mode must be lineart, gray or color, not 'purple'"),
        ({"resolution": 0}, "--resolution needs a whole number from 1"),
        ({"resolution": 1.5}, "'resolution' takes a string or a whole number"),
        ({"batch": "yes"}, "'batch' takes true or false"),
        ({"max_pages": 2}, "--max-pages is for --batch"),
        ({"batch": True, "format": "png"}, "--batch into one file needs a format of many pages"),
        ({"colour_dir": "/etc"}, "'colour_dir' is not an option of scan that a request takes"),
        ({"device_profile": "x.icc"}, "'device_profile' is not an option"),
        ({"max_memory": "1T"}, "'max_memory' is not an option"),
        ({"output": "/tmp/x.pdf"}, "'output' is not an option"),
        ({"max-pages": 2}, "'max-pages' is not an option"),
        ({"device": "nothing"}, "there is no device 'nothing'"),
        ({"mode": "--batch"}, "--mode must be"),
        ([1, 2], "must be a JSON object"),
    ],
)
def test_bad_values_are_refused(server, body, reason):
    before = server.get("/api/scans")[2]
    status, _, answer = server.post("/api/scans", body)
    assert status == 400 and reason in answer["error"], answer
    assert server.get("/api/scans")[2] == before


@pytest.mark.parametrize(
    "method, path, headers, body, expected",
    [
        ("POST", "/api/scans", {"Content-Type": "text/plain"}, "{}", 415),
        ("POST", "/api/scans", {"Content-Type": "application/json"}, "{not json", 400),
        ("POST", "/api/scans", {"Content-Type": "application/json"}, " " * 70000, 413),
        ("POST", "/api/scans", {"Origin": "http://evil.example"}, {"mode": "gray"}, 403),
        ("POST", "/api/scans", {"Origin": "null"}, {"mode": "gray"}, 403),
        ("POST", "/api/scans", {"Sec-Fetch-Site": "cross-site"}, {"mode": "gray"}, 403),
        ("DELETE", "/api/scans/" + "0" * 32, {"Origin": "http://evil.example"}, None, 403),
        ("GET", "/api/scans/../../../etc/passwd", {}, None, 404),
        ("GET", "/api/scans/%2e%2e%2f%2e%2e%2fetc%2fpasswd/file", {}, None, 404),
        ("GET", "/api/scans/" + "A" * 32 + "/file", {}, None, 404),
        ("GET", "/api/scans/" + "0" * 32 + "/file", {}, None, 404),
        ("GET", "/api/scans/" + "0" * 32 + "/pages/1/thumbnail", {}, None, 404),
        ("GET", "/page.js/../../etc/passwd", {}, None, 404),
        ("GET", "/api/devices", {"X-Long": "x" * 9000}, None, 400),
    ],
)
def test_requests_refused(server, method, path, headers, body, expected):
    status, _, answer = server.request(method, path, body, headers)
    assert status == expected, answer
    if status != 400 or isinstance(answer, dict):
        assert isinstance(answer, dict) and answer["error"]


@pytest.mark.parametrize("host", ["evil.example", "evil.example:{port}", "127.0.0.2:{port}", "localhost:1", ""])
def test_a_loopback_server_takes_only_its_own_host(server, host):
    status, _, answer = server.get("/api/devices", host=host.format(port=server.port))
    assert status == 403 and "does not name this server" in answer["error"]
    for good in (f"127.0.0.1:{server.port}", f"localhost:{server.port}"):
        assert server.get("/api/devices", host=good)[0] == 200


def test_the_page_and_its_headers(server):
    status, response, page = server.get("/")
    assert status == 200 and b"<title>scanfx</title>" in page
    assert response.getheader("Content-Type") == "text/html; charset=utf-8"
    csp = response.getheader("Content-Security-Policy")
    assert "default-src 'none'" in csp and "frame-ancestors 'none'" in csp and "script-src 'self'" in csp
    assert response.getheader("X-Content-Type-Options") == "nosniff"
    assert response.getheader("X-Frame-Options") == "DENY"
    assert response.getheader("Referrer-Policy") == "no-referrer"
    assert server.get("/page.js")[1].getheader("Content-Type").startswith("text/javascript")
    # Errors carry the headers too.
    assert server.get("/nothing")[1].getheader("X-Content-Type-Options") == "nosniff"


def test_queued_and_cancelled(slow):
    # The feeder's ten pages, about a second each: cancelled long before its end.
    first = slow.post("/api/scans", {"device": "test", "batch": True, "source": "adf"})[2]["id"]
    second = slow.post("/api/scans", {"device": "test:0"})[2]["id"]
    other = slow.post("/api/scans", {"device": "test:1", "format": "tiff"})[2]["id"]
    slow.wait(first, ("scanning",))
    # One job at a time on a device; another device scans meanwhile.
    assert slow.get(f"/api/scans/{second}")[2]["state"] == "queued"
    for busy in ("/api/preview?device=test:0", "/api/devices/test/options"):
        status, _, answer = slow.get(busy)
        assert status == 409 and "the device is scanning" in answer["error"]
    assert slow.wait(other)["state"] == "done"
    assert slow.post(f"/api/scans/{second}/cancel")[2]["state"] == "cancelled"
    slow.wait(first, ("scanning",))
    assert slow.post(f"/api/scans/{first}/cancel")[0] == 200
    ended = slow.wait(first)
    assert ended["state"] == "cancelled" and not ended["file"]
    assert slow.get(f"/api/scans/{first}/file")[0] == 404
    assert slow.post(f"/api/scans/{first}/cancel")[0] == 404
    # Nothing partial in the folder: the other device's TIFF and the thumbnails only.
    assert not [p for p in slow.data.iterdir() if p.name.startswith((first + ".", second))]
    assert (slow.data / f"{other}.tif").exists()


def test_a_failing_device_fails_its_job_only(tmp_path):
    server = Server(tmp_path, sane_folder(tmp_path / "sane", **{"read-status-code": '"SANE_STATUS_JAMMED"'}))
    try:
        for _ in range(2):
            job = server.post("/api/scans", {"device": "test", "resolution": 50})[2]["id"]
            failed = server.wait(job)
            assert failed["state"] == "failed" and failed["error"] == "test:0: Document feeder jammed", failed
            assert not failed["file"] and server.get(f"/api/scans/{job}/file")[0] == 404
        assert server.get("/api/devices")[0] == 200
    finally:
        assert server.stop() == 0, server.stderr()


def test_the_oldest_scans_go_beyond_the_storage_limit(tmp_path):
    server = Server(tmp_path, sane_folder(tmp_path / "sane"), "--max-storage", "1")
    try:
        first = server.post("/api/scans", {"device": "test"})[2]["id"]
        assert server.wait(first)["state"] == "done"
        # The newest is kept, larger than the limit as it is.
        assert server.get(f"/api/scans/{first}/file")[0] == 200
        second = server.post("/api/scans", {"device": "test"})[2]["id"]
        assert server.wait(second)["state"] == "done"
        assert [job["id"] for job in server.get("/api/scans")[2]] == [second]
        assert server.get(f"/api/scans/{first}/file")[0] == 404
        assert sorted(p.name for p in server.data.iterdir()) == [f"{second}-1.png", f"{second}.pdf"]
    finally:
        assert server.stop() == 0, server.stderr()


def test_sigterm_cancels_the_scan(slow):
    job = slow.post("/api/scans", {"device": "test", "batch": True, "source": "adf"})[2]["id"]
    slow.wait(job, ("scanning",))
    assert slow.stop() == 0
    assert "stopping" in slow.stderr()
    assert not (slow.data / f"{job}.pdf").exists()
    assert not [p for p in slow.data.iterdir() if p.name.startswith(".")]


def test_a_token_outside_loopback(tmp_path):
    address = outside_address()
    if address is None:
        pytest.skip("this machine has no address but loopback")
    sane = sane_folder(tmp_path / "sane")
    token_file = tmp_path / "token"
    server = Server(tmp_path, sane, "--token-file", str(token_file), listen="0.0.0.0", connect=address)
    try:
        token = token_file.read_text().strip()
        assert token_file.stat().st_mode & 0o777 == 0o600 and len(token) == 64
        assert server.stderr().count(token) == 1
        for headers in ({}, {"Authorization": "Bearer wrong"}, {"Cookie": "scanfx_token=wrong"}):
            status, _, answer = server.get("/api/devices", headers=headers)
            assert status == 401 and "token" in answer["error"]
        assert server.get("/", headers={"Authorization": "Bearer " + token[:-1]})[0] == 401
        assert server.get("/api/devices", headers={"Authorization": "Bearer " + token})[0] == 200
        status, response, _ = server.get("/?token=" + token)
        assert status == 303 and response.getheader("Location") == "/"
        cookie = response.getheader("Set-Cookie")
        assert cookie.startswith(f"scanfx_token={token};") and "HttpOnly" in cookie and "SameSite=Strict" in cookie
        assert server.get("/?token=wrong")[0] == 401
        assert server.get("/api/devices", headers={"Cookie": f"other=1; scanfx_token={token}"})[0] == 200
        status, _, answer = server.post("/api/scans", {"mode": "purple"}, headers={"Authorization": "Bearer " + token})
        assert status == 400
    finally:
        assert server.stop() == 0
    # Started again, the token is the file's and is not shown.
    again = Server(tmp_path, sane, "--token-file", str(token_file), listen="0.0.0.0", connect=address)
    try:
        assert token not in again.stderr()
        assert again.get("/api/devices", headers={"Authorization": "Bearer " + token})[0] == 200
    finally:
        again.stop()


def test_a_loopback_server_with_a_token_file_needs_it(tmp_path):
    token_file = tmp_path / "token"
    token_file.write_text("a-token-of-the-users-own\n")
    token_file.chmod(0o600)
    server = Server(tmp_path, sane_folder(tmp_path / "sane"), "--token-file", str(token_file))
    try:
        assert server.get("/api/devices")[0] == 401
        assert server.get("/api/devices", headers={"Authorization": "Bearer a-token-of-the-users-own"})[0] == 200
    finally:
        server.stop()


def token_file(mode, text):
    def make(folder):
        (folder / "token").write_text(text)
        (folder / "token").chmod(mode)

    return make


def data_folder(folder):
    (folder / "open").mkdir()
    (folder / "open").chmod(0o755)


@pytest.mark.parametrize(
    "setup, arguments, message",
    [
        (token_file(0o644, "x" * 20), ["--token-file", "{t}/token"], "can be read or written by others"),
        (token_file(0o600, "short"), ["--token-file", "{t}/token"], "no token of at least 16"),
        (token_file(0o600, "two lines\nof a token here"), ["--token-file", "{t}/token"], "more than one line"),
        (data_folder, ["--data-dir", "{t}/open"], "can be entered by other users"),
        (lambda t: (t / "file").write_text(""), ["--data-dir", "{t}/file"], "is not a folder"),
        (lambda t: None, ["--listen", "127.0.0.1"], "--listen needs ADDR:PORT"),
        (lambda t: None, ["--listen", "127.0.0.1:99999"], "--listen needs ADDR:PORT"),
    ],
)
def test_refused_at_start(tmp_path, tool, setup, arguments, message):
    setup(tmp_path)
    words = [word.format(t=tmp_path) for word in arguments]
    if "--data-dir" not in words:
        words += ["--data-dir", str(tmp_path / "data")]
    if "--listen" not in words:
        words += ["--listen", "127.0.0.1:1"]
    done = tool("serve", *words, expect_failure=True)
    assert message in done.stderr and len(done.stderr.strip().splitlines()) == 1, done.stderr
