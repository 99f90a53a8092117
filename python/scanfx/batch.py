# SPDX-License-Identifier: MIT
"""Batches of image files on a Dask cluster: every image under a folder scaled or
colour-converted into another folder that mirrors its tree.

Each file is read, each page scaled or converted, and the file written, small files
several to a task (a task's overhead paid once for them), each with its own result,
a large file in a task of its own. Outputs are written as
`scanfx scale --output-dir` writes them: complete or not at all (a temporary in the
folder, put in place when complete), a link in the output folder replaced rather
than followed, never anything outside the output folder (a sub-folder that is a link
is refused), and two inputs that would have one output refused before any work. A
file that fails is reported and the others go on. By default the work runs on a
LocalCluster of worker processes on this machine; a scheduler address runs it on a
cluster whose workers share the file system with the client: they read the input
folder and write the output folder under the same paths, and the client checks that
every output a worker reports is there, with its size. A batch with no worker for
worker_timeout seconds stops; resume=True skips the inputs whose output is newer.

    >>> from scanfx.batch import run_batch
    >>> summary = run_batch("scans", "previews", width=800, workers=4)   # doctest: +SKIP
    >>> summary.files, summary.failures                                  # doctest: +SKIP
    (120, [])
"""

from __future__ import annotations

import os
import stat
import sys
import time
import uuid
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Iterator, Optional, Sequence, TextIO, Tuple, Union

import numpy as np

import scanfx
from scanfx import _scanfx

if TYPE_CHECKING:
    from dask.distributed import Client, LocalCluster

#: A call's keyword arguments as a batch sends them: (name, value) pairs in order.
Arguments = Tuple[Tuple[str, Any], ...]
#: A conversion's arguments: the source profile, colour directory, device and its
#: profiles, as scanfx.ColourTransform takes them.
ConvertArguments = Tuple[str, Optional[str], Optional[str], Tuple[str, ...]]
#: A folder's path, as a text or os.PathLike.
Path = Union[str, "os.PathLike[str]"]

#: The file names a batch takes, by extension (letter case aside).
IMAGE_EXTENSIONS = tuple(extension for row in _scanfx.FORMATS if row["read"] for extension in row["extensions"])


@dataclass
class FileResult:
    """What became of one input: its output (its path in the output folder) and the
    output's size in bytes, or why it failed; skipped when resume found the output
    up to date; the worker that did it."""

    input: str
    output: Optional[str] = None
    size: Optional[int] = None
    pages: int = 0
    pixels: int = 0
    error: Optional[str] = None
    skipped: bool = False
    worker: Optional[str] = None


@dataclass
class BatchSummary:
    """A batch's outcome: the files done, their pages and input megapixels, the
    failures as (input, message) pairs, the time it took, each input's FileResult,
    and the inputs that resume found up to date (skipped)."""

    files: int = 0
    pages: int = 0
    megapixels: float = 0.0
    failures: list[Tuple[str, str]] = field(default_factory=list)
    seconds: float = 0.0
    results: list[FileResult] = field(default_factory=list)
    skipped: int = 0

    def __str__(self) -> str:
        text = (f"{self.files} files ({self.pages} pages, {self.megapixels:.2f} megapixels) "
                f"in {self.seconds:.1f} s")
        if self.skipped:
            text += f"; {self.skipped} up to date"
        if self.failures:
            text += f"; {len(self.failures)} failed"
        return text


