# SPDX-License-Identifier: MIT
"""scanfx.pages: a file's pages in order, each as read(path, page=n) gives it, through
one reader; read's errors, a damaged page ending the pages; and the batch reading a
long document in one pass (the read calls counted, not timed)."""

import struct

import numpy as np
import pytest

import scanfx
from conftest import DEPTHS, encode_pnm, random_image
from scanfx.batch import Operation, process_file


def grey_document(samples):
    """An 8 x 8 8-bit grey TIFF made here, a page per sample, each page all its sample;
    a page of None has its strip past the file's end."""
    entries_at = 8
    directory = 2 + 12 * 8 + 4
    pixels_at = entries_at + directory * len(samples)
    data = b"II*\0" + struct.pack("<I", entries_at)
    for number, sample in enumerate(samples):
        strip = pixels_at + 64 * number if sample is not None else 1 << 20
        entries = [(256, 3, 8), (257, 3, 8), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, strip), (278, 3, 8),
                   (279, 4, 64)]
        data += struct.pack("<H", len(entries))
        for tag, kind, value in entries:
            data += struct.pack("<HHI", tag, kind, 1) + struct.pack("<HH" if kind == 3 else "<I", *(
                (value, 0) if kind == 3 else (value,)))
        following = entries_at + directory * (number + 1) if number + 1 < len(samples) else 0
        data += struct.pack("<I", following)
    return data + b"".join(bytes([sample or 0]) * 64 for sample in samples)


def test_the_pages_of_a_document_come_in_order_as_read_gives_them(tmp_path):
    path = tmp_path / "document.tif"
    # Pages of every depth and of growing sizes, so that each tells which it is.
    written = [random_image(depth, 5 + number, 9 + number, seed=number) for number, depth in enumerate(DEPTHS * 2)]
    scanfx.write(path, written, compression="deflate")

    with scanfx.pages(path) as document:
        read = list(document)

    assert len(read) == len(written)
    for number, (page, pixels) in enumerate(zip(read, written)):
        alone = scanfx.read(path, page=number)
        assert page.pages == len(written) and page.format == "tiff" and page.notes == []
        np.testing.assert_array_equal(page.pixels, pixels)
        assert (page.depth, page.compression, page.resolution) == (alone.depth, alone.compression, alone.resolution)


@pytest.mark.parametrize("name,content", [
    ("one.pgm", encode_pnm(random_image(8, 3, 4))),
    ("one.tif", grey_document([7])),
])
def test_a_file_of_one_page_gives_one(tmp_path, name, content):
    path = tmp_path / name
    path.write_bytes(content)
    document = scanfx.pages(path)
    assert [page.pixels.shape for page in document] == [(3, 4) if name.endswith("pgm") else (8, 8)]
    assert list(document) == []


def test_errors_are_reads_and_a_damaged_page_ends_the_pages(tmp_path):
    with pytest.raises(scanfx.FileError, match="missing.tif: cannot open: No such file"):
        scanfx.pages(tmp_path / "missing.tif")
    with pytest.raises(ValueError, match="^scanfx.pages: max_memory needs a size"):
        scanfx.pages(tmp_path / "missing.tif", max_memory="lots")

    path = tmp_path / "damaged.tif"
    path.write_bytes(grey_document([5, 6, None, 8]))
    document = scanfx.pages(path)
    assert [next(document).pixels[0, 0] for _ in range(2)] == [5, 6]
    with pytest.raises(scanfx.FileError) as failure:
        next(document)
    with pytest.raises(scanfx.FileError) as alone:
        scanfx.read(path, page=2)
    assert str(failure.value) == str(alone.value) and str(failure.value).startswith(f"{path}: ")
    assert list(document) == []

    large = tmp_path / "large.pgm"
    large.write_bytes(encode_pnm(random_image(8, 100, 100)))
    with pytest.raises(scanfx.FileError, match=r"large.pgm: .* more than the limit of 4.0 KiB \(max_memory\)$"):
        next(scanfx.pages(large, max_memory="4K"))


def test_a_closed_document_gives_no_more_pages(tmp_path):
    path = tmp_path / "document.tif"
    path.write_bytes(grey_document([1, 2, 3]))
    with scanfx.pages(path) as document:
        assert next(document).pixels[0, 0] == 1
    assert list(document) == []


def read_calls():
    """The read calls (read, pread) this process has made, from /proc/self/io."""
    with open("/proc/self/io") as io:
        return next(int(line.split()[1]) for line in io if line.startswith("syscr:"))


def test_the_batch_reads_a_document_in_one_pass(tmp_path):
    # A reader that found each page from the first would take reads in proportion to
    # the square of the pages: four times the pages, sixteen times the reads.
    operation = Operation(scale=(("percent", 50),))
    calls = {}
    for count in (100, 400):
        folder = tmp_path / str(count)
        folder.mkdir()
        # Pages of 10 kB, their directories spread through the file as a scanner's are.
        scanfx.write(folder / "document.tif", (np.full((100, 100), number % 256, np.uint8) for number in range(count)),
                     compression="none")
        before = read_calls()
        result = process_file(str(folder), str(tmp_path / f"out{count}"), "document.tif", operation)
        calls[count] = read_calls() - before
        assert result.error is None and result.pages == count
    last = scanfx.read(tmp_path / "out400" / "document.tif", page=399)
    assert last.pages == 400 and last.pixels.shape == (50, 50) and last.pixels[0, 0] == 399 % 256
    assert 0 < calls[400] < 6 * calls[100], calls
