// SPDX-License-Identifier: MIT
/* scanfx convert: an RGB image's colours converted with the library, from the profile
   embedded in it or the one --profile gives. */
#include <stdio.h>

#include <optional>

#include "host/cli/colour_options.h"
#include "host/cli/commands/commands.h"
#include "host/cli/image_job.h"
#include "host/core/problem.h"
#include "host/library/colour.h"
#include "host/library/conversion.h"
#include "host/library/icc_profile.h"

namespace {

const char kNoSource[] = "has no embedded ICC profile to convert from; give the source profile with --profile";

/* A convert run's profiles, made ready before any image is read (ConversionSetUp);
   each embedded profile is added to the private colour directory under a name made
   from its bytes as its image comes, whatever the number of workers, and no worker
   ever changes the setting another one reads. An image is converted in strips on up
   to threadsPerImage threads, each strip through colour objects of its own. */
class ConvertRun {
  public:
    /* Throws ToolError as ConversionSetUp does. */
    ConvertRun(const ColourOptions& options, uint32_t threadsPerImage)
        : options_(options), threadsPerImage_(threadsPerImage), setUp_(options) {}

    /* What converting an image of shape holds at most; refuses, before its pixels are
       read, an image that cannot be converted or that has no source profile. */
    StepNeed Need(const ImageShape& input, const std::string& name) const;

    /* Converts the image from its source profile and gives it the destination's. */
    void Convert(LoadedImage& loaded, const std::string& name);

  private:
    ColourOptions options_;
    uint32_t threadsPerImage_;
    ConversionSetUp setUp_;
};

StepNeed ConvertRun::Need(const ImageShape& input, const std::string& name) const {
    const std::string problem = ConvertibleProblem(input.bitsPerPixel, input.maxval);
    if (!problem.empty()) throw ToolError(name, problem);
    if (setUp_.SourceName().empty() && input.profileBytes == 0) throw ToolError(name, kNoSource);
    StepNeed need;
    need.output = input;
    const uint64_t destination = setUp_.Destination().size();
    need.output.profileBytes = destination;
    // The image with its embedded profile; for each strip, the colour service's copy
    // and parse of the source and the destination and the transform's tables (before
    // them, comparing or placing a profile reads back at most one source's bytes) and
    // a row's working copies; the output's copy of the destination, and the run's own,
    // counted for every image though held once.
    const uint64_t source = setUp_.SourceName().empty() ? input.profileBytes : setUp_.SourceBytes();
    const uint64_t rowBytes = StrideBytes(input.width, input.bitsPerPixel);
    const uint64_t strips = ConversionStrips(input.width, input.height, threadsPerImage_);
    need.bytes = ImageBytes(input.width, input.height, input.bitsPerPixel) + input.profileBytes +
                 strips * (ConversionStripBytes(source, destination) + 2 * rowBytes) + 2 * destination;
    need.what = "converting the colours";
    return need;
}

void ConvertRun::Convert(LoadedImage& loaded, const std::string& name) {
    const std::vector<uint8_t>& embedded = loaded.details.iccProfile;
    ConversionProfiles profiles;
    profiles.device = options_.device;
    profiles.destinationPath = setUp_.DestinationPath();
    if (!setUp_.SourceName().empty()) {
        profiles.sourceName = setUp_.SourceName();
        profiles.sourceSubject = options_.profile;
        profiles.sourceWording = "it";
        if (!embedded.empty() && setUp_.Directory().Find(embedded) != setUp_.SourceName()) {
            IccSummary summary;
            std::string problem;
            const bool described = ReadIccSummary(embedded, summary, problem) && !summary.description.empty();
            loaded.notes.push_back(name + ": converting from --profile '" + options_.profile +
                                   "', not from the profile embedded in the file" +
                                   (described ? " ('" + summary.description + "')" : std::string()));
        }
    } else {
        if (embedded.empty()) throw ToolError(name, kNoSource);
        const std::string problem = RgbProfileProblem(embedded);
        if (!problem.empty()) throw ToolError(name, "its embedded profile is " + problem);
        profiles.sourceName = setUp_.Directory().Place(embedded);
        profiles.sourceSubject = name;
        profiles.sourceWording = "its embedded profile";
    }
    const Image& image = loaded.image;
    ConvertImage(loaded.image, profiles, name, ConversionStrips(image.width, image.height, threadsPerImage_));
    loaded.details.iccProfile = setUp_.Destination();
}

int RunConvert(const ParsedArguments& parsed) {
    const FileOptions files = ReadFileOptions(parsed);
    const ColourOptions options = ReadColourOptions(parsed);
    SetUpColour(options);
    // Caught and thrown on so that the run, and with it the private colour directory,
    // is destroyed even for an exception that main does not catch: without a handler
    // the process may end without unwinding.
    // -j threads in all: shared between the images when there are fewer of them, each
    // image then cut into strips converted at once.
    const size_t images = files.outputDirectory.empty() ? 1 : parsed.operands.size();
    const uint32_t threadsPerImage =
        images >= files.jobs ? 1 : static_cast<uint32_t>(files.jobs / (images == 0 ? 1 : images));
    try {
        ConvertRun run(options, threadsPerImage);
        return RunImageFiles(
            parsed, files, [&run](const ImageShape& input, const std::string& name) { return run.Need(input, name); },
            [&run](LoadedImage& loaded, MemoryBudget&, const std::string& name) { run.Convert(loaded, name); });
    } catch (...) {
        throw;
    }
}

} // namespace

