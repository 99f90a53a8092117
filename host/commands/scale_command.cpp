/* scanfx scale: an image file resized with the library. */
#include <stdio.h>

#include "commands/commands.h"
#include "host/errors.h"
#include "host/image_file.h"
#include "host/options.h"
#include "host/output_file.h"
#include "host/scaler.h"
#include "host/target_size.h"

namespace {

// Turns the size options into a SizeRequest, reads the image, computes the new size from the
// request and the image's own size, and writes the resized copy. The options are checked and
// parsed before the output is opened, while the size has to wait until the image is loaded. The
// input image is left as it was read; the result is a separate image. Errors pass through to the
// caller as exceptions.
const char kCommand[] = "scanfx scale";

const char kHelp[] = R"(Usage: scanfx scale INPUT OUTPUT --width W --height H
       scanfx scale INPUT OUTPUT --width W | --height H
       scanfx scale INPUT OUTPUT --percent P

Resizes the image in INPUT with the scanfx library and writes it to OUTPUT at the same
depth and maxval. Shrinking averages the area under each new pixel, enlarging
interpolates linearly between neighbours; every result is truncated, never rounded.

Options:
  --width W     the new width in pixels
  --height H    the new height in pixels; with only one of --width and --height the
                other side keeps the aspect ratio, rounded to the nearest pixel (halves
                up) and at least 1
  --percent P   scale both sides by P percent (up to three decimals, e.g. 37.5), each
                rounded to the nearest pixel and at least 1
  -h, --help    show this help

INPUT and OUTPUT are PNM files (P1 to P6 in, P4, P5 or P6 out); "-" is standard input
or output. OUTPUT is replaced only once the new image is complete.

Example:
  scanfx scale scan.ppm preview.ppm --width 800
)";

} // namespace

int RunScale(const Arguments& args) {
    const ParsedArguments parsed =
        ParseArguments(kCommand, args, {{"--width", true}, {"--height", true}, {"--percent", true}});
    if (parsed.help) {
        fputs(kHelp, stdout);
        return kExitOk;
    }
    ExpectOperands(kCommand, parsed, 2, {"INPUT", "OUTPUT"});
    // Every field starts at 0, which means "not given"; ComputeTargetSize tells the kinds of
    // request apart by what is filled in below.
    SizeRequest request;
    if (parsed.Has("--percent")) {
        // A request holds either a percentage or sides, so the mix is refused here and not settled
        // by a silent precedence.
        if (parsed.Has("--width") || parsed.Has("--height")) {
            throw UsageError(kCommand, "--percent cannot be combined with --width or --height");
        }
        // Held in thousandths of a percent, so 37.5 becomes 37500 and three decimals need no
        // floating point.
        request.percentThousandths = ParsePercent(kCommand, "--percent", parsed.Value("--percent"));
    } else if (!parsed.Has("--width") && !parsed.Has("--height")) {
        throw UsageError(kCommand, "give the new size with --width, --height or --percent");
    }
    // A side that is not given stays 0 and is worked out from the aspect ratio: --width 800 on a
    // 2480 x 3508 page gives 3508 * 800 / 2480 = 1131.6, so a height of 1132.
    if (parsed.Has("--width")) request.width = ParseExtent(kCommand, "--width", parsed.Value("--width"));
    if (parsed.Has("--height")) request.height = ParseExtent(kCommand, "--height", parsed.Value("--height"));

    const std::string& inputPath = parsed.operands[0];
    // The output is created first, so that a place it cannot be written is found
    // before any work is done; it replaces the target only at the commit.
    OutputFile out(parsed.operands[1]);
    const LoadedImage input = ReadImageFile(inputPath);
    const TargetSize size = ComputeTargetSize(input.image.width, input.image.height, request);
    // The computed sides are 64-bit and not yet checked against what the library can hold, so they
    // are handed over without a narrowing cast.
    const Image scaled = ResizeImage(input.image, size.width, size.height, DisplayName(inputPath, false));
    WriteImageFile(scaled, out);
    // Must stay last: an exception in any step above skips it, and the target is then not
    // replaced.
    out.Commit();
    return kExitOk;
}
