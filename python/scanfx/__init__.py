# SPDX-License-Identifier: MIT
"""scanfx for Python: the scanner library's scaling and colour conversion on NumPy
arrays, and the scanfx tool's image files.

Images are NumPy arrays laid out as the library's depths:

    (H, W) bool      1-bit black and white, True is black
    (H, W) uint8     8-bit grey
    (H, W) uint16    16-bit grey
    (H, W, 3) uint8  24-bit RGB
    (H, W, 3) uint16 48-bit RGB

or an Image, which is such an array with what a file carries besides (resolution,
ICC profile, metadata). Every result is bit for bit what the command-line tool
(`scanfx scale`, `scanfx convert`) writes for the same pixels.

    >>> import numpy as np, scanfx
    >>> page = np.full((3508, 2480), 255, np.uint8)
    >>> scanfx.scale(page, width=1240).shape
    (1754, 1240)
    >>> scan = scanfx.read("scan.tif")                       # doctest: +SKIP
    >>> scanfx.write("half.tif", scanfx.scale(scan, percent=50))   # doctest: +SKIP

Errors: ValueError for an argument that is not accepted (saying what is), FileError
for a file, folder or profile that cannot be used, LibraryError when the library
refuses, MemoryError when memory runs out. FileError and LibraryError derive from
scanfx.Error; FileError is an OSError too.
"""

from __future__ import annotations

import os as _os
from os import PathLike as _PathLike
from typing import Any as _Any
from typing import Iterable as _Iterable
from typing import Iterator as _Iterator
from typing import Literal as _Literal
from typing import Optional as _Optional
from typing import Sequence as _Sequence
from typing import Tuple as _Tuple
from typing import Union as _Union
from typing import cast as _cast
from typing import overload as _overload

import numpy as _np
import numpy.typing as _npt

from . import _scanfx
from ._scanfx import FORMATS, Error, FileError, LibraryError, __version__

# The types of the calls' arguments and results.
Pixels = _npt.NDArray[_Union[_np.bool_, _np.uint8, _np.uint16]]
RgbPixels = _npt.NDArray[_Union[_np.uint8, _np.uint16]]
Unit = _Literal["inch", "cm", "none"]
Resolution = _Tuple[float, float, Unit]
ResolutionArgument = _Union[None, float, _Tuple[float, float], _Tuple[float, float, Unit]]
PathArgument = _Union[str, bytes, "_PathLike[str]", "_PathLike[bytes]"]
Number = _Union[int, float, str]
Pair = _Union[str, _Tuple[Number, Number]]
Depth = _Literal[1, 8, 16, 24, 48]
Bilevel = _Literal["threshold", "grey", "gray", "dither"]
MaxMemory = _Optional[_Union[int, str]]

__all__ = [
    "FORMATS",
    "ColourTransform",
    "Error",
    "FileError",
    "Image",
    "LibraryError",
    "Pages",
    "__version__",
    "clean",
    "colour_directory",
    "deskew",
    "despeckle",
    "detect_skew",
    "find_page",
    "is_blank",
    "pages",
    "read",
    "reduce_depth",
    "rotate",
    "scale",
    "write",
]


