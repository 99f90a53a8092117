# SPDX-License-Identifier: MIT
"""python3 -m scanfx batch INPUT_DIR OUTPUT_DIR ...: a batch of image files on Dask
(see scanfx.batch). Exit status: 0 every file done, 1 a file failed or the batch
could not run, 2 wrong usage."""

from __future__ import annotations

import argparse
import sys
from typing import Optional, Sequence

import scanfx
from scanfx import _scanfx, batch

#: What --format takes: each format's word and its other spelling.
FORMAT_CHOICES = tuple(name for row in scanfx.FORMATS for name in (row["word"], row["alias"]) if name is not None)


def _whole(text: str) -> int:
    """A whole number of pixels, as scanfx.scale takes it."""
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"needs a whole number, not '{text}'") from None


def _seconds(text: str) -> float:
    try:
        seconds = float(text)
    except ValueError:
        seconds = 0.0
    if not 0 < seconds < float("inf"):
        raise argparse.ArgumentTypeError(f"needs a number of seconds above 0, not '{text}'")
    return seconds


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python3 -m scanfx", description="scanfx for Python.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    run = commands.add_parser(
        "batch",
        help="scale or convert every image under a folder on a Dask cluster",
        description="Scales or converts every image file under INPUT_DIR (PNM, TIFF, PNG by extension, hidden files "
                    "left out) into OUTPUT_DIR, mirroring its folders, on Dask (small files several to a task), each "
                    "written as `scanfx scale --output-dir` would write it. A file that fails is reported and the "
                    "others go on. The work runs on a LocalCluster of worker processes on this machine unless "
                    "--scheduler names a running cluster's scheduler, whose workers must share the file system with "
                    "this client: they read INPUT_DIR and write OUTPUT_DIR under the same paths, and a file whose "
                    "output is not here as the worker reported it (its name and size) fails. Outputs are written as "
                    "the tool writes them: a link in OUTPUT_DIR is replaced, never followed, and a sub-folder there "
                    "that is a link is refused.",
        epilog="example: python3 -m scanfx batch scans previews --width 800 --format png --workers 4")
    run.add_argument("input_dir", metavar="INPUT_DIR")
    run.add_argument("output_dir", metavar="OUTPUT_DIR")
    size = run.add_argument_group("scaling (as scanfx scale)")
    size.add_argument("--width", metavar="W", type=_whole, help="the new width in pixels")
    size.add_argument("--height", metavar="H", type=_whole,
                      help="the new height in pixels; one alone keeps the aspect ratio")
    size.add_argument("--percent", metavar="P", help="both sides by P percent (up to three decimals)")
    size.add_argument("--fit", metavar="WxH", help="the largest size inside the box, shrinking only")
    size.add_argument("--enlarge", action="store_true", help="let --fit enlarge an image smaller than its box")
    size.add_argument("--dpi", metavar="N", help="N (or XxY) dots per inch from the file's resolution")
    size.add_argument("--source-dpi", metavar="N", help="the inputs' resolution, whatever their files say")
    size.add_argument("--bilevel", choices=("threshold", "grey", "dither"), default="threshold",
                      help="how 1-bit pages are scaled (default: threshold)")
    tidy = run.add_argument_group("clean-up, before the size or the conversion (as scanfx scale)")
    tidy.add_argument("--auto-orient", action="store_true", help="apply the file's orientation, and write 1")
    tidy.add_argument("--rotate", type=int, choices=(90, 180, 270), help="turn every page clockwise")
    tidy.add_argument("--crop-border", action="store_true", help="crop to the sheet against the lid")
    tidy.add_argument("--deskew", action="store_true", help="straighten the text lines")
    tidy.add_argument("--despeckle", metavar="N", type=int, help="remove black specks of at most N pixels")
    tidy.add_argument("--skip-blank", metavar="PERCENT", nargs="?", const=True,
                      help="leave blank pages out (below PERCENT dark, default 0.003)")
    colour = run.add_argument_group("colour conversion (as scanfx convert)")
    colour.add_argument("--convert", metavar="PROFILE",
                        help="convert from PROFILE (a file of the colour directory, or a path with a '/') to the "
                             "destination the library resolves")
    colour.add_argument("--colour-dir", metavar="DIR", help="the colour directory instead of the library's default")
    colour.add_argument("--device", metavar="NAME", help="the scanner device, whose profile is the destination")
    colour.add_argument("--device-profile", metavar="FILE", action="append", default=[],
                        help="associate FILE of the colour directory with the device; may be repeated")
    files = run.add_argument_group("files")
    files.add_argument("--format", choices=FORMAT_CHOICES, help="write this format whatever the input's")
    files.add_argument("--compress", choices=_scanfx.COMPRESSIONS,
                       help="the compression of the outputs, as scanfx scale --compress takes it")
    files.add_argument("--overwrite", action="store_true", help="let an output replace its own input")
    files.add_argument("--resume", action="store_true",
                       help="skip each input whose output exists and is newer than it, so that a rerun does only what "
                            "is missing")
    files.add_argument("--quiet", action="store_true", help="no progress, only failures and the summary")
    archive = run.add_argument_group("searchable archives (as scanfx scale)")
    archive.add_argument("--ocr", metavar="LANG", help="recognise each page's text with tesseract in LANG (eng+deu "
                         "for several): a PDF gets an invisible text layer")
    archive.add_argument("--rotate-pages", action="store_true", help="with --ocr, turn pages upright")
    archive.add_argument("--pdfa", action="store_true", help="write PDF/A-2b (with --format pdf)")
    cluster = run.add_argument_group("cluster")
    cluster.add_argument("--scheduler", metavar="ADDRESS",
                         help="a running Dask scheduler (tcp://HOST:8786) instead of a local cluster")
    cluster.add_argument("--workers", metavar="N", type=int,
                         help="worker processes of the local cluster (default: one per processor the process may "
                              "run on)")
    cluster.add_argument("--worker-timeout", metavar="SECONDS", type=_seconds, default=60,
                         help="stop the batch, failing the files not done, when the cluster has had no worker for "
                              "SECONDS (default: 60)")
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = _parser()
    arguments = parser.parse_args(argv)
    sizes = (arguments.width, arguments.height, arguments.percent, arguments.fit, arguments.dpi)
    if arguments.convert is not None and any(value is not None for value in sizes):
        parser.error("--convert cannot be combined with a size")
    cleanup = dict(auto_orient=arguments.auto_orient, rotate=arguments.rotate, crop_border=arguments.crop_border,
                   deskew=arguments.deskew, despeckle=arguments.despeckle, skip_blank=arguments.skip_blank)
    cleaning = any(value not in (None, False) for value in cleanup.values())
    if arguments.convert is None and all(value is None for value in sizes) and not cleaning:
        parser.error("give a size (--width, --height, --percent, --fit or --dpi), --convert PROFILE or a clean-up "
                     "option")
    if arguments.workers is not None and (arguments.workers < 1 or arguments.scheduler is not None):
        parser.error("--workers takes a number from 1, for the local cluster (not with --scheduler)")
    try:
        summary = batch.run_batch(
            arguments.input_dir, arguments.output_dir, width=arguments.width, height=arguments.height,
            percent=arguments.percent, fit=arguments.fit, enlarge=arguments.enlarge, dpi=arguments.dpi,
            source_dpi=arguments.source_dpi, bilevel=arguments.bilevel, convert=arguments.convert,
            colour_dir=arguments.colour_dir, device=arguments.device, device_profiles=arguments.device_profile,
            format=arguments.format, compression=arguments.compress, overwrite=arguments.overwrite,
            resume=arguments.resume, ocr=arguments.ocr, rotate_pages=arguments.rotate_pages, pdfa=arguments.pdfa,
            scheduler=arguments.scheduler, workers=arguments.workers, worker_timeout=arguments.worker_timeout,
            quiet=arguments.quiet, cleanup=cleanup)
    except ValueError as failure:
        parser.error(str(failure))
    except (scanfx.Error, OSError) as failure:
        print(f"scanfx: {failure}", file=sys.stderr)
        return 1
    return 1 if summary.failures else 0


if __name__ == "__main__":
    sys.exit(main())