@dataclass(frozen=True)
class Operation:
    """What a batch does to every page: a scale (the arguments of scanfx.scale) or a
    colour conversion (those of scanfx.ColourTransform), and how outputs are written."""

    scale: Optional[Arguments] = None
    convert: Optional[ConvertArguments] = None
    cleanup: Optional[Arguments] = None  # the arguments of scanfx.clean, done first
    format: Optional[str] = None
    compression: Optional[str] = None
    overwrite: bool = False
    resume: bool = False
    ocr: Optional[str] = None
    rotate_pages: bool = False
    pdfa: bool = False

    def check(self) -> None:
        """Raises what every file would fail with, before any is sent: ValueError for
        arguments that do not go together, FileError for a profile not found."""
        if self.scale is not None and self.convert is not None or (self.scale, self.convert, self.cleanup) == (None,) * 3:
            raise ValueError("a batch scales (width, height, percent, fit or dpi) or converts (convert), one of them, "
                             "or cleans up")
        if self.cleanup is not None:
            scanfx.clean(np.zeros((8, 8), bool), **dict(self.cleanup))
        elif self.scale is not None:
            kwargs = dict(self.scale)
            # A 1-bit page with a resolution takes every size request and bilevel mode.
            probe = scanfx.Image(np.zeros((8, 8), bool), resolution=(300, 300, "inch"))
            scanfx.scale(probe, **kwargs)
        elif self.convert is not None:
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

    def apply(self, image: scanfx.Image) -> Optional[scanfx.Image]:
        """The page done, or None when the clean-up leaves it out as blank."""
        if self.cleanup is not None:
            image = scanfx.clean(image, **dict(self.cleanup))
            if image is None or (self.scale, self.convert) == (None, None):
                return image
        if self.scale is not None:
            kwargs = dict(self.scale)
            if image.depth != 1:
                kwargs.pop("bilevel", None)
            return scanfx.scale(image, **kwargs)
        if self.convert is not None:
            return _transform(self.convert).apply(image)
        return image


# A worker's colour transforms, built once per process for each set of arguments.
_transforms: dict[ConvertArguments, scanfx.ColourTransform] = {}


def _transform(arguments: ConvertArguments) -> scanfx.ColourTransform:
    transform = _transforms.get(arguments)
    if transform is None:
        source, colour_dir, device, device_profiles = arguments
        transform = scanfx.ColourTransform(source, colour_dir=colour_dir, device=device,
                                           device_profiles=list(device_profiles))
        _transforms[arguments] = transform
    return transform


def _cleanup(arguments: Optional[dict[str, Any]]) -> Optional[Arguments]:
    chosen = {name: value for name, value in (arguments or {}).items() if value not in (None, False)}
    return tuple(sorted(chosen.items())) if chosen else None


def find_inputs(input_dir: Path, output_dir: Optional[Path] = None) -> list[str]:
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


def _say(stream: TextIO, text: object, **options: Any) -> None:
    """A line of the batch on stream, made safe to print as the tool makes its own:
    a file name can neither hide nor rewrite what is shown."""
    print(_scanfx.printable(os.fsencode(f"scanfx: {text}")), file=stream, **options)


def _up_to_date(output: str, source: str) -> bool:
    """Whether output is a file newer than source, for resume."""
    try:
        written = os.lstat(output)
        read = os.stat(source)
    except OSError:
        return False
    return stat.S_ISREG(written.st_mode) and written.st_mtime_ns > read.st_mtime_ns


def _worker_address() -> Optional[str]:
    try:
        from dask.distributed import get_worker

        return get_worker().address
    except (ImportError, ValueError):
        return None


def process_files(input_dir: str, output_dir: str, relatives: Sequence[str], operation: Operation) -> list[FileResult]:
    """One task: the files of relatives, one after another, each as process_file
    does it; their FileResults in the same order."""
    worker = _worker_address()
    return [process_file(input_dir, output_dir, relative, operation, worker) for relative in relatives]


def process_file(input_dir: str, output_dir: str, relative: str, operation: Operation,
                 worker: Optional[str] = None) -> FileResult:
    """input_dir/relative read page by page, each page through operation, written
    under output_dir at the same relative place (the extension changed with the
    format or the depth, as `scanfx scale --output-dir` names it), as the tool writes
    a batch's outputs. Returns a FileResult naming worker; a failure of the file is
    its error, never an exception."""
    source = os.path.join(input_dir, relative)
    result = FileResult(input=relative, worker=worker)
    try:
        # One pass through the file: each page found from the one before.
        with scanfx.pages(source) as document:
            first = next(document)
            result.pixels = first.width * first.height
            page = operation.apply(first)
            output_format = operation.format or first.format
            assert output_format is not None  # a page read from a file has its format
            name = os.path.basename(_scanfx.batch_output_path(".", relative, output_format, (page or first).depth))
            result.output = os.path.join(os.path.dirname(relative), name)
            output = os.path.join(output_dir, result.output)
            if operation.resume and _up_to_date(output, source):
                result.skipped = True
                result.pixels = 0
            else:
                if not operation.overwrite:
                    _scanfx.refuse_own_input(os.fsencode(output), os.fsencode(source))
                _scanfx.make_output_folder(os.fsencode(output_dir))

                def pages() -> Iterator[scanfx.Image]:
                    # A page the clean-up finds blank is left out.
                    if page is not None:
                        result.pages += 1
                        yield page
                    for image in document:
                        result.pixels += image.width * image.height
                        done = operation.apply(image)
                        if done is not None:
                            result.pages += 1
                            yield done

                fields = (scanfx._page_fields(image, None, None) for image in pages())
                try:
                    _scanfx.write(os.fsencode(result.output), fields, output_format, operation.compression, None,
                                  os.fsencode(output_dir), ocr=operation.ocr, rotate_pages=operation.rotate_pages,
                                  pdfa=operation.pdfa)
                except ValueError:
                    if result.pages == 0:
                        raise ValueError(_scanfx.EVERY_PAGE_BLANK) from None
                    raise
        result.size = os.lstat(output).st_size
    except (scanfx.Error, ValueError, MemoryError, OSError) as failure:
        message = str(failure) or type(failure).__name__
        # File errors name their file; the others are about this one.
        result.error = message if isinstance(failure, OSError) else f"{source}: {message}"
    return result