class Image:
    """An image with what a file carries besides its pixels.

    pixels      the NumPy array (see the module's documentation for the layouts)
    resolution  (x, y, unit) with unit "inch", "cm" or "none" (only the pixels'
                aspect is known), or None
    icc_profile the embedded ICC profile's bytes, or None
    metadata    dict: text fields by name ("Make", "Software", "DateTime",
                "ImageDescription", "Artist", "Copyright", and PNG keywords), and
                "Orientation" (1 to 8), "XMP" and "EXIF" (bytes) when present
    pages       the number of pages in the file it was read from (1 otherwise)
    maxval      the largest sample value: the depth's full range (1, 255, 65535)
                unless a PNM file said another
    format      the file's format as read: "pnm", "tiff", "png", "jpeg", or None
    compression how the file stored the pixels ("none", "LZW", ...), or None
    notes       what the reader had to say, one line each

    >>> import numpy as np
    >>> image = Image(np.zeros((2, 3), np.uint16), resolution=(300, 300, "inch"))
    >>> image.width, image.height, image.depth
    (3, 2, 16)
    """

    pixels: Pixels
    resolution: _Optional[Resolution]
    icc_profile: _Optional[bytes]
    metadata: dict[str, _Any]
    pages: int
    maxval: _Optional[int]
    format: _Optional[str]
    compression: _Optional[str]
    notes: list[str]
    bilevel_storage: str

    __slots__ = (
        "pixels",
        "resolution",
        "icc_profile",
        "metadata",
        "pages",
        "maxval",
        "format",
        "compression",
        "notes",
        "bilevel_storage",
    )

    def __init__(
        self,
        pixels: Pixels,
        *,
        resolution: ResolutionArgument = None,
        icc_profile: _Optional[bytes] = None,
        metadata: _Optional[dict[str, _Any]] = None,
        pages: int = 1,
        maxval: _Optional[int] = None,
        format: _Optional[str] = None,
        compression: _Optional[str] = None,
        notes: _Iterable[str] = (),
        bilevel_storage: str = "unknown",
    ) -> None:
        self.pixels = pixels
        self.resolution = _resolution(resolution)
        self.icc_profile = None if icc_profile is None else bytes(icc_profile)
        self.metadata = dict(metadata or {})
        self.pages = pages
        self.maxval = maxval
        self.format = format
        self.compression = compression
        self.notes = list(notes)
        # How a bilevel TIFF stored its bits, so that a TIFF written from it keeps them.
        self.bilevel_storage = bilevel_storage

    @property
    def width(self) -> int:
        return int(self.pixels.shape[1])

    @property
    def height(self) -> int:
        return int(self.pixels.shape[0])

    @property
    def depth(self) -> int:
        """Bits per pixel: 1, 8, 16, 24 or 48."""
        pixels = self.pixels
        bits = 1 if pixels.dtype == bool else 8 * pixels.dtype.itemsize
        return bits * 3 if pixels.ndim == 3 else bits

    def replace(self, **changes: _Any) -> "Image":
        """A copy with some attributes changed: image.replace(pixels=new)."""
        fields = {name: getattr(self, name) for name in self.__slots__ if name != "pixels"}
        pixels = changes.pop("pixels", self.pixels)
        fields.update(changes)
        return Image(pixels, **fields)

    def __repr__(self) -> str:
        return (
            f"<scanfx.Image {self.width} x {self.height}, {self.depth}-bit"
            + (f", {self.resolution[0]:g} x {self.resolution[1]:g} per {self.resolution[2]}" if self.resolution else "")
            + (f", profile of {len(self.icc_profile)} bytes" if self.icc_profile else "")
            + (f", {self.pages} pages" if self.pages != 1 else "")
            + ">"
        )


def _resolution(value: ResolutionArgument) -> _Optional[Resolution]:
    if value is None:
        return None
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return (float(value), float(value), "inch")
    given = tuple(value)
    if len(given) == 2:
        return (float(given[0]), float(given[1]), "inch")
    if len(given) == 3:
        # The unit is checked where the resolution is used.
        return (float(given[0]), float(given[1]), _cast(Unit, given[2]))
    raise ValueError("resolution must be None, a number of dots per inch, (x, y) or (x, y, unit)")


def _path(path: PathArgument) -> bytes:
    # Bytes reach the C++ side unchanged, so that any file name works.
    return _os.fsencode(path)


