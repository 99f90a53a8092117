/* scanfx convert: an RGB image's colours converted with the library. */
#include <stdio.h>
#include <sys/stat.h>

#include "host/cli/commands/commands.h"
#include "host/library/colour.h"
#include "host/errors.h"
#include "host/cli/image_job.h"
#include "host/formats/input_file.h"
#include "host/cli/colour_options.h"

namespace {

/* The bytes of the destination profile the library resolves, to embed in the
   outputs; empty when it resolves none, which ConvertImage reports per file. */
std::vector<uint8_t> DestinationProfile(const ColourOptions& options) {
    const ProfileChoice choice = ChooseProfiles(options);
    if (choice.result != kColourDone || choice.destination.empty()) return {};
    std::vector<uint8_t> bytes;
    std::string problem;
    if (!ReadColourFile(choice.destination, bytes, problem)) throw ToolError(choice.destination, problem);
    return bytes;
}

/* A file's size, or 0 when it cannot be told. */
uint64_t FileBytes(const std::string& path) {
    struct stat status;
    if (path.empty() || stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    return static_cast<uint64_t>(status.st_size);
}


int RunConvert(const ParsedArguments& parsed) {
    const FileOptions files = ReadFileOptions(parsed);
    if (files.outputDirectory.empty()) parsed.ExpectOperands(2, {"INPUT", "OUTPUT"});
    const ColourOptions options = ReadColourOptions(parsed);
    if (options.profile.empty()) parsed.Refuse("give the source profile with --profile");
    SetUpColour(options);
    const std::vector<uint8_t> destination = DestinationProfile(options);

    // The colour service holds both profiles' bytes and its parse of them, and each
    // row's working copies.
    const ProfileChoice choice = ChooseProfiles(options);
    const uint64_t profileBytes = 2 * (FileBytes(choice.source) + FileBytes(choice.destination));
    const StepMemory memory = [&](const ImageShape& input, const std::string&) {
        StepNeed need;
        need.output = input;
        need.output.profileBytes = destination.size();
        const uint64_t rowBytes = StrideBytes(input.width, input.bitsPerPixel);
        need.bytes = ImageBytes(input.width, input.height, input.bitsPerPixel) + 2 * rowBytes + profileBytes +
                     input.profileBytes;
        need.what = "converting the colours";
        return need;
    };
    return RunImageFiles(parsed, files, memory, [&](LoadedImage& loaded, MemoryBudget&, const std::string& name) {
        ConvertImage(loaded.image, options, name);
        loaded.details.iccProfile = destination;
    });
}

} // namespace

const CommandDef kConvertCommand = {
    "convert",
    "convert INPUT OUTPUT",
    "convert the colours of RGB images with the library",
    "scanfx convert INPUT OUTPUT --profile NAME [--device NAME] [--device-profile FILE]... [--colour-dir DIR]\n"
    "scanfx convert INPUT... --output-dir DIR --profile NAME ...",
    R"(Converts the colours of the RGB image in INPUT with the scanfx library and writes it
to OUTPUT at the same depth and maxval: from the source profile NAME, a file of the
colour directory, to the destination the library resolves, which is the device's first
associated input-class ('scnr') profile, or "sRGB Color Space Profile.icm" when there
is none ('scanfx profiles' shows both). The intent is relative colorimetric.

Only 24- and 48-bit RGB images are converted, and only at maxval 255 or 65535: the
colour service reads every sample as a fraction of that full range, so an image of
another maxval is refused rather than given wrong colours. Grey and 1-bit images are
refused too. The output carries the destination profile it was converted to.
)",
    {kColourOptionGroup, kFileOptionGroup},
    R"(INPUT is a PNM (P3 or P6), TIFF or PNG file; OUTPUT is written as TIFF for .tif and
.tiff, PNG for .png and PNM (P6) otherwise; "-" is standard input or output (PNM
unless --format). OUTPUT is replaced only once the new image is complete. 'scanfx
demo' writes a wide-gamut RGB profile into its colour/ folder, which can serve as a
source.
)",
    "scanfx convert scan.tif srgb.tif --profile \"scanfx Wide RGB.icm\" --colour-dir out/colour\n",
    RunConvert,
};