#: How the worker processes of a batch's own cluster allocate: a freed page's buffers
#: kept for the next page (blocks below 32 MiB from the heap, and up to 64 MiB of it
#: kept free) where Dask's default, the heap trimmed above 64 KiB, gives them back to
#: the system after every page and has the next one fault them in again.
WORKER_MALLOC = {"MALLOC_MMAP_THRESHOLD_": 32 << 20, "MALLOC_TRIM_THRESHOLD_": 64 << 20}


def local_cluster(workers: Optional[int] = None, threads: int = 1) -> LocalCluster:
    """The LocalCluster a batch runs on when given no client or scheduler: workers
    processes (default: one per processor this process may run on) of threads
    threads each, which a caller may also start once and pass to several batches as
    Client(local_cluster()). One thread a process is the fastest: the extension
    releases the GIL while it reads, scales and writes, but the Python between those
    calls and the worker's own event loop take it."""
    import dask
    from dask.distributed import LocalCluster

    # The nannies take these from the configuration, but this process's variables
    # first (which an earlier cluster's nannies set): both hold them while the
    # workers start, and this process's are put back after.
    environment = dict(dask.config.get("distributed.nanny.pre-spawn-environ", {}), **WORKER_MALLOC)
    saved = {name: os.environ.get(name) for name in WORKER_MALLOC}
    os.environ.update({name: str(value) for name, value in WORKER_MALLOC.items()})
    try:
        with dask.config.set({"distributed.nanny.pre-spawn-environ": environment}):
            return LocalCluster(n_workers=workers or len(os.sched_getaffinity(0)) or 1, threads_per_worker=threads,
                                processes=True, dashboard_address=None)
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