@_overload
def scale(
    image: "Image",
    width: _Optional[int] = None,
    height: _Optional[int] = None,
    *,
    percent: _Optional[Number] = None,
    fit: _Union[None, str, _Tuple[int, int]] = None,
    enlarge: bool = False,
    dpi: _Union[None, Number, Pair] = None,
    source_dpi: _Union[None, Number, Pair] = None,
    bilevel: Bilevel = "threshold",
    output_depth: _Optional[Depth] = None,
) -> "Image": ...
@_overload
def scale(
    image: Pixels,
    width: _Optional[int] = None,
    height: _Optional[int] = None,
    *,
    percent: _Optional[Number] = None,
    fit: _Union[None, str, _Tuple[int, int]] = None,
    enlarge: bool = False,
    dpi: _Union[None, Number, Pair] = None,
    source_dpi: _Union[None, Number, Pair] = None,
    bilevel: Bilevel = "threshold",
    output_depth: _Optional[Depth] = None,
) -> Pixels: ...
def scale(
    image: _Union["Image", Pixels],
    width: _Optional[int] = None,
    height: _Optional[int] = None,
    *,
    percent: _Optional[Number] = None,
    fit: _Union[None, str, _Tuple[int, int]] = None,
    enlarge: bool = False,
    dpi: _Union[None, Number, Pair] = None,
    source_dpi: _Union[None, Number, Pair] = None,
    bilevel: Bilevel = "threshold",
    output_depth: _Optional[Depth] = None,
) -> _Union["Image", Pixels]:
    """The image resized by the library, as `scanfx scale` resizes it.

    image is an array (the result is a new array) or an Image (the result is an
    Image with the resolution the tool writes: scaled with the size, or exactly
    dpi; profile and metadata kept). Give the new size as one of:

    width and/or height  pixels; one alone keeps the aspect ratio, the other side
                         rounded to the nearest pixel (halves up), at least 1
    percent              both sides, up to three decimals (37.5)
    fit                  "WxH" or (W, H): the largest size inside the box that keeps
                         the aspect ratio; shrinks only, unless enlarge=True
    dpi                  N or (X, Y) dots per inch from the image's resolution, or
                         source_dpi's (needed for an array or an image without one)

    bilevel says how a 1-bit image is scaled: "threshold" (by the library at 1 bit,
    each new pixel black when more than half of the area under it is), "grey" (the
    result is 8-bit grey) or "dither" (grey diffused back to 1 bit).

    output_depth, in bits per pixel, reduces the scaled image as reduce_depth does
    (with bilevel "dither", grey to 1 bit is diffused).

    Shrinking averages the area under each new pixel, enlarging interpolates; results
    are truncated. The GIL is released while the library works, and every call has
    its own library object, so threads may scale at once.

    >>> import numpy as np
    >>> grey = np.array([[0, 100], [200, 255]], np.uint8)
    >>> scale(grey, percent=50)
    array([[138]], dtype=uint8)
    >>> scale(grey, width=4)[0]
    array([  0,  33,  66, 100], dtype=uint8)
    >>> scale(np.ones((10, 20), bool), fit="5x5").shape
    (3, 5)
    """
    # bilevel "dither" asked for a grey image is how output_depth=1 reduces it.
    scaling = "threshold" if output_depth is not None and bilevel == "dither" and _pixels(image).dtype != bool \
        else bilevel
    if isinstance(image, Image):
        pixels, maxval, resolution = _scanfx.scale(
            image.pixels, image.maxval or 0, image.resolution, width, height, percent, fit, enlarge, dpi,
            source_dpi, scaling)
        scaled = image.replace(pixels=pixels, maxval=maxval, resolution=resolution)
        if output_depth is not None:
            scaled = reduce_depth(scaled, output_depth, bilevel=bilevel)
        if scaled.pixels.dtype != image.pixels.dtype:
            scaled = scaled.replace(bilevel_storage="unknown")
        return scaled
    pixels, _, _ = _scanfx.scale(image, 0, None, width, height, percent, fit, enlarge, dpi, source_dpi, scaling)
    if output_depth is not None:
        pixels = reduce_depth(pixels, output_depth, bilevel=bilevel)
    return pixels


