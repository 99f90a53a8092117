# SPDX-License-Identifier: MIT
"""scanfx.read and scanfx.write over the tool's readers and writers: the pixels of
every depth through every format, PNM bytes as the format defines them, what files
carry besides, and failures that leave no file behind; messages in Python's terms (one
line, pages from 0, the arguments' names) and paths with a NUL byte refused."""

import os
import struct

import numpy as np
import pytest

import scanfx
from conftest import DEPTHS, decode_pnm, encode_pnm, pnm_extension, random_image
from scanfx.batch import run_batch


@pytest.mark.parametrize("depth", DEPTHS)
@pytest.mark.parametrize("extension,format", [("pnm", "pnm"), ("tif", "tiff"), ("png", "png")])
def test_pixels_come_back_as_written(tmp_path, depth, extension, format):
    pixels = random_image(depth, 13, 29, seed=depth)
    path = tmp_path / f"image.{extension}"

    scanfx.write(path, pixels)
    image = scanfx.read(path)

    assert image.format == format
    assert image.depth == depth and image.pages == 1
    assert image.pixels.dtype == pixels.dtype
    np.testing.assert_array_equal(image.pixels, pixels)


@pytest.mark.parametrize("depth", DEPTHS)
def test_pnm_files_hold_what_the_format_says(tmp_path, depth):
    """16-bit samples big-endian in the file, 1 for black in P4."""
    pixels = random_image(depth, 7, 19, seed=depth)
    path = tmp_path / f"image{pnm_extension(depth)}"
    scanfx.write(path, pixels)
    assert path.read_bytes() == encode_pnm(pixels)
    path.write_bytes(encode_pnm(pixels))
    np.testing.assert_array_equal(scanfx.read(path).pixels, pixels)


def test_a_pnm_maxval_is_kept(tmp_path):
    pixels = random_image(16, 6, 5) % 1001
    path = tmp_path / "twelve.pgm"
    path.write_bytes(encode_pnm(pixels, maxval=1000))

    image = scanfx.read(path)
    assert image.maxval == 1000
    np.testing.assert_array_equal(image.pixels, pixels)
    scanfx.write(tmp_path / "again.pgm", scanfx.scale(image, percent=100))
    assert decode_pnm((tmp_path / "again.pgm").read_bytes())[1] == 1000
    with pytest.raises(ValueError, match="above its maxval"):
        scanfx.write(tmp_path / "over.pgm", image.replace(pixels=image.pixels + 1000))


@pytest.mark.parametrize("extension", ["tif", "png"])
def test_resolution_and_profile_come_back(tmp_path, extension):
    profile = scanfx._scanfx.wide_rgb_profile()
    path = tmp_path / f"page.{extension}"
    scanfx.write(path, random_image(24, 4, 4), resolution=(300, 150), icc_profile=profile)

    image = scanfx.read(path)

    assert image.resolution[:2] == pytest.approx((300, 150), abs=0.05)
    assert image.resolution[2] == "inch"
    assert image.icc_profile == profile
    # Written from the Image, they go along.
    scanfx.write(tmp_path / f"copy.{extension}", image)
    assert scanfx.read(tmp_path / f"copy.{extension}").icc_profile == profile


def test_pnm_keeps_no_resolution_and_says_so(tmp_path):
    notes = scanfx.write(tmp_path / "page.ppm", random_image(24, 4, 4), resolution=300,
                         icc_profile=scanfx._scanfx.wide_rgb_profile())
    image = scanfx.read(tmp_path / "page.ppm")
    assert image.resolution is None and image.icc_profile is None
    assert isinstance(notes, list)


def test_format_overrides_the_name(tmp_path):
    scanfx.write(tmp_path / "page.dat", random_image(8, 3, 3), format="tiff", compression="deflate")
    image = scanfx.read(tmp_path / "page.dat")
    assert image.format == "tiff" and image.compression == "Deflate"



