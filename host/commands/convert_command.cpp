/* scanfx convert: an RGB image's colours converted with the library. */
#include <stdio.h>

#include "commands/commands.h"
#include "host/colour.h"
#include "host/errors.h"
#include "host/image_file.h"
#include "host/options.h"
#include "host/output_file.h"

namespace {

// Takes one image through read, convert and write, with the colour options settled beforehand.
// Parsing, the operand count and the --profile check come first, so those usage errors are thrown
// before the output is opened. One LoadedImage carries the pixels the whole way: ConvertImage
// changes it and WriteImageFile writes that same object to the pending output. Nothing is caught
// here, so a failure at any step leaves RunConvert as an exception.
const char kCommand[] = "scanfx convert";

const char kHelp[] = R"(Usage: scanfx convert INPUT OUTPUT --profile NAME [--device NAME]
                      [--device-profile FILE]... [--colour-dir DIR]

Converts the colours of the RGB image in INPUT with the scanfx library and writes it
to OUTPUT at the same depth and maxval: from the source profile NAME, a file of the
colour directory, to the destination the library resolves, which is the device's first
associated input-class ('scnr') profile, or "sRGB Color Space Profile.icm" when there
is none ('scanfx profiles' shows both). The intent is relative colorimetric.

Only 24- and 48-bit RGB images are converted, and only at maxval 255 or 65535: the
colour service reads every sample as a fraction of that full range, so an image of
another maxval is refused rather than given wrong colours. Grey and 1-bit images are
refused too.

Options:
  --profile NAME         the source profile's file name; letter case counts
  --device NAME          the scanner device (at most 127 UTF-16 code units)
  --device-profile FILE  associate FILE of the colour directory with the device for
                         this run; may be repeated, in order of preference
  --colour-dir DIR       the colour directory instead of the library's default
  -h, --help             show this help

INPUT and OUTPUT are PNM files (P3 or P6 in, P6 out); "-" is standard input or output.
OUTPUT is replaced only once the new image is complete. 'scanfx demo' writes a
wide-gamut RGB profile into its colour/ folder, which can serve as a source.

Example:
  scanfx convert scan.ppm srgb.ppm --profile "scanfx Wide RGB.icm" --colour-dir out/colour
)";

} // namespace

int RunConvert(const Arguments& args) {
    const ParsedArguments parsed = ParseArguments(kCommand, args, ColourOptionSpecs());
    // Help is answered before the operands and --profile are checked, so "scanfx convert --help"
    // works with nothing else given.
    if (parsed.help) {
        fputs(kHelp, stdout);
        return kExitOk;
    }
    ExpectOperands(kCommand, parsed, 2, {"INPUT", "OUTPUT"});
    const ColourOptions options = ReadColourOptions(kCommand, parsed);
    // Tested before SetUpColour, so a run without a source profile ends before any colour setup.
    if (options.profile.empty()) throw UsageError(kCommand, "give the source profile with --profile");
    SetUpColour(options);

    const std::string& inputPath = parsed.operands[0];
    // The output is created first, so that a place it cannot be written is found
    // before any work is done; it replaces the target only at the commit.
    OutputFile out(parsed.operands[1]);
    // Not const, because the converted colours come back in input.image.
    LoadedImage input = ReadImageFile(inputPath);
    ConvertImage(input.image, options, DisplayName(inputPath, false));
    WriteImageFile(input.image, out);
    // Reached only when reading, converting and writing have all returned; an exception from any
    // of them leaves out uncommitted.
    out.Commit();
    return kExitOk;
}