def run_batch(input_dir: Path, output_dir: Path, *, width: Optional[int] = None, height: Optional[int] = None,
              percent: Optional[scanfx.Number] = None, fit: Union[None, str, Tuple[int, int]] = None,
              enlarge: bool = False, dpi: Union[None, scanfx.Number, scanfx.Pair] = None,
              source_dpi: Union[None, scanfx.Number, scanfx.Pair] = None, bilevel: scanfx.Bilevel = "threshold",
              convert: Optional[str] = None, colour_dir: Optional[Path] = None, device: Optional[str] = None,
              device_profiles: Sequence[str] = (), format: Optional[str] = None, compression: Optional[str] = None,
              overwrite: bool = False, resume: bool = False, ocr: Optional[str] = None, rotate_pages: bool = False,
              pdfa: bool = False, scheduler: Optional[str] = None, workers: Optional[int] = None,
              client: Optional[Client] = None, worker_timeout: float = 60, quiet: bool = False,
              stream: Optional[TextIO] = None, cleanup: Optional[dict[str, Any]] = None) -> BatchSummary:
    """Scales (width, height, percent, fit, dpi: as scanfx.scale) or converts
    (convert: a source profile, as scanfx.ColourTransform) every image under
    input_dir into output_dir on Dask, small files several to a task, and returns a
    BatchSummary.
    cleanup, a dict of scanfx.clean's arguments, cleans every page up first (a size
    or a conversion is then optional); the pages it finds blank are left out.

    The work runs on client when given (started once, it serves any number of
    batches), else on the cluster of the scheduler address ("tcp://host:8786"), else
    on local_cluster(workers) started for the batch and closed after it. The workers must share the file system with the caller (the input and output
    folders at the same paths): an output a worker reports that is not here with its
    size fails its file. With no worker for worker_timeout seconds the batch stops,
    the files not done failed.
    resume=True skips each input whose output exists and is newer than it.

    Two inputs of one folder whose names differ only in the extension would have one
    output: ValueError, before any work. Progress goes to stream (default: standard
    error): a line redrawn on a terminal, else a line per file; failures and the
    summary at the end. quiet=True shows only the failures.

    ocr, rotate_pages and pdfa are scanfx.write's: each page's text recognised
    (tesseract, one engine per worker, reused across its files), and PDF/A-2b for
    format "pdf".
    """
    stream = sys.stderr if stream is None else stream
    for argument, path in (("input_dir", input_dir), ("output_dir", output_dir)):
        _scanfx.check_path(os.fsencode(path), argument)
    if isinstance(worker_timeout, bool) or not isinstance(worker_timeout, (int, float)) or not worker_timeout > 0:
        raise ValueError(f"worker_timeout must be a number of seconds above 0, not {worker_timeout!r}")
    if convert is not None:
        convert_paths = os.path.abspath(convert) if "/" in convert else convert
        colour_dir = os.path.abspath(colour_dir) if colour_dir is not None else None
        operation = Operation(convert=(convert_paths, colour_dir, device, tuple(device_profiles)), format=format,
                              compression=compression, overwrite=overwrite, resume=resume, ocr=ocr,
                              rotate_pages=rotate_pages, pdfa=pdfa, cleanup=_cleanup(cleanup))
    else:
        requested = dict(width=width, height=height, percent=percent, fit=fit, dpi=dpi, source_dpi=source_dpi)
        arguments = {name: value for name, value in requested.items() if value is not None}
        if enlarge:
            arguments["enlarge"] = True
        if bilevel != "threshold":
            arguments["bilevel"] = bilevel
        scale = tuple(sorted(arguments.items())) if arguments else None
        operation = Operation(scale=scale, format=format, compression=compression, overwrite=overwrite,
                              resume=resume, ocr=ocr, rotate_pages=rotate_pages,
                              pdfa=pdfa, cleanup=_cleanup(cleanup))
    operation.check()

    input_dir = os.path.abspath(input_dir)
    output_dir = os.path.abspath(output_dir)
    if not os.path.isdir(input_dir):
        raise scanfx.FileError(f"{input_dir}: not a folder")
    inputs = find_inputs(input_dir, output_dir)
    problem = _scanfx.same_output_problem([os.fsencode(relative) for relative in inputs])
    if problem is not None:
        raise ValueError(problem)
    start = time.monotonic()
    summary = BatchSummary()

    opened: list[Union[Client, LocalCluster]] = []
    try:
        if client is None:
            from dask.distributed import Client

            if scheduler is not None:
                client = Client(scheduler)
            else:
                cluster = local_cluster(workers)
                opened.append(cluster)
                client = Client(cluster)
            opened.insert(0, client)
        summary.results = _run(client, input_dir, output_dir, inputs, operation, worker_timeout, quiet, stream)
    finally:
        for thing in opened:
            thing.close()

    for result in summary.results:
        if result.error is not None:
            summary.failures.append((result.input, result.error))
        elif result.skipped:
            summary.skipped += 1
        else:
            summary.files += 1
            summary.pages += result.pages
            summary.megapixels += result.pixels / 1e6
    summary.seconds = time.monotonic() - start
    for _, message in summary.failures:
        _say(stream, message)
    _say(stream, summary)
    return summary


#: What the client says of an output that a worker reported and it cannot see.
SHARED_FILES = ("a batch's workers must share the file system with this client, the input and output folders at "
                "the same paths")


def _checked(result: FileResult, output_dir: str) -> FileResult:
    """result, failed when its output is not in output_dir as the worker reported it:
    a worker that does not share this file system."""
    if result.error is not None:
        return result
    assert result.output is not None  # a file done has its output
    output = os.path.join(output_dir, result.output)
    try:
        found = os.lstat(output)
    except OSError:
        found = None
    if found is None or not stat.S_ISREG(found.st_mode):
        seen = "is not here"
    elif found.st_size != result.size:
        seen = f"has {found.st_size} bytes here"
    else:
        return result
    worker = f" on {result.worker}" if result.worker else ""
    result.error = (f"{output}: the worker{worker} wrote {result.size} bytes, but the file {seen}: "
                    f"{SHARED_FILES}")
    return result