@_overload
def reduce_depth(image: Image, bits: Depth, *, bilevel: Bilevel = "threshold") -> Image: ...
@_overload
def reduce_depth(image: Pixels, bits: Depth, *, bilevel: Bilevel = "threshold") -> Pixels: ...
def reduce_depth(
    image: _Union[Image, Pixels], bits: Depth, *, bilevel: Bilevel = "threshold"
) -> _Union[Image, Pixels]:
    """The image written at fewer bits per pixel, as `scanfx scale --output-depth` does.

    bits counts as the library does: 1, 8 or 16 for grey, 24 or 48 for RGB. 16-bit
    samples become 8 as (v * 255 + 32767) // 65535 (for a maxval m other than 65535,
    (v * 255 + m // 2) // m), and grey becomes 1 bit black below 128 of those 8 bits,
    or with bilevel="dither" by error diffusion. Colour never becomes grey nor grey
    colour, and no image gains bits (ValueError). image is an array or an Image.

    >>> import numpy as np
    >>> reduce_depth(np.array([[0, 128, 32767, 32768, 65535]], np.uint16), 8)
    array([[  0,   0, 127, 128, 255]], dtype=uint8)
    """
    if isinstance(image, Image):
        pixels, maxval = _scanfx.reduce_depth(image.pixels, image.maxval or 0, bits, bilevel)
        return image.replace(pixels=pixels, maxval=maxval)
    pixels, _ = _scanfx.reduce_depth(image, 0, bits, bilevel)
    return pixels


# Page clean-up, as `scanfx scale --auto-orient --rotate --crop-border --deskew
# --despeckle --skip-blank` does it.


def _pixels(image: _Union[Image, Pixels]) -> Pixels:
    return image.pixels if isinstance(image, Image) else image


def _blank_millionths(skip_blank: _Union[None, bool, Number]) -> _Optional[int]:
    # skip_blank: True for the tool's default, or a percentage of the central area.
    if skip_blank is None or skip_blank is False:
        return None
    if skip_blank is True:
        return _scanfx.BLANK_DEFAULT_MILLIONTHS
    return _millionths(skip_blank, "skip_blank must be True or a percentage from 0 to 100")


def _millionths(percent: Number, wanted: str) -> int:
    share = float(percent)
    if not 0 <= share <= 100:
        raise ValueError(wanted)
    return round(share * 10000)


