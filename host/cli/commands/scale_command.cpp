/* scanfx scale: image files resized with the library, one or a batch. */
#include "host/cli/commands/commands.h"
#include "host/cli/image_job.h"
#include "host/cli/target_size.h"
#include "host/errors.h"
#include "host/library/scaler.h"

namespace {

const OptionDef kScaleOptions[] = {
    {"--width", nullptr, ValueKind::kPixels, "W", "the new width in pixels", nullptr},
    {"--height", nullptr, ValueKind::kPixels, "H",
     "the new height in pixels; with only one of --width and --height the other side keeps the aspect ratio, "
     "rounded to the nearest pixel (halves up) and at least 1; with both, the image is stretched to exactly W x H",
     nullptr},
    {"--percent", nullptr, ValueKind::kPercent, "P",
     "scale both sides by P percent (up to three decimals, e.g. 37.5), each rounded to the nearest pixel and at "
     "least 1",
     nullptr},
};

/* The resolution after scaling `from` pixels to `to` on one axis. */
double ScaledResolution(double resolution, uint32_t from, uint32_t to) {
    return resolution * static_cast<double>(to) / static_cast<double>(from);
}

int RunScale(const ParsedArguments& parsed) {
    const FileOptions options = ReadFileOptions(parsed);
    if (options.outputDirectory.empty()) parsed.ExpectOperands(2, {"INPUT", "OUTPUT"});
    SizeRequest request;
    if (parsed.Has("--percent")) {
        if (parsed.Has("--width") || parsed.Has("--height")) {
            parsed.Refuse("--percent cannot be combined with --width or --height");
        }
        request.percentThousandths = parsed.Percent("--percent");
    } else if (!parsed.Has("--width") && !parsed.Has("--height")) {
        parsed.Refuse("give the new size with --width, --height or --percent");
    }
    if (parsed.Has("--width")) request.width = parsed.Pixels("--width");
    if (parsed.Has("--height")) request.height = parsed.Pixels("--height");

    const StepMemory memory = [&request](const ImageShape& input, const std::string& name) {
        const TargetSize size = ComputeTargetSize(input.width, input.height, request);
        StepNeed need;
        need.output = input;
        need.output.width = static_cast<uint32_t>(size.width);
        need.output.height = static_cast<uint32_t>(size.height);
        need.bytes = ScaleMemoryBytes(input, size.width, size.height, name);
        need.what = "scaling " + std::to_string(input.width) + " x " + std::to_string(input.height) + " to " +
                    std::to_string(size.width) + " x " + std::to_string(size.height);
        return need;
    };
    return RunImageFiles(parsed, options, memory, [&request](LoadedImage& loaded, MemoryBudget&, const std::string& name) {
        const Image& source = loaded.image;
        const TargetSize size = ComputeTargetSize(source.width, source.height, request);
        Image scaled = ResizeImage(source, size.width, size.height, name);
        Resolution& resolution = loaded.details.resolution;
        resolution.x = ScaledResolution(resolution.x, source.width, scaled.width);
        resolution.y = ScaledResolution(resolution.y, source.height, scaled.height);
        loaded.image = std::move(scaled);
    });
}

} // namespace

const CommandDef kScaleCommand = {
    "scale",
    "scale INPUT OUTPUT",
    "resize images with the library (--output-dir for many)",
    "scanfx scale INPUT OUTPUT --width W --height H\n"
    "scanfx scale INPUT OUTPUT --width W | --height H\n"
    "scanfx scale INPUT OUTPUT --percent P\n"
    "scanfx scale INPUT... --output-dir DIR (--width W | --height H | --percent P)",
    R"(Resizes the image in INPUT with the scanfx library and writes it to OUTPUT at the same
depth and maxval. Shrinking averages the area under each new pixel, enlarging
interpolates linearly between neighbours; every result is truncated, never rounded.
The resolution is scaled with the size on each axis (300 dpi halved is 150 dpi) and an
embedded colour profile is kept.
)",
    {Group(nullptr, kScaleOptions), kFileOptionGroup},
    R"(INPUT is a PNM (P1 to P6), TIFF or PNG file, found by its content; OUTPUT is written
as TIFF for .tif and .tiff, PNG for .png and PNM otherwise (P4, P5 or P6); "-" is
standard input or output (PNM unless --format). OUTPUT is replaced only once the new
image is complete.
)",
    "scanfx scale scan.tif preview.png --width 800\n"
    "scanfx scale scans/*.tif --output-dir previews --percent 25 -j 4\n",
    RunScale,
};
