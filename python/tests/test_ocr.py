# SPDX-License-Identifier: MIT
"""Searchable documents from Python: a batch with ocr and pdfa writes what the tool's
--ocr --pdfa writes for the same files, and missing language data is refused before
any file is sent. The pages are small generated ones of two lines (ImageMagick and the
DejaVu fonts), as in the tool's own OCR tests."""

import shutil
import subprocess

import pytest

import scanfx
from scanfx.batch import run_batch

WORDS = "Searchable archives keep every scanned word"


@pytest.fixture
def pages(tmp_path):
    if shutil.which("convert") is None or shutil.which("pdftotext") is None:
        pytest.skip("needs ImageMagick's convert and poppler's pdftotext")
    root = tmp_path / "scans"
    root.mkdir()
    for name, depth in (("grey.tif", ["-type", "Grayscale"]), ("line.tif", ["-monochrome"])):
        subprocess.run(["convert", "-size", "1100x200", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "39",
                        "-fill", "black", "-annotate", "+100+100", WORDS, "-alpha", "off", *depth, "-density", "200",
                        "-units", "PixelsPerInch", str(root / name)], check=True)
    return root


def test_a_searchable_batch_is_the_tools(tmp_path, tool, pages):
    summary = run_batch(pages, tmp_path / "out", percent=100, format="pdf", ocr="eng", pdfa=True, workers=2,
                        quiet=True)
    assert summary.files == 2 and not summary.failures
    tool("scale", pages / "grey.tif", pages / "line.tif", "--output-dir", tmp_path / "expected", "--percent", "100",
         "--format", "pdf", "--ocr", "eng", "--pdfa", "--quiet")
    for name in ("grey.pdf", "line.pdf"):
        written = (tmp_path / "out" / name).read_bytes()
        assert written == (tmp_path / "expected" / name).read_bytes()
        text = subprocess.run(["pdftotext", str(tmp_path / "out" / name), "-"], capture_output=True, text=True)
        assert text.stdout.split() == WORDS.split()


def test_missing_language_data_is_refused_before_any_file_is_sent(tmp_path, pages):
    with pytest.raises(scanfx.FileError, match="install the Debian package tesseract-ocr-zzz"):
        run_batch(pages, tmp_path / "out", percent=100, format="pdf", ocr="eng+zzz")
    with pytest.raises(ValueError, match="pdfa is for PDF outputs"):
        run_batch(pages, tmp_path / "out", percent=100, format="png", pdfa=True)
    assert not (tmp_path / "out").exists()
    with pytest.raises(scanfx.FileError, match="tesseract-ocr-zzz"):
        scanfx.write(tmp_path / "one.pdf", scanfx.read(pages / "grey.tif"), ocr="zzz")
    assert not (tmp_path / "one.pdf").exists()