@_overload
def clean(
    image: Image,
    *,
    rotate: _Optional[_Literal[90, 180, 270]] = None,
    auto_orient: bool = False,
    crop_border: bool = False,
    deskew: bool = False,
    despeckle: _Optional[int] = None,
    skip_blank: _Literal[None, False] = None,
) -> Image: ...
@_overload
def clean(
    image: Image,
    *,
    rotate: _Optional[_Literal[90, 180, 270]] = None,
    auto_orient: bool = False,
    crop_border: bool = False,
    deskew: bool = False,
    despeckle: _Optional[int] = None,
    skip_blank: _Union[None, bool, Number] = None,
) -> _Optional[Image]: ...
@_overload
def clean(
    image: Pixels,
    *,
    rotate: _Optional[_Literal[90, 180, 270]] = None,
    auto_orient: bool = False,
    crop_border: bool = False,
    deskew: bool = False,
    despeckle: _Optional[int] = None,
    skip_blank: _Literal[None, False] = None,
) -> Pixels: ...
@_overload
def clean(
    image: Pixels,
    *,
    rotate: _Optional[_Literal[90, 180, 270]] = None,
    auto_orient: bool = False,
    crop_border: bool = False,
    deskew: bool = False,
    despeckle: _Optional[int] = None,
    skip_blank: _Union[None, bool, Number] = None,
) -> _Optional[Pixels]: ...
def clean(
    image: _Union[Image, Pixels],
    *,
    rotate: _Optional[_Literal[90, 180, 270]] = None,
    auto_orient: bool = False,
    crop_border: bool = False,
    deskew: bool = False,
    despeckle: _Optional[int] = None,
    skip_blank: _Union[None, bool, Number] = None,
) -> _Union[None, Image, Pixels]:
    """The page cleaned up as `scanfx scale` does it, in its order: the orientation
    (auto_orient applies an Image's metadata["Orientation"] and sets it to 1; rotate
    90, 180 or 270 turns clockwise), crop_border (the sheet against a dark or light
    lid), deskew (the text lines straightened), despeckle (black specks of at most
    that many pixels removed), then skip_blank (True, or a percentage of dark pixels
    below which the page is blank): None for a blank page. An array gives an array,
    an Image an Image (resolution swapped by a quarter turn, notes added).

    >>> import numpy as np
    >>> clean(np.array([[1, 2, 3], [4, 5, 6]], np.uint8), rotate=90)
    array([[4, 1],
           [5, 2],
           [6, 3]], dtype=uint8)
    >>> clean(np.full((50, 50), 240, np.uint8), skip_blank=True) is None
    True
    """
    if isinstance(image, Image):
        maxval, resolution = image.maxval or 0, image.resolution
        orientation = int(image.metadata.get("Orientation", 0))
    else:
        maxval, resolution, orientation = 0, None, 0
    result = _scanfx.clean(
        _pixels(image), maxval, resolution, orientation, int(rotate or 0), bool(auto_orient), bool(crop_border),
        bool(deskew), int(despeckle or 0), _blank_millionths(skip_blank))
    if result is None:
        return None
    pixels, turned, oriented, notes = result
    if not isinstance(image, Image):
        return pixels
    metadata = dict(image.metadata)
    if oriented:
        metadata["Orientation"] = oriented
    return image.replace(pixels=pixels, resolution=turned, metadata=metadata, notes=image.notes + notes)


def detect_skew(image: _Union[Image, Pixels]) -> _Optional[float]:
    """The skew of the page's text lines in degrees (to a hundredth, within 10),
    positive when they rise to the right; None when the page has no lines to tell.

    >>> import numpy as np
    >>> detect_skew(np.full((100, 100), 255, np.uint8)) is None
    True
    """
    hundredths = _scanfx.detect_skew(_pixels(image))
    return None if hundredths is None else hundredths / 100


@_overload
def deskew(image: Image) -> Image: ...
@_overload
def deskew(image: Pixels) -> Pixels: ...
def deskew(image: _Union[Image, Pixels]) -> _Union[Image, Pixels]:
    """The page turned so that its text lines are level (the corners filled with its
    background); as it is when no skew is found."""
    return clean(image, deskew=True)


@_overload
def rotate(image: Image, degrees: float) -> Image: ...
@_overload
def rotate(image: Pixels, degrees: float) -> Pixels: ...
def rotate(image: _Union[Image, Pixels], degrees: float) -> _Union[Image, Pixels]:
    """The page turned clockwise by degrees: exactly for 90, 180 and 270, by bilinear
    interpolation about the centre for up to 45 either way (a 1-bit page through grey
    and a threshold), the uncovered corners filled with the page's background.

    >>> import numpy as np
    >>> rotate(np.array([[1, 2], [3, 4]], np.uint8), 180)
    array([[4, 3],
           [2, 1]], dtype=uint8)
    """
    turns: dict[float, _Literal[90, 180, 270]] = {90: 90, 180: 180, 270: 270, -90: 270, -180: 180, -270: 90}
    if degrees in turns:
        return clean(image, rotate=turns[degrees])
    if degrees == 0:
        return image
    hundredths = round(-float(degrees) * 100)
    if isinstance(image, Image):
        return image.replace(pixels=_scanfx.turn(image.pixels, image.maxval or 0, hundredths))
    return _scanfx.turn(image, 0, hundredths)


