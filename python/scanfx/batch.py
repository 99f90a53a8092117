"""Batches of image files on a Dask cluster: every image under a folder scaled or
colour-converted into another folder that mirrors its tree.

One task per file: read, scale or convert each page, write. Outputs are written as
scanfx.write writes them (a temporary beside the target, put in place when
complete), so a file that fails leaves nothing behind; it is reported and the others
go on. By default the work runs on a LocalCluster of worker processes on this
machine; a scheduler address runs it on a cluster whose workers can read the input
folder and write the output folder under the same paths.

    >>> from scanfx.batch import run_batch
    >>> summary = run_batch("scans", "previews", width=800, workers=4)   # doctest: +SKIP
    >>> summary.files, summary.failures                                  # doctest: +SKIP
    (120, [])
"""

import os
import sys
import time
from contextlib import redirect_stdout
from dataclasses import dataclass, field

import numpy as np

import scanfx
from scanfx import _scanfx

#: The file names a batch takes, by extension (letter case aside).
IMAGE_EXTENSIONS = (".pbm", ".pgm", ".ppm", ".pnm", ".tif", ".tiff", ".png", ".jpg", ".jpeg")


@dataclass
class FileResult:
    """What became of one input: its output and size, or why it failed."""

    input: str
    output: str = None
    pages: int = 0
    pixels: int = 0
    error: str = None


@dataclass
class BatchSummary:
    """A batch's outcome: the files done, their pages and input megapixels, the
    failures as (input, message) pairs, and the time it took."""

    files: int = 0
    pages: int = 0
    megapixels: float = 0.0
    failures: list = field(default_factory=list)
    seconds: float = 0.0
    results: list = field(default_factory=list)

    def __str__(self):
        text = (f"{self.files} files ({self.pages} pages, {self.megapixels:.2f} megapixels) "
                f"in {self.seconds:.1f} s")
        if self.failures:
            text += f"; {len(self.failures)} failed"
        return text


@dataclass(frozen=True)
class Operation:
    """What a batch does to every page: a scale (the arguments of scanfx.scale) or a
    colour conversion (those of scanfx.ColourTransform), and how outputs are written."""

    scale: tuple = None
    convert: tuple = None
    format: str = None
    compression: str = None
    overwrite: bool = False
    ocr: str = None
    rotate_pages: bool = False
    pdfa: bool = False

    def check(self):
        """Raises what every file would fail with, before any is sent: ValueError for
        arguments that do not go together, FileError for a profile not found."""
        if (self.scale is None) == (self.convert is None):
            raise ValueError("a batch scales (width, height, percent, fit or dpi) or converts (convert), one of them")
        if self.scale is not None:
            kwargs = dict(self.scale)
            # A 1-bit page with a resolution takes every size request and bilevel mode.
            probe = scanfx.Image(np.zeros((8, 8), bool), resolution=(300, 300, "inch"))
            scanfx.scale(probe, **kwargs)
        else:
            _transform(self.convert)
        if self.format is not None:
            _scanfx.batch_output_path(".", "probe", self.format, 8)
        if self.pdfa and self.format != "pdf":
            raise ValueError("pdfa is for PDF outputs (format 'pdf')")
        if self.rotate_pages and self.ocr is None:
            raise ValueError("rotate_pages is for ocr (a language, such as 'eng')")
        if self.ocr is not None:
            # Missing language data fails every file: it is found here, before any is sent.
            _scanfx.check_ocr(self.ocr, self.rotate_pages)

    def apply(self, image):
        if self.scale is not None:
            kwargs = dict(self.scale)
            if image.depth != 1:
                kwargs.pop("bilevel", None)
            return scanfx.scale(image, **kwargs)
        return _transform(self.convert).apply(image)


# A worker's colour transforms, built once per process for each set of arguments.
_transforms = {}


def _transform(arguments):
    transform = _transforms.get(arguments)
    if transform is None:
        source, colour_dir, device, device_profiles = arguments
        transform = scanfx.ColourTransform(source, colour_dir=colour_dir, device=device,
                                           device_profiles=list(device_profiles))
        _transforms[arguments] = transform
    return transform


def find_inputs(input_dir, output_dir=None):
    """The image files under input_dir, as paths relative to it in sorted order:
    names with an image extension, hidden files and folders left out, and the
    output folder too when it lies inside."""
    input_dir = os.path.abspath(input_dir)
    skip = os.path.abspath(output_dir) if output_dir is not None else None
    found = []
    for folder, folders, files in os.walk(input_dir):
        folders[:] = sorted(name for name in folders
                            if not name.startswith(".") and os.path.join(folder, name) != skip)
        for name in sorted(files):
            if not name.startswith(".") and name.lower().endswith(IMAGE_EXTENSIONS):
                found.append(os.path.relpath(os.path.join(folder, name), input_dir))
    return found


