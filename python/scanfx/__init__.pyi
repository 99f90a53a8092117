# SPDX-License-Identifier: MIT
from os import PathLike
from typing import Iterable, Literal, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str
FORMATS: Tuple[dict, ...]

Pixels = npt.NDArray[Union[np.bool_, np.uint8, np.uint16]]
RgbPixels = npt.NDArray[Union[np.uint8, np.uint16]]
Unit = Literal["inch", "cm", "none"]
Resolution = Tuple[float, float, Unit]
ResolutionArgument = Union[None, float, Tuple[float, float], Tuple[float, float, Unit]]
PathArgument = Union[str, bytes, PathLike]
Number = Union[int, float, str]
Pair = Union[str, Tuple[Number, Number]]

class Error(Exception): ...
class FileError(Error, OSError): ...
class LibraryError(Error): ...

class Image:
    pixels: Pixels
    resolution: Optional[Resolution]
    icc_profile: Optional[bytes]
    metadata: dict
    pages: int
    maxval: Optional[int]
    format: Optional[str]
    compression: Optional[str]
    notes: list[str]
    bilevel_storage: str
    def __init__(
        self,
        pixels: Pixels,
        *,
        resolution: ResolutionArgument = ...,
        icc_profile: Optional[bytes] = ...,
        metadata: Optional[dict] = ...,
        pages: int = ...,
        maxval: Optional[int] = ...,
        format: Optional[str] = ...,
        compression: Optional[str] = ...,
        notes: Iterable[str] = ...,
        bilevel_storage: str = ...,
    ) -> None: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def depth(self) -> Literal[1, 8, 16, 24, 48]: ...
    def replace(self, **changes: object) -> "Image": ...

ImageOrPixels = Union[Image, Pixels]

@overload
def clean(
    image: Image,
    *,
    rotate: Optional[Literal[90, 180, 270]] = ...,
    auto_orient: bool = ...,
    crop_border: bool = ...,
    deskew: bool = ...,
    despeckle: Optional[int] = ...,
    skip_blank: Union[None, bool, Number] = ...,
) -> Optional[Image]: ...
@overload
def clean(
    image: Pixels,
    *,
    rotate: Optional[Literal[90, 180, 270]] = ...,
    auto_orient: bool = ...,
    crop_border: bool = ...,
    deskew: bool = ...,
    despeckle: Optional[int] = ...,
    skip_blank: Union[None, bool, Number] = ...,
) -> Optional[Pixels]: ...
def detect_skew(image: ImageOrPixels) -> Optional[float]: ...
@overload
def deskew(image: Image) -> Image: ...
@overload
def deskew(image: Pixels) -> Pixels: ...
@overload
def rotate(image: Image, degrees: float) -> Image: ...
@overload
def rotate(image: Pixels, degrees: float) -> Pixels: ...
def find_page(image: ImageOrPixels) -> Optional[Tuple[int, int, int, int]]: ...
@overload
def despeckle(image: Image, max_pixels: int) -> Image: ...
@overload
def despeckle(image: Pixels, max_pixels: int) -> Pixels: ...
def is_blank(image: ImageOrPixels, percent: Optional[Number] = ...) -> bool: ...

@overload
def scale(
    image: Image,
    width: Optional[int] = ...,
    height: Optional[int] = ...,
    *,
    percent: Optional[Number] = ...,
    fit: Optional[Union[str, Tuple[int, int]]] = ...,
    enlarge: bool = ...,
    dpi: Optional[Union[Number, Pair]] = ...,
    source_dpi: Optional[Union[Number, Pair]] = ...,
    bilevel: Literal["threshold", "grey", "gray", "dither"] = ...,
    output_depth: Optional[Literal[1, 8, 16, 24, 48]] = ...,
) -> Image: ...
@overload
def scale(
    image: Pixels,
    width: Optional[int] = ...,
    height: Optional[int] = ...,
    *,
    percent: Optional[Number] = ...,
    fit: Optional[Union[str, Tuple[int, int]]] = ...,
    enlarge: bool = ...,
    dpi: Optional[Union[Number, Pair]] = ...,
    source_dpi: Optional[Union[Number, Pair]] = ...,
    bilevel: Literal["threshold", "grey", "gray", "dither"] = ...,
    output_depth: Optional[Literal[1, 8, 16, 24, 48]] = ...,
) -> Pixels: ...
@overload
def reduce_depth(
    image: Image, bits: Literal[1, 8, 16, 24, 48], *, bilevel: Literal["threshold", "dither"] = ...
) -> Image: ...
@overload
def reduce_depth(
    image: Pixels, bits: Literal[1, 8, 16, 24, 48], *, bilevel: Literal["threshold", "dither"] = ...
) -> Pixels: ...

class ColourTransform:
    def __init__(
        self,
        source: Union[str, PathLike],
        *,
        colour_dir: Optional[Union[str, PathLike]] = ...,
        device: Optional[str] = ...,
        device_profiles: Sequence[str] = ...,
    ) -> None: ...
    @property
    def source(self) -> str: ...
    @property
    def destination(self) -> str: ...
    @property
    def destination_profile(self) -> bytes: ...
    @overload
    def apply(self, image: Image) -> Image: ...
    @overload
    def apply(self, image: RgbPixels) -> RgbPixels: ...

def read(path: PathArgument, page: Optional[int] = ..., *, max_memory: Optional[Union[int, str]] = ...) -> Image: ...

def pages(path: PathArgument, *, max_memory: Optional[Union[int, str]] = ...) -> "Pages": ...

class Pages:
    def __iter__(self) -> "Pages": ...
    def __next__(self) -> Image: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Pages": ...
    def __exit__(self, *failure: object) -> None: ...

def write(
    path: PathArgument,
    image: Union[Image, Pixels, Iterable[Union[Image, Pixels]]],
    *,
    resolution: ResolutionArgument = ...,
    icc_profile: Optional[bytes] = ...,
    format: Optional[Literal["pnm", "tiff", "tif", "png", "jpeg", "jpg", "pdf"]] = ...,
    compression: Optional[Literal["none", "lzw", "deflate", "g3", "g4", "jpeg"]] = ...,
    quality: Optional[int] = ...,
    ocr: Optional[str] = ...,
    rotate_pages: bool = ...,
    pdfa: bool = ...,
    ocr_text: Optional[PathArgument] = ...,
) -> list[str]: ...
def colour_directory() -> str: ...