def find_page(image: _Union[Image, Pixels]) -> _Optional[_Tuple[int, int, int, int]]:
    """(x, y, width, height) of the sheet against the scanner's lid or feeder
    background, or None when nothing stands out from it."""
    return _scanfx.find_page(_pixels(image))


@_overload
def despeckle(image: Image, max_pixels: int) -> Image: ...
@_overload
def despeckle(image: Pixels, max_pixels: int) -> Pixels: ...
def despeckle(image: _Union[Image, Pixels], max_pixels: int) -> _Union[Image, Pixels]:
    """The page without its black specks of up to max_pixels 8-connected pixels (on
    grey and colour pages, pixels darker than half the background, which take the
    background's colour)."""
    if int(max_pixels) < 1:
        raise ValueError("max_pixels must be 1 or more")
    return clean(image, despeckle=int(max_pixels))


def is_blank(image: _Union[Image, Pixels], percent: _Optional[Number] = None) -> bool:
    """Whether the page is blank: less than percent (default 0.003) of its central
    area dark, noise, dust and faint show-through not counted.

    >>> import numpy as np
    >>> page = np.full((200, 200), 240, np.uint8)
    >>> is_blank(page)
    True
    >>> page[90:93, 60:140] = 20
    >>> is_blank(page)
    False
    """
    millionths = _scanfx.BLANK_DEFAULT_MILLIONTHS if percent is None else _millionths(
        percent, "percent must be a percentage from 0 to 100")
    return _scanfx.blank_share(_pixels(image)) < millionths


class ColourTransform:
    """A colour transform of the library from a source profile to the destination it
    resolves: the scanner device's first associated input profile, or "sRGB Color
    Space Profile.icm" of the colour directory. Built as `scanfx convert --profile
    SOURCE` builds its own, and so converting bit for bit as it does (relative
    colorimetric intent).

    source           a profile of the colour directory by its file name, or any ICC
                     file by a path holding a '/' ("./scanner.icc")
    colour_dir       the colour directory instead of the library's default
    device           the scanner device, whose associated profile is the destination
    device_profiles  files of the colour directory associated with the device while
                     the transform is built, in order of preference

    A name of the colour directory (source without a '/', device_profiles) holds no
    '\\' or ':', which the library would take as a path: such a name raises
    ValueError. Source and destination must be RGB profiles of the input, display,
    output or colour-space class. One transform converts for one caller at a time;
    threads that convert at once are best given a transform each.

    >>> import numpy as np
    >>> to_srgb = ColourTransform("sRGB Color Space Profile.icm")
    >>> to_srgb.apply(np.zeros((1, 2, 3), np.uint8))
    array([[[0, 0, 0],
            [0, 0, 0]]], dtype=uint8)
    """

    def __init__(
        self,
        source: _Union[str, "_PathLike[str]"],
        *,
        colour_dir: _Union[None, str, "_PathLike[str]"] = None,
        device: _Optional[str] = None,
        device_profiles: _Union[str, _Sequence[str]] = (),
    ) -> None:
        if isinstance(device_profiles, str):
            device_profiles = [device_profiles]
        source = _os.fspath(source)
        if colour_dir is not None:
            colour_dir = _os.fspath(colour_dir)
        if not isinstance(source, str):
            raise ValueError("source must be a profile's name or path as a string")
        self._transform = _scanfx.ColourTransform(source, colour_dir, device, list(device_profiles))

    @property
    def source(self) -> str:
        """The source profile as given."""
        return self._transform.source

    @property
    def destination(self) -> str:
        """The path of the destination profile the library resolved."""
        return self._transform.destination

    @property
    def destination_profile(self) -> bytes:
        """The destination profile's bytes, which a converted Image carries."""
        return self._transform.destination_profile

    @_overload
    def apply(self, image: Image) -> Image: ...
    @_overload
    def apply(self, image: RgbPixels) -> RgbPixels: ...
    def apply(self, image: _Union[Image, RgbPixels]) -> _Union[Image, RgbPixels]:
        """The image's colours converted: an (H, W, 3) uint8 or uint16 array gives a
        new array; an Image gives an Image carrying the destination profile.

        >>> import numpy as np
        >>> ColourTransform("sRGB Color Space Profile.icm").apply(np.zeros((2, 2), np.uint8))
        Traceback (most recent call last):
        ...
        ValueError: ColourTransform.apply takes a NumPy array of shape (H, W, 3) of uint8 or uint16 (24- or 48-bit RGB); got a uint8 array of shape (2, 2)
        """
        if isinstance(image, Image):
            pixels = self._transform.apply(image.pixels, image.maxval or 0)
            return image.replace(pixels=pixels, icc_profile=self.destination_profile)
        return self._transform.apply(image, 0)

    def __repr__(self) -> str:
        return f"<scanfx.ColourTransform {self.source!r} -> {self.destination!r}>"