def process_file(input_dir, output_dir, relative, operation):
    """One task: input_dir/relative read page by page, each page through operation,
    written under output_dir at the same relative place (the extension changed with
    the format or the depth, as `scanfx scale --output-dir` names it). Returns a
    FileResult; a failure of the file is its error, never an exception."""
    source = os.path.join(input_dir, relative)
    result = FileResult(input=relative)
    try:
        first = scanfx.read(source)
        result.pixels = first.width * first.height
        page = operation.apply(first)
        folder = os.path.join(output_dir, os.path.dirname(relative))
        output_format = operation.format or first.format
        output = _scanfx.batch_output_path(folder, source, output_format, page.depth)
        if not operation.overwrite and os.path.exists(output) and os.path.samefile(output, source):
            raise scanfx.FileError(f"{output}: would replace its own input (overwrite allows it)")
        os.makedirs(folder, exist_ok=True)

        def pages():
            yield page
            for number in range(1, first.pages):
                image = scanfx.read(source, page=number)
                result.pixels += image.width * image.height
                yield operation.apply(image)

        result.pages = first.pages
        scanfx.write(output, pages(), format=output_format, compression=operation.compression, ocr=operation.ocr,
                     rotate_pages=operation.rotate_pages, pdfa=operation.pdfa)
        result.output = output
    except (scanfx.Error, ValueError, MemoryError, OSError) as failure:
        message = str(failure) or type(failure).__name__
        # File errors name their file; the others are about this one.
        result.error = message if isinstance(failure, OSError) else f"{source}: {message}"
    return result


def run_batch(input_dir, output_dir, *, width=None, height=None, percent=None, fit=None, enlarge=False, dpi=None,
              source_dpi=None, bilevel="threshold", convert=None, colour_dir=None, device=None, device_profiles=(),
              format=None, compression=None, overwrite=False, ocr=None, rotate_pages=False, pdfa=False, scheduler=None,
              workers=None, client=None, quiet=False, stream=None):
    """Scales (width, height, percent, fit, dpi: as scanfx.scale) or converts
    (convert: a source profile, as scanfx.ColourTransform) every image under
    input_dir into output_dir, one Dask task per file, and returns a BatchSummary.

    The work runs on client when given, else on the cluster of the scheduler address
    ("tcp://host:8786"), else on a LocalCluster of `workers` processes (default: one
    per core) started for the batch and closed after it. Progress goes to stream
    (default: standard error): dask.distributed's progress bar on a terminal, else a
    line per file; failures and the summary at the end. quiet=True shows only the
    failures.

    ocr, rotate_pages and pdfa are scanfx.write's: each page's text recognised
    (tesseract, one engine per worker, reused across its files), and PDF/A-2b for
    format "pdf".
    """
    stream = sys.stderr if stream is None else stream
    if convert is not None:
        convert_paths = os.path.abspath(convert) if "/" in convert else convert
        colour_dir = os.path.abspath(colour_dir) if colour_dir is not None else None
        operation = Operation(convert=(convert_paths, colour_dir, device, tuple(device_profiles)), format=format,
                              compression=compression, overwrite=overwrite, ocr=ocr, rotate_pages=rotate_pages,
                              pdfa=pdfa)
    else:
        requested = dict(width=width, height=height, percent=percent, fit=fit, dpi=dpi, source_dpi=source_dpi)
        arguments = {name: value for name, value in requested.items() if value is not None}
        if enlarge:
            arguments["enlarge"] = True
        if bilevel != "threshold":
            arguments["bilevel"] = bilevel
        scale = tuple(sorted(arguments.items())) if arguments else None
        operation = Operation(scale=scale, format=format, compression=compression, overwrite=overwrite, ocr=ocr,
                              rotate_pages=rotate_pages, pdfa=pdfa)
    operation.check()

    input_dir = os.path.abspath(input_dir)
    output_dir = os.path.abspath(output_dir)
    if not os.path.isdir(input_dir):
        raise scanfx.FileError(f"{input_dir}: not a folder")
    inputs = find_inputs(input_dir, output_dir)
    start = time.monotonic()
    summary = BatchSummary()

    opened = []
    try:
        if client is None:
            from dask.distributed import Client, LocalCluster

            if scheduler is not None:
                client = Client(scheduler)
            else:
                cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                                       processes=True, dashboard_address=None)
                opened.append(cluster)
                client = Client(cluster)
            opened.insert(0, client)
        summary.results = _run(client, input_dir, output_dir, inputs, operation, quiet, stream)
    finally:
        for thing in opened:
            thing.close()

    for result in summary.results:
        if result.error is None:
            summary.files += 1
            summary.pages += result.pages
            summary.megapixels += result.pixels / 1e6
        else:
            summary.failures.append((result.input, result.error))
    summary.seconds = time.monotonic() - start
    for _, message in summary.failures:
        print(f"scanfx: {message}", file=stream)
    print(f"scanfx: {summary}", file=stream)
    return summary


def _run(client, input_dir, output_dir, inputs, operation, quiet, stream):
    from dask.distributed import as_completed, progress

    futures = [client.submit(process_file, input_dir, output_dir, relative, operation, key=f"scanfx-{relative}",
                             pure=False) for relative in inputs]
    input_of = {future.key: relative for future, relative in zip(futures, inputs)}
    results = {}
    if futures and not quiet and stream.isatty():
        # The bar is drawn on standard output; it goes where the batch's progress goes.
        with redirect_stdout(stream):
            progress(futures)
            print(file=stream)
    done = 0
    for future in as_completed(futures):
        relative = input_of[future.key]
        if future.status == "error":
            # A task that raised despite process_file's guard: a lost worker, say.
            result = FileResult(input=relative, error=f"{relative}: {future.exception()!r}")
        else:
            result = future.result()
        results[relative] = result
        done += 1
        if not quiet and not stream.isatty() and result.error is None:
            print(f"scanfx: {relative} -> {result.output} ({done} of {len(inputs)})", file=stream)
    return [results[relative] for relative in inputs]
