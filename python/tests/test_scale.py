# SPDX-License-Identifier: MIT
"""scanfx.scale against `scanfx scale` on the same pixels, at every depth; how it
takes arrays (any memory layout, only the accepted dtypes and shapes) and sizes; and
threads scaling at once."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import scanfx
from conftest import DEPTHS, pnm_extension, random_image, read_pnm, write_pnm

# (source height, width), the request as keyword arguments: shrinks by area averaging
# (even and odd factors, one side given), enlargements, a mixed one, a box.
REQUESTS = [
    ((37, 53), dict(width=20)),
    ((64, 48), dict(percent=37.5)),
    ((19, 23), dict(width=45, height=50)),
    ((40, 30), dict(width=13, height=61)),
    ((33, 70), dict(fit="25x25")),
    ((41, 29), dict(height=7)),
    ((30, 64), dict(width=32)),  # rows as the library lays them on both sides, at every depth
]


def tool_options(request):
    options = []
    for name, value in request.items():
        options += [f"--{name}"] if value is True else [f"--{name}", str(value)]
    return options


@pytest.mark.parametrize("depth", DEPTHS)
@pytest.mark.parametrize("size,request_", REQUESTS, ids=[str(r) for _, r in REQUESTS])
def test_equals_the_tool(tmp_path, tool, depth, size, request_):
    pixels = random_image(depth, *size, seed=depth * 100 + size[0])
    source = write_pnm(tmp_path / f"in{pnm_extension(depth)}", pixels)
    target = tmp_path / f"out{pnm_extension(depth)}"
    tool("scale", source, target, *tool_options(request_))
    expected = read_pnm(target)

    scaled = scanfx.scale(pixels, **request_)

    assert scaled.dtype == pixels.dtype
    assert scaled.shape == expected.shape
    np.testing.assert_array_equal(scaled, expected)


@pytest.mark.parametrize("bilevel", ["grey", "dither"])
def test_bilevel_modes_equal_the_tool(tmp_path, tool, bilevel):
    pixels = random_image(1, 45, 61, seed=7)
    source = write_pnm(tmp_path / "in.pbm", pixels)
    target = tmp_path / "out.pnm"
    tool("scale", source, target, "--width", 25, "--bilevel", bilevel)

    scaled = scanfx.scale(pixels, width=25, bilevel=bilevel)

    assert scaled.dtype == (np.uint8 if bilevel == "grey" else bool)
    np.testing.assert_array_equal(scaled, read_pnm(target))


def test_an_image_gets_the_resolution_the_tool_writes(tmp_path, tool):
    image = scanfx.Image(random_image(24, 30, 40, seed=3), resolution=(300, 300, "inch"))
    source = tmp_path / "in.tif"
    scanfx.write(source, image)
    target = tmp_path / "out.tif"
    tool("scale", source, target, "--dpi", 100)
    expected = scanfx.read(target)

    scaled = scanfx.scale(image, dpi=100)

    assert isinstance(scaled, scanfx.Image)
    np.testing.assert_array_equal(scaled.pixels, expected.pixels)
    assert scaled.resolution == (100.0, 100.0, "inch")
    assert expected.resolution[:2] == pytest.approx((100, 100)) and expected.resolution[2] == "inch"
    assert scanfx.scale(image, percent=50).resolution == (150.0, 150.0, "inch")


def test_dpi_needs_a_resolution_for_an_array():
    pixels = random_image(8, 30, 40)
    with pytest.raises(ValueError, match="no resolution.*source_dpi"):
        scanfx.scale(pixels, dpi=150)
    assert scanfx.scale(pixels, dpi=150, source_dpi=300).shape == (15, 20)


@pytest.mark.parametrize("depth", DEPTHS)
def test_any_memory_layout_gives_the_same_result(depth):
    pixels = random_image(depth, 60, 90, seed=depth)
    views = [
        pixels[::2, ::3],             # strided
        pixels[::-1, ::-1],           # reversed
        np.asfortranarray(pixels),    # column-major
    ]
    if pixels.dtype == np.uint16:
        views.append(pixels.astype(">u2"))  # the other byte order
    for view in views:
        np.testing.assert_array_equal(scanfx.scale(view, width=17), scanfx.scale(np.ascontiguousarray(view), width=17))
    np.testing.assert_array_equal(scanfx.scale(views[-1], width=17), scanfx.scale(pixels, width=17))


@pytest.mark.parametrize("width", [64, 63])  # the rows read where they are, or copied
def test_the_source_is_left_as_it_was_and_its_maxval_checked(width):
    pixels = random_image(48, 20, width, seed=width) // 100
    before = pixels.copy()
    scaled = scanfx.scale(scanfx.Image(pixels, maxval=1000), width=width // 2)
    np.testing.assert_array_equal(pixels, before)
    assert scaled.maxval == 1000 and not np.shares_memory(scaled.pixels, pixels)
    np.testing.assert_array_equal(scaled.pixels, scanfx.scale(pixels, width=width // 2))
    pixels[3, 5, 1] = 1001
    with pytest.raises(ValueError, match="sample of 1001, above its maxval of 1000"):
        scanfx.scale(scanfx.Image(pixels, maxval=1000), width=width // 2)


@pytest.mark.parametrize("image,shown", [
    (np.zeros((4, 4), np.float64), "float64 array of shape (4, 4)"),
    (np.zeros((4, 4), np.int16), "int16"),
    (np.zeros((4, 4), np.uint32), "uint32"),
    (np.zeros((4, 4, 4), np.uint8), "shape (4, 4, 4)"),
    (np.zeros((4, 4, 1), np.uint16), "shape (4, 4, 1)"),
    (np.zeros((4, 4, 3), bool), "bool array of shape (4, 4, 3)"),
    (np.zeros(16, np.uint8), "shape (16,)"),
    (np.zeros((2, 2, 2, 3), np.uint8), "shape (2, 2, 2, 3)"),
    ([[0, 1], [1, 0]], "not list"),
])
def test_arrays_of_other_types_are_refused_saying_what_is_taken(image, shown):
    with pytest.raises(ValueError) as refusal:
        scanfx.scale(image, width=2)
    message = str(refusal.value)
    assert shown in message
    assert "(H, W) of bool" in message and "(H, W, 3) of uint8 or uint16" in message


def test_an_empty_array_is_refused():
    with pytest.raises(ValueError, match="zero"):
        scanfx.scale(np.zeros((0, 5), np.uint8), width=2)


@pytest.mark.parametrize("arguments,problem", [
    (dict(), "give the new size"),
    (dict(width=5, percent=50), "percent cannot be combined"),
    (dict(fit="5x5", height=3), "fit cannot be combined"),
    (dict(dpi=100, width=3), "dpi cannot be combined"),
    (dict(width=3, enlarge=True), "enlarge is for fit"),
    (dict(width=0), "width needs a whole number of pixels"),
    (dict(width=2.5), "width needs a whole number of pixels"),
    (dict(width=True), "width needs a whole number of pixels"),
    (dict(width="5"), "width needs a whole number of pixels, not '5'"),
    (dict(height="5"), "height needs a whole number of pixels, not '5'"),
    (dict(fit=("5", 5)), "fit needs a whole number of pixels, not '5'"),
    (dict(height=2 ** 31), "2147483647"),
    (dict(percent=0), "percent needs a percentage above 0"),
    (dict(percent=12.3456), "at most three decimals"),
    (dict(fit="5"), "WxH"),
    (dict(fit=(5, 0)), "fit needs a whole number"),
    (dict(width=3, bilevel="grey"), "bilevel is for 1-bit images"),
    (dict(width=3, bilevel="sharp"), "bilevel must be"),
    (dict(width=3, source_dpi=-1), "source_dpi needs dots per inch"),
])
def test_sizes_that_are_not_taken_are_refused(arguments, problem):
    with pytest.raises(ValueError, match=problem):
        scanfx.scale(random_image(8, 10, 10), **arguments)


def test_sizes_are_read_as_the_tool_reads_them():
    pixels = random_image(24, 30, 40)
    assert scanfx.scale(pixels, fit=(20, 20)).shape == scanfx.scale(pixels, fit="20x20").shape == (15, 20, 3)
    assert scanfx.scale(pixels, percent="12.5").shape == scanfx.scale(pixels, percent=12.5).shape == (4, 5, 3)
    assert scanfx.scale(pixels, width=np.int64(20)).shape == (15, 20, 3)
    # A box shrinks only, unless enlarge.
    assert scanfx.scale(pixels, fit="100x100").shape == (30, 40, 3)
    assert scanfx.scale(pixels, fit="100x100", enlarge=True).shape == (75, 100, 3)


def test_threads_scaling_at_once_get_the_serial_results():
    jobs = [(random_image(depth, 200 + 10 * i, 300 - 7 * i, seed=i), dict(width=97 + i) if i % 2 else dict(percent=140))
            for i, depth in enumerate(DEPTHS * 6)]
    serial = [scanfx.scale(pixels, **request) for pixels, request in jobs]
    with ThreadPoolExecutor(max_workers=8) as pool:
        parallel = list(pool.map(lambda job: scanfx.scale(job[0], **job[1]), jobs))
    for one, other in zip(serial, parallel):
        np.testing.assert_array_equal(one, other)


def test_reduce_depth_rounds_to_the_nearest_at_its_edges():
    edges = np.array([[0, 128, 32767, 32768, 65535]], np.uint16)
    np.testing.assert_array_equal(scanfx.reduce_depth(edges, 8), [[0, 0, 127, 128, 255]])
    colour = np.repeat(edges[..., np.newaxis], 3, axis=2)
    np.testing.assert_array_equal(scanfx.reduce_depth(colour, 24)[..., 1], [[0, 0, 127, 128, 255]])
    np.testing.assert_array_equal(scanfx.reduce_depth(edges, 1), [[True, True, True, False, False]])


@pytest.mark.parametrize("depth,bits,bilevel", [(48, 24, "threshold"), (16, 8, "threshold"), (16, 1, "dither"),
                                                (8, 1, "threshold")])
def test_scale_to_an_output_depth_equals_the_tool(tmp_path, tool, depth, bits, bilevel):
    pixels = random_image(depth, 37, 53, seed=depth + bits)
    source = write_pnm(tmp_path / f"in{pnm_extension(depth)}", pixels)
    target = tmp_path / "out.pnm"
    tool("scale", source, target, "--width", 20, "--output-depth", bits, "--bilevel", bilevel)

    scaled = scanfx.scale(pixels, width=20, bilevel=bilevel, output_depth=bits)

    np.testing.assert_array_equal(scaled, read_pnm(target))


@pytest.mark.parametrize("depth,bits", [(24, 8), (8, 24), (8, 16), (1, 8)])
def test_reduce_depth_refuses_colour_to_grey_grey_to_colour_and_more_bits(depth, bits):
    with pytest.raises(ValueError, match="never"):
        scanfx.reduce_depth(random_image(depth, 3, 4), bits)