def read(path: PathArgument, page: _Optional[int] = None, *, max_memory: MaxMemory = None) -> Image:
    """The image in a file, as an Image: PNM, TIFF or PNG (and what else the tool
    reads), found by its content.

    page        the page of a multi-page file, 0 the first; None: the first, with a
                note in .notes when there are more
    max_memory  refuse an image that needs more memory than this (bytes, or a text
                as "512M"); None: half the physical memory, as the tool

    Raises FileError naming the file for any problem: missing, damaged, a layout
    scanfx does not take (alpha, palette, floating point), a page not there.

    >>> image = read("scan.tif")               # doctest: +SKIP
    >>> image.pixels.shape, image.resolution   # doctest: +SKIP
    ((3508, 2480, 3), (300.0, 300.0, 'inch'))
    """
    return _image(_scanfx.read(_path(path), page, max_memory))


def _image(fields: dict[str, _Any]) -> Image:
    """An Image of the fields the extension reads."""
    return Image(
        fields["pixels"],
        resolution=fields["resolution"],
        icc_profile=fields["icc_profile"],
        metadata=fields["metadata"],
        pages=fields["pages"],
        maxval=fields["maxval"],
        format=fields["format"],
        compression=fields["compression"],
        notes=fields["notes"],
        bilevel_storage=fields["bilevel_storage"],
    )


def pages(path: PathArgument, *, max_memory: MaxMemory = None) -> "Pages":
    """The pages of a file, each an Image, in order from page 0: every page of a
    multi-page TIFF, the one of any other file. The file stays open from the call
    to the last page, so that a document is read in one pass (each page found from
    the one before), not from its start as read(path, page=n) reads each; the file
    is closed after the last page, by close(), or on leaving a with block.

    max_memory is read's, for each page in turn. The errors are read's: FileError
    naming the file when it cannot be opened (raised by this call) or when a page is
    damaged or not there (raised by that page, counted from 0), which ends the pages.

    >>> with pages("document.tif") as document:             # doctest: +SKIP
    ...     for page in document:
    ...         print(page.width, page.height, page.pages)
    2480 3508 2
    2480 3508 2
    """
    return Pages(_scanfx.PageReader(_path(path), max_memory))


class Pages:
    """The iterator of a file's pages that pages() opens, and a context manager that
    closes the file. One thread reads a page at a time; the others wait."""

    __slots__ = ("_reader",)

    def __init__(self, reader: _scanfx.PageReader) -> None:
        self._reader = reader

    def __iter__(self) -> "Pages":
        return self

    def __next__(self) -> Image:
        fields = self._reader.next()
        if fields is None:
            raise StopIteration
        return _image(fields)

    def close(self) -> None:
        """Closes the file; no page comes after."""
        self._reader.close()

    def __enter__(self) -> "Pages":
        return self

    def __exit__(self, *failure: object) -> None:
        self.close()