const CommandDef kConvertCommand = {
    "convert",
    "convert INPUT OUTPUT",
    "convert the colours of RGB images with the library",
    "scanfx convert INPUT OUTPUT [--profile PROFILE] [--device NAME] [--device-profile FILE]... [--colour-dir DIR]\n"
    "scanfx convert INPUT... --output-dir DIR [--profile PROFILE] ...",
    R"(Converts the colours of the RGB image in INPUT with the scanfx library and writes it
to OUTPUT at the same depth and maxval: from the source profile to the destination
the library resolves, which is the device's first associated input-class ('scnr')
profile, or "sRGB Color Space Profile.icm" of the colour directory when there is none
('scanfx profiles' shows both). The intent is relative colorimetric.

The source profile is the one embedded in INPUT (a TIFF's ICC profile tag, a PNG's
iCCP chunk, a JPEG's APP2 markers) unless --profile gives one: a file of the colour directory by its name, or
any ICC file by a path with a '/' in it (./scanner.icc). --profile wins over an
embedded profile; when the two differ, a note on standard error says so. An input
without an embedded profile (a PNM file never has one) needs --profile. Source and
destination must be RGB profiles of the input, display, output or colour-space class:
any other, or a file that is not a profile, is refused with what it is before a pixel
is converted.

Only 24- and 48-bit RGB images are converted, and only at maxval 255 or 65535: the
colour service reads every sample as a fraction of that full range, so an image of
another maxval is refused rather than given wrong colours. Grey and 1-bit images are
refused too. The output carries the destination profile it was converted to.

A large image is converted on several threads at once, each taking a band of its rows
through colour objects of its own, with the same result as one thread: as many
threads as -j (by default the processors the process may run on) and never more than
the image has bands of rows, or with --output-dir the -j count shared out among the
images when there are fewer images than that.
)",
    {kColourOptionGroup, kFileOptionGroup},
    R"(INPUT is a PNM (P3 or P6), TIFF, PNG or JPEG file; OUTPUT's format comes from its
extension as for 'scanfx scale' (.ppm .pnm, .tif .tiff, .png, .jpg .jpeg, .pdf), and
every page of a multi-page TIFF is converted, as scale does them. "-" is standard
input or output (PNM unless --format). OUTPUT is replaced only once the new image is
complete. 'scanfx demo' writes a wide-gamut RGB profile into its colour/ folder,
which can serve as a source.

The library finds profiles only by name in its colour directory, so for each run
convert copies the destination and the source profiles (each distinct embedded one
once) into a folder of its own, scanfx-colour-XXXXXX in $TMPDIR or /tmp, readable by
the user alone, and uses that as the colour directory. The folder is removed when the
run ends, after a failure too, and on SIGINT, SIGTERM and SIGHUP; only a kill that
cannot be caught (SIGKILL) leaves it behind.
)",
    "scanfx chart scan.tif --width 1240 --height 1754\n"
    "scanfx convert scan.tif srgb.tif --profile \"sRGB Color Space Profile.icm\"\n"
    "scanfx convert srgb.tif srgb.png\n",
    RunConvert,
};