#: A task takes consecutive files until their bytes reach this, so that small files
#: share the cost of a task (its round trips through the scheduler, its result's
#: transfer) and a file this large or larger is a task of its own.
TASK_BYTES = 32 << 20
#: ...or until they reach the batch's bytes over this many tasks a worker thread, so
#: that a small batch still gives every thread work and the last tasks end together.
TASKS_PER_THREAD = 4


def group_inputs(sizes: Sequence[int], threads: int) -> list[list[int]]:
    """The tasks of a batch: consecutive runs of the inputs' indices, given the
    inputs' sizes in bytes and the cluster's worker threads."""
    limit = max(1, min(TASK_BYTES, sum(sizes) // (TASKS_PER_THREAD * max(threads, 1))))
    tasks = []
    run, run_bytes = [], 0
    for index, size in enumerate(sizes):
        run.append(index)
        run_bytes += size
        if run_bytes >= limit:
            tasks.append(run)
            run, run_bytes = [], 0
    if run:
        tasks.append(run)
    return tasks


def _size(path: str) -> int:
    try:
        return os.stat(path).st_size
    except OSError:
        return 0  # its task says why


def _run(client: Client, input_dir: str, output_dir: str, inputs: list[str], operation: Operation,
         worker_timeout: float, quiet: bool, stream: TextIO) -> list[FileResult]:
    from dask.distributed import as_completed

    threads = sum(client.nthreads().values())
    tasks = [[inputs[index] for index in run]
             for run in group_inputs([_size(os.path.join(input_dir, relative)) for relative in inputs], threads)]
    # The keys name the batch too, so that batches at once on one cluster never share a task.
    batch = uuid.uuid4().hex[:12]
    futures = [client.submit(process_files, input_dir, output_dir, relatives, operation,
                             key=f"scanfx-{batch}-{relatives[0]}", pure=False) for relatives in tasks]
    inputs_of = {future.key: relatives for future, relatives in zip(futures, tasks)}
    results: dict[str, FileResult] = {}
    terminal = not quiet and stream.isatty()
    # Results are gathered as they come, apart from this loop: a result held by a
    # worker that is gone is computed again, once a worker comes. They are gathered on
    # the client's own event loop, not the default client's, whose connections are
    # not this client's.
    completed = as_completed(futures, loop=client.loop, with_results=True, raise_errors=False)
    without_workers: Optional[float] = None  # since when the cluster has had no worker
    checked = 0.0
    while len(results) < len(inputs):
        if not completed.has_ready():
            now = time.monotonic()
            if now - checked >= 0.5:
                checked = now
                if client.nthreads():
                    without_workers = None
                elif without_workers is None:
                    without_workers = now
                elif now - without_workers >= worker_timeout:
                    break
            time.sleep(0.01)
            continue
        for future, value in completed.next_batch(block=False):
            relatives = inputs_of[future.key]
            if future.status == "finished":
                done = [_checked(result, output_dir) for result in value]
            else:
                # A task that raised despite process_file's guard: a lost worker, say.
                done = [FileResult(input=relative, error=f"{relative}: {future.exception()!r}")
                        for relative in relatives]
            for result in done:
                results[result.input] = result
                if quiet or result.error is not None:
                    continue
                if terminal:
                    print(f"\r\033[Kscanfx: {len(results)} of {len(inputs)} files", end="", file=stream, flush=True)
                else:
                    assert result.output is not None  # a file done has its output
                    shown = os.path.join(output_dir, result.output)
                    state = "up to date" if result.skipped else f"{len(results)} of {len(inputs)}"
                    _say(stream, f"{result.input} -> {shown} ({state})")
    if terminal and results:
        print(file=stream)
    left = [future for future in futures if inputs_of[future.key][0] not in results]
    if left:
        client.cancel(left)
        missing = len(inputs) - len(results)
        _say(stream, f"no Dask worker for {worker_timeout:g} s: the batch stops with {missing} of {len(inputs)} "
                     f"files not done (a rerun with resume does only those)")
        for future in left:
            for relative in inputs_of[future.key]:
                results[relative] = FileResult(
                    input=relative, error=f"{os.path.join(input_dir, relative)}: not done: no Dask worker for "
                                          f"{worker_timeout:g} s")
    return [results[relative] for relative in inputs]