def _page_fields(
    page: _Union[Image, Pixels], resolution: ResolutionArgument, icc_profile: _Optional[bytes]
) -> _scanfx._PageFields:
    if isinstance(page, Image):
        return (
            page.pixels,
            page.maxval or 0,
            page.resolution if resolution is None else _resolution(resolution),
            page.icc_profile if icc_profile is None else icc_profile,
            page.metadata,
            page.bilevel_storage,
        )
    return (page, 0, _resolution(resolution), icc_profile, None, "unknown")


def write(
    path: PathArgument,
    image: _Union[Image, Pixels, _Iterable[_Union[Image, Pixels]]],
    *,
    resolution: ResolutionArgument = None,
    icc_profile: _Optional[bytes] = None,
    format: _Optional[str] = None,
    compression: _Optional[_Literal["none", "lzw", "deflate", "g3", "g4", "jpeg"]] = None,
    quality: _Optional[int] = None,
    ocr: _Optional[str] = None,
    rotate_pages: bool = False,
    pdfa: bool = False,
    ocr_text: _Optional[PathArgument] = None,
) -> list[str]:
    """Writes an image (an array or an Image) to a file, which appears only once it
    is complete: written to a temporary file beside it, synced, then put in place, so
    a failure leaves no partial file and the old one, if any, untouched.

    image may also be a list (or any iterable, a generator included) of pages, for
    the formats that hold several (TIFF, PDF); pages are taken one at a time.

    resolution   (x, y, unit), (x, y) or a number in dots per inch; for an Image, in
                 place of its own
    icc_profile  the profile's bytes to embed; for an Image, in place of its own
    format       {format_words}; None: from the name's extension
                 ({extensions}; another is refused)
    compression  "none", "lzw", "deflate" (TIFF: lzw by default; PNG: always
                 deflated, "none" at level 0), "g3"/"g4" for 1-bit TIFF
    quality      JPEG quality, 1 to 100
    ocr          recognise each page's text with tesseract in these languages
                 ("eng", "eng+deu"), as `scanfx scale --ocr`: a PDF gets an
                 invisible text layer; FileError naming the Debian package when a
                 language's data is missing, before any page is taken
    rotate_pages with ocr: turn pages scanned sideways or upside down upright
    pdfa         write the PDF as PDF/A-2b
    ocr_text     with ocr: also write the recognised text to this file (UTF-8,
                 pages separated by form feeds)

    Returns the notes of what the format could not keep (a PNM keeps no resolution
    or profile), one line each.

    >>> import numpy as np
    >>> write("grey.png", np.zeros((4, 4), np.uint8), resolution=300)   # doctest: +SKIP
    []
    """
    pages: _Iterable[_scanfx._PageFields]
    if isinstance(image, Image) or not isinstance(image, (list, tuple)) and hasattr(image, "dtype"):
        # Anything with a dtype, a NumPy array or another array-like, is one page.
        pages = [_page_fields(_cast(_Union[Image, Pixels], image), resolution, icc_profile)]
    elif isinstance(image, _Iterable):
        pages = (_page_fields(page, resolution, icc_profile) for page in image)
    else:
        raise ValueError(f"image must be a NumPy array, an Image or an iterable of them, not {type(image).__name__}")
    return _scanfx.write(_path(path), pages, format, compression, quality, ocr=ocr, rotate_pages=rotate_pages,
                         pdfa=pdfa, ocr_text=None if ocr_text is None else _path(ocr_text))



def _format_words() -> str:
    words = [f'"{row["word"]}"' for row in FORMATS]
    return ", ".join(words[:-1]) + " or " + words[-1]


# Docstrings are None under python3 -OO.
if write.__doc__ is not None:
    write.__doc__ = write.__doc__.replace("{format_words}", _format_words()).replace(
        "{extensions}", ", ".join(" ".join(row["extensions"]) for row in FORMATS))


def colour_directory() -> str:
    """The colour directory the library uses by default: the build tree's color/icc,
    or <prefix>/share/color/icc of an installed build."""
    return _scanfx.colour_directory()
