"""python3 -m scanfx batch INPUT_DIR OUTPUT_DIR ...: a batch of image files on Dask
(see scanfx.batch). Exit status: 0 every file done, 1 a file failed or the batch
could not run, 2 wrong usage."""

import argparse
import sys

import scanfx
from scanfx import batch


def _parser():
    parser = argparse.ArgumentParser(prog="python3 -m scanfx", description="scanfx for Python.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    run = commands.add_parser(
        "batch",
        help="scale or convert every image under a folder on a Dask cluster",
        description="Scales or converts every image file under INPUT_DIR (PNM, TIFF, PNG by extension, hidden "
                    "files left out) into OUTPUT_DIR, mirroring its folders, one Dask task per file, written as "
                    "`scanfx scale --output-dir` would write it. A file that fails is reported and the others go "
                    "on. The work runs on a LocalCluster of worker processes on this machine unless --scheduler "
                    "names a running cluster's scheduler.",
        epilog="example: python3 -m scanfx batch scans previews --width 800 --format png --workers 4")
    run.add_argument("input_dir", metavar="INPUT_DIR")
    run.add_argument("output_dir", metavar="OUTPUT_DIR")
    size = run.add_argument_group("scaling (as scanfx scale)")
    size.add_argument("--width", metavar="W", help="the new width in pixels")
    size.add_argument("--height", metavar="H", help="the new height in pixels; one alone keeps the aspect ratio")
    size.add_argument("--percent", metavar="P", help="both sides by P percent (up to three decimals)")
    size.add_argument("--fit", metavar="WxH", help="the largest size inside the box, shrinking only")
    size.add_argument("--enlarge", action="store_true", help="let --fit enlarge an image smaller than its box")
    size.add_argument("--dpi", metavar="N", help="N (or XxY) dots per inch from the file's resolution")
    size.add_argument("--source-dpi", metavar="N", help="the inputs' resolution, whatever their files say")
    size.add_argument("--bilevel", choices=("threshold", "grey", "dither"), default="threshold",
                      help="how 1-bit pages are scaled (default: threshold)")
    colour = run.add_argument_group("colour conversion (as scanfx convert)")
    colour.add_argument("--convert", metavar="PROFILE",
                        help="convert from PROFILE (a file of the colour directory, or a path with a '/') to the "
                             "destination the library resolves")
    colour.add_argument("--colour-dir", metavar="DIR", help="the colour directory instead of the library's default")
    colour.add_argument("--device", metavar="NAME", help="the scanner device, whose profile is the destination")
    colour.add_argument("--device-profile", metavar="FILE", action="append", default=[],
                        help="associate FILE of the colour directory with the device; may be repeated")
    files = run.add_argument_group("files")
    files.add_argument("--format", choices=("pnm", "tiff", "png", "pdf"), help="write this format whatever the input's")
    files.add_argument("--compress", choices=("none", "lzw", "deflate"), help="the compression of TIFF and PNG")
    files.add_argument("--overwrite", action="store_true", help="let an output replace its own input")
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
                         help="worker processes of the local cluster (default: one per core)")
    return parser


def main(argv=None):
    parser = _parser()
    arguments = parser.parse_args(argv)
    sizes = (arguments.width, arguments.height, arguments.percent, arguments.fit, arguments.dpi)
    if arguments.convert is not None and any(value is not None for value in sizes):
        parser.error("--convert cannot be combined with a size")
    if arguments.convert is None and all(value is None for value in sizes):
        parser.error("give a size (--width, --height, --percent, --fit or --dpi) or --convert PROFILE")
    if arguments.workers is not None and (arguments.workers < 1 or arguments.scheduler is not None):
        parser.error("--workers takes a number from 1, for the local cluster (not with --scheduler)")
    try:
        summary = batch.run_batch(
            arguments.input_dir, arguments.output_dir, width=arguments.width, height=arguments.height,
            percent=arguments.percent, fit=arguments.fit, enlarge=arguments.enlarge, dpi=arguments.dpi,
            source_dpi=arguments.source_dpi, bilevel=arguments.bilevel, convert=arguments.convert,
            colour_dir=arguments.colour_dir, device=arguments.device, device_profiles=arguments.device_profile,
            format=arguments.format, compression=arguments.compress, overwrite=arguments.overwrite,
            ocr=arguments.ocr, rotate_pages=arguments.rotate_pages, pdfa=arguments.pdfa, scheduler=arguments.scheduler, workers=arguments.workers, quiet=arguments.quiet)
    except ValueError as failure:
        parser.error(str(failure))
    except (scanfx.Error, OSError) as failure:
        print(f"scanfx: {failure}", file=sys.stderr)
        return 1
    return 1 if summary.failures else 0


if __name__ == "__main__":
    sys.exit(main())