def test_the_formats_are_the_tools(tmp_path):
    words = [row["word"] for row in scanfx.FORMATS]
    assert words == ["pnm", "tiff", "png", "jpeg", "pdf"]
    assert [row["word"] for row in scanfx.FORMATS if row["pages"]] == ["tiff", "pdf"]
    # Every word and extension of a format written is what the files say they are.
    for row in scanfx.FORMATS:
        assert f'"{row["word"]}"' in scanfx.write.__doc__ and " ".join(row["extensions"]) in scanfx.write.__doc__
        for name in (row["word"], row["alias"]):
            if name is not None and row["read"]:
                scanfx.write(tmp_path / f"page.{name}.dat", random_image(8, 3, 3), format=name)
                assert scanfx.read(tmp_path / f"page.{name}.dat").format == row["word"]
    with pytest.raises(ValueError, match="format must be 'pnm', 'tiff', 'png', 'jpeg' or 'pdf', not 'gif'"):
        scanfx.write(tmp_path / "page.gif", random_image(8, 3, 3), format="gif")

def names(folder):
    return sorted(os.listdir(folder))


def test_a_failed_write_leaves_no_file_and_keeps_the_old_one(tmp_path):
    target = tmp_path / "page.png"
    scanfx.write(target, random_image(8, 3, 3, seed=1))
    before = target.read_bytes()

    def pages():
        yield random_image(8, 3, 3, seed=2)
        raise RuntimeError("the scanner jammed")

    with pytest.raises(RuntimeError, match="jammed"):
        scanfx.write(tmp_path / "new.tif", pages())
    with pytest.raises(scanfx.FileError, match="one page"):
        scanfx.write(target, [random_image(8, 3, 3), random_image(8, 3, 3)])
    assert target.read_bytes() == before
    assert names(tmp_path) == ["page.png"]


@pytest.mark.parametrize("write,error,problem", [
    (lambda folder: scanfx.write(folder / "missing" / "x.pgm", random_image(8, 2, 2)), scanfx.FileError, "x.pgm"),
    (lambda folder: scanfx.write(folder, random_image(8, 2, 2)), scanfx.FileError, "directory"),
    (lambda folder: scanfx.write(folder / "x.png", random_image(8, 2, 2), compression="lzw"), ValueError, "always deflated"),
    (lambda folder: scanfx.write(folder / "x.pgm", random_image(8, 2, 2), compression="deflate"), ValueError,
     "PNM is never compressed"),
    (lambda folder: scanfx.write(folder / "x.pgm", random_image(8, 2, 2), format="gif"), ValueError, "format must be"),
    (lambda folder: scanfx.write(folder / "x.tif", random_image(8, 2, 2), resolution=-3), ValueError, "above 0"),
    (lambda folder: scanfx.write(folder / "x.tif", random_image(8, 2, 2), icc_profile="icc"), ValueError, "bytes"),
    (lambda folder: scanfx.write(folder / "x.pgm", np.zeros((2, 2), np.float32)), ValueError, "float32"),
    (lambda folder: scanfx.write(folder / "x.pgm", "pixels"), ValueError, "NumPy array"),
    (lambda folder: scanfx.write(folder / "x.pgm", []), ValueError, "no pages"),
])
def test_writes_that_cannot_be_done_are_refused(tmp_path, write, error, problem):
    with pytest.raises(error, match=problem):
        write(tmp_path)
    assert names(tmp_path) == []


@pytest.mark.parametrize("content,problem", [
    (None, "No such file"),
    (b"", "empty|end|format"),
    (b"P5\n4 4\n255\nab", "truncated"),
    (b"GIF89a" + bytes(40), "not|format"),
])
def test_files_that_cannot_be_read_raise_file_errors(tmp_path, content, problem):
    path = tmp_path / "scan.pgm"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(scanfx.FileError, match=problem) as failure:
        scanfx.read(path)
    assert str(path) in str(failure.value)
    assert isinstance(failure.value, OSError) and isinstance(failure.value, scanfx.Error)


def test_pages_and_memory_limits(tmp_path):
    path = tmp_path / "one.pgm"
    path.write_bytes(encode_pnm(random_image(8, 100, 100)))
    assert scanfx.read(path, page=0).pages == 1
    with pytest.raises(scanfx.FileError, match=r"has no page 1 \(it has 1 page, counted from 0\)"):
        scanfx.read(path, page=1)
    with pytest.raises(ValueError, match="page must be"):
        scanfx.read(path, page=-1)
    with pytest.raises(scanfx.FileError, match=r"more than the limit of 4.0 KiB \(max_memory\)$"):
        scanfx.read(path, max_memory="4K")
    assert scanfx.read(path, max_memory=1 << 20).width == 100


