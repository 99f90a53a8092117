# SPDX-License-Identifier: MIT
"""Page clean-up from Python: skew found and straightened, exact turns at every depth,
the sheet found on a dark lid, specks removed, blank pages told apart, and scanfx.clean
bit for bit what `scanfx scale` writes with the same options."""

import numpy as np
import pytest

import scanfx
from conftest import DEPTHS, random_image, read_pnm, write_pnm


def text_page(height=600, width=500, paper=235, ink=25):
    """Lines of word-like blocks of strokes, straight."""
    page = np.full((height, width), paper, np.uint8)
    rng = np.random.default_rng(7)
    for top in range(60, height - 60, 24):
        x = 50
        while x < width - 90:
            length = int(rng.integers(20, 60))
            for stroke in range(x, x + length, 6):
                page[top:top + 10, stroke:stroke + 2] = ink
            page[top + 8:top + 10, x:x + length] = ink
            x += length + 12
    return page


@pytest.mark.parametrize("degrees", [-6.5, -1.2, 0.4, 3.0])
def test_skew_found_and_straightened(degrees):
    # rotate turns clockwise: lines then fall to the right, a negative skew.
    skewed = scanfx.rotate(text_page(), degrees)
    assert abs(scanfx.detect_skew(skewed) + degrees) <= 0.1
    straight = scanfx.deskew(skewed)
    assert straight.shape == skewed.shape
    assert abs(scanfx.detect_skew(straight)) <= 0.1


def test_no_skew_found_without_lines():
    rng = np.random.default_rng(1)
    assert scanfx.detect_skew(np.full((300, 200), 240, np.uint8)) is None
    assert scanfx.detect_skew(rng.integers(225, 255, (300, 200), dtype=np.uint8)) is None


@pytest.mark.parametrize("depth", DEPTHS)
def test_quarter_turns_are_exact(depth):
    image = random_image(depth, 13, 21, seed=depth)
    assert np.array_equal(scanfx.rotate(image, 90), np.rot90(image, -1))
    assert np.array_equal(scanfx.rotate(image, 180), np.rot90(image, 2))
    assert np.array_equal(scanfx.rotate(image, -90), np.rot90(image, 1))


def test_page_on_a_dark_lid_and_its_crop():
    scan = np.full((400, 300), 20, np.uint8)
    scan[30:370, 25:280] = text_page(340, 255)
    assert scanfx.find_page(scan) == (25, 30, 255, 340)
    assert scanfx.clean(scan, crop_border=True).shape == (340, 255)
    assert scanfx.find_page(np.full((50, 50), 90, np.uint8)) is None


def test_specks_removed_text_kept():
    page = np.zeros((100, 120), bool)
    page[20:24, 10:110] = True  # a rule
    page[60:62, 40:42] = True  # a speck of 4
    cleaned = scanfx.despeckle(page, 4)
    expected = page.copy()
    expected[60:62, 40:42] = False
    assert np.array_equal(cleaned, expected)
    assert np.array_equal(scanfx.despeckle(page, 3), page)


def test_blank_pages_told_apart():
    rng = np.random.default_rng(3)
    sheet = rng.integers(226, 250, (600, 420), dtype=np.uint8)
    assert scanfx.is_blank(sheet)
    show_through = sheet.copy()
    show_through[text_page(600, 420) < 128] = 200
    assert scanfx.is_blank(show_through)
    signed = sheet.copy()
    signed[300:303, 150:260] = 30
    assert not scanfx.is_blank(signed)
    assert scanfx.is_blank(signed, percent=1)
    assert scanfx.clean(sheet, skip_blank=True) is None
    assert scanfx.clean(signed, skip_blank=True) is not None


def test_an_image_applies_its_orientation():
    image = scanfx.Image(np.array([[1, 2, 3], [4, 5, 6]], np.uint8), resolution=(300, 150, "inch"),
                         metadata={"Orientation": 6})
    upright = scanfx.clean(image, auto_orient=True)
    assert np.array_equal(upright.pixels, [[4, 1], [5, 2], [6, 3]])
    assert upright.metadata["Orientation"] == 1
    assert upright.resolution == (150, 300, "inch")


@pytest.mark.parametrize("depth", [8, 24])
def test_clean_is_the_tools(tool, tmp_path, depth):
    scan = np.full((420, 330), 22, np.uint8)
    scan[20:400, 15:315] = scanfx.rotate(text_page(380, 300), 1.5)
    if depth == 24:
        scan = np.stack([scan, scan, scan // 2 + 100], axis=2)
    source = tmp_path / ("in.pgm" if depth == 8 else "in.ppm")
    write_pnm(source, scan)
    output = tmp_path / ("out.pgm" if depth == 8 else "out.ppm")
    tool("scale", source, output, "--crop-border", "--deskew", "--despeckle", "3")
    ours = scanfx.clean(scan, crop_border=True, deskew=True, despeckle=3)
    assert np.array_equal(ours, read_pnm(output))


@pytest.mark.parametrize("call", [
    lambda: scanfx.rotate(np.zeros((4, 4), np.uint8), 50),
    lambda: scanfx.despeckle(np.zeros((4, 4), bool), 0),
    lambda: scanfx.is_blank(np.zeros((4, 4), np.uint8), percent=101),
    lambda: scanfx.clean(np.zeros((4, 4), np.uint8), rotate=45),
    lambda: scanfx.detect_skew(np.zeros((4, 4), np.float32)),
])
def test_refusals(call):
    with pytest.raises(ValueError):
        call()
