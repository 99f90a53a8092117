# SPDX-License-Identifier: MIT
"""scanfx.ColourTransform against `scanfx convert` on the same pixels, from a
wide-gamut profile (the one `scanfx demo` writes) to the library's sRGB, by path and
by name in a colour directory; and what it refuses."""

import shutil

import numpy as np
import pytest

import scanfx
from conftest import random_image, read_pnm, write_pnm

SRGB = "sRGB Color Space Profile.icm"
WIDE = scanfx._scanfx.WIDE_RGB_PROFILE_NAME


@pytest.fixture
def colour_dir(tmp_path):
    """A colour directory with the library's sRGB profile and the wide-gamut one."""
    folder = tmp_path / "colour"
    folder.mkdir()
    shutil.copy(f"{scanfx.colour_directory()}/{SRGB}", folder / SRGB)
    (folder / WIDE).write_bytes(scanfx._scanfx.wide_rgb_profile())
    return folder


@pytest.mark.parametrize("depth", [24, 48])
@pytest.mark.parametrize("by", ["path", "name"])
def test_equals_the_tool(tmp_path, tool, colour_dir, depth, by):
    pixels = random_image(depth, 21, 34, seed=depth)
    source = write_pnm(tmp_path / "in.ppm", pixels)
    target = tmp_path / "out.ppm"
    if by == "path":
        profile = str(colour_dir / WIDE)
        tool("convert", source, target, "--profile", profile)
        transform = scanfx.ColourTransform(profile)
    else:
        tool("convert", source, target, "--profile", WIDE, "--colour-dir", colour_dir)
        transform = scanfx.ColourTransform(WIDE, colour_dir=colour_dir)
    expected = read_pnm(target)

    converted = transform.apply(pixels)

    assert not np.array_equal(converted, pixels)  # a wide gamut is not sRGB
    assert converted.dtype == pixels.dtype
    np.testing.assert_array_equal(converted, expected)
    # The same transform again, on a view in another layout.
    np.testing.assert_array_equal(transform.apply(np.asfortranarray(pixels)), expected)


def test_an_image_carries_the_destination_profile(colour_dir):
    transform = scanfx.ColourTransform(WIDE, colour_dir=colour_dir)
    image = scanfx.Image(random_image(24, 5, 6), icc_profile=scanfx._scanfx.wide_rgb_profile(), resolution=200)

    converted = transform.apply(image)

    assert transform.destination == str(colour_dir / SRGB)
    assert converted.icc_profile == (colour_dir / SRGB).read_bytes() == transform.destination_profile
    assert converted.resolution == (200.0, 200.0, "inch")


def test_building_a_transform_leaves_the_colour_directory_as_it_was(colour_dir):
    before = scanfx.colour_directory()
    scanfx.ColourTransform(WIDE, colour_dir=colour_dir)
    assert scanfx.colour_directory() == before
    with pytest.raises(scanfx.FileError):
        scanfx.ColourTransform("missing.icc", colour_dir=colour_dir)
    assert scanfx.colour_directory() == before


@pytest.mark.parametrize("make,problem", [
    (lambda folder: scanfx.ColourTransform("..\\outside.icc", colour_dir=folder),
     "source takes a file of the colour directory by its name, not '..\\\\outside.icc'"),
    (lambda folder: scanfx.ColourTransform("C:outside.icc", colour_dir=folder), "source takes a file"),
    (lambda folder: scanfx.ColourTransform(WIDE, colour_dir=folder, device="d", device_profiles=["..\\outside.icc"]),
     "device_profiles takes the name of a file in the colour directory, not '..\\\\outside.icc'"),
])
def test_names_the_library_would_take_as_paths_are_refused(tmp_path, monkeypatch, colour_dir, make, problem):
    # A profile wherever such a name could lead: beside the colour directory, in the
    # working directory, and in the temporary directory of the private colour directory.
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    monkeypatch.setenv("TMPDIR", str(temporary))
    monkeypatch.chdir(colour_dir)
    for place in (tmp_path, colour_dir, temporary):
        (place / "outside.icc").write_bytes(scanfx._scanfx.wide_rgb_profile())
    with pytest.raises(ValueError, match=problem + ".*as a path"):
        make(colour_dir)
    assert sorted(p.name for p in temporary.iterdir()) == ["outside.icc"]


@pytest.mark.parametrize("make,error,problem", [
    (lambda folder: scanfx.ColourTransform("missing.icc", colour_dir=folder), scanfx.FileError,
     "no profile of that name in the colour directory"),
    (lambda folder: scanfx.ColourTransform(f"{folder}/not-a-profile.icc"), scanfx.FileError, "not an ICC profile"),
    (lambda folder: scanfx.ColourTransform(WIDE, colour_dir=folder / WIDE), scanfx.FileError, "not a directory"),
    (lambda folder: scanfx.ColourTransform(WIDE, device_profiles=[WIDE]), ValueError, "device_profiles needs device"),
    (lambda folder: scanfx.ColourTransform(WIDE, device="d", device_profiles=["a/b.icc"]), ValueError,
     "device_profiles takes the name of a file"),
    (lambda folder: scanfx.ColourTransform(WIDE, device="d" * 128), ValueError, "at most 127"),
    (lambda folder: scanfx.ColourTransform(""), ValueError, "source must name a profile"),
])
def test_profiles_and_options_that_cannot_be_used_are_refused(colour_dir, make, error, problem):
    (colour_dir / "not-a-profile.icc").write_text("not a profile at all, but longer than a header " * 4)
    with pytest.raises(error, match=problem):
        make(colour_dir)


@pytest.mark.parametrize("image,problem", [
    (random_image(8, 4, 4), "shape \\(H, W, 3\\) of uint8 or uint16"),
    (random_image(1, 4, 4), "bool array"),
    (np.zeros((4, 4, 3), np.float32), "float32"),
    (scanfx.Image(random_image(48, 4, 4) // 100, maxval=1000), "maxval 1000"),
])
def test_images_that_are_not_full_range_rgb_are_refused(colour_dir, image, problem):
    transform = scanfx.ColourTransform(WIDE, colour_dir=colour_dir)
    with pytest.raises(ValueError, match=problem):
        transform.apply(image)