def test_odd_file_names_work(tmp_path):
    for name in ["-", "ünïcode.pgm", os.fsdecode(b"bytes-\xff.pgm")]:
        path = tmp_path / name
        scanfx.write(path, random_image(8, 2, 3), format="pnm")
        assert scanfx.read(path).width == 3
    with pytest.raises(scanfx.FileError) as failure:
        scanfx.read(tmp_path / os.fsdecode(b"missing-\xfe.pgm"))
    assert os.fsdecode(b"missing-\xfe.pgm") in str(failure.value)


def grey_tiff(extra_entries=()):
    """An 8 x 8 8-bit grey TIFF, made here, with further (tag, type, value) entries."""
    entries = sorted([(256, 3, 8), (257, 3, 8), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, 0), (278, 3, 8),
                      (279, 4, 64), *extra_entries])
    pixels_at = 8 + 2 + 12 * len(entries) + 4
    data = b"II*\0" + struct.pack("<IH", 8, len(entries))
    for tag, kind, value in entries:
        value = pixels_at if tag == 273 else value
        data += struct.pack("<HHI", tag, kind, 1) + struct.pack("<HH" if kind == 3 else "<I", *(
            (value, 0) if kind == 3 else (value,)))
    return data + struct.pack("<I", 0) + bytes(range(64))


def test_messages_and_notes_are_one_line(tmp_path):
    # libtiff's warning of an unknown tag, and its error of a damaged file, both name
    # the file, whose name holds a newline.
    warned = tmp_path / "odd\nname.tif"
    warned.write_bytes(grey_tiff([(65000, 3, 7)]))
    notes = scanfx.read(warned).notes
    assert len(notes) == 1 and "Unknown field with tag 65000" in notes[0]
    assert "\n" not in notes[0] and notes[0].startswith(str(tmp_path / "odd\\nname.tif: "))

    broken = tmp_path / "bad\nname.tif"
    broken.write_bytes(b"II*\0" + struct.pack("<I", 8) + bytes(2))
    with pytest.raises(scanfx.FileError) as failure:
        scanfx.read(broken)
    assert "\n" not in str(failure.value) and str(failure.value).startswith(str(tmp_path / "bad\\nname.tif: "))


def test_pages_are_counted_from_0_as_read_asks_for_them(tmp_path):
    path = tmp_path / "three.tif"
    scanfx.write(path, [random_image(8, 4, 4, seed=page) for page in range(3)])
    assert scanfx.read(path, page=2).pages == 3
    for page in (3, 4):
        with pytest.raises(scanfx.FileError, match=rf"three.tif: has no page {page} \(it has 3 pages, counted from 0\)$"):
            scanfx.read(path, page=page)
    assert scanfx.read(path).notes == [f"{path}: has 3 pages; reading the first (page=N reads another)"]


@pytest.mark.parametrize("call,argument", [
    (lambda folder: scanfx.read(folder / "x\0y.png"), "path"),
    (lambda folder: scanfx.read(os.fsencode(folder / "x\0y.png")), "path"),
    (lambda folder: scanfx.write(folder / "x\0y.png", np.zeros((2, 2), np.uint8)), "path"),
    (lambda folder: scanfx.ColourTransform("sRGB Color Space Profile.icm", colour_dir=f"{folder}\0x"), "colour_dir"),
    (lambda folder: scanfx.ColourTransform(f"{folder}/x\0y.icc"), "source"),
    (lambda folder: scanfx.ColourTransform("sRGB Color Space Profile.icm", device="scanner",
                                           device_profiles=["x\0y.icc"]), "device_profiles"),
    (lambda folder: scanfx.ColourTransform("sRGB Color Space Profile.icm", device="scan\0ner"), "device"),
    (lambda folder: run_batch(folder, folder / "out\0x", width=5), "output_dir"),
])
def test_paths_with_a_nul_byte_are_refused(tmp_path, call, argument):
    with pytest.raises(ValueError, match=f"^{argument}: embedded null byte$"):
        call(tmp_path)
    assert list(tmp_path.iterdir()) == []
