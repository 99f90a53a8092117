// SPDX-License-Identifier: MIT
/* scanfx scale: image files resized with the library, one or a batch. */
#include <optional>
#include <utility>

#include "host/cli/cleanup_options.h"
#include "host/cli/commands/commands.h"
#include "host/cli/image_job.h"
#include "host/cli/ocr_options.h"
#include "host/cli/target_size.h"
#include "host/core/problem.h"
#include "host/library/scaler.h"

namespace {

// Resizes images, after an optional clean-up, by giving the shared file runner two callbacks.
// RunScale reads the options into a ScaleSettings that stays constant; the memory callback then
// estimates from an image's shape what the work will need, and the step callback does the work on
// the loaded page. Both get the target size from ScaleTargetSize and the 1-bit method from
// BilevelFor, so the estimate and the work follow the same rules. The step works the size out
// afresh, because the clean-up can change the page after the estimate was made.
const Choice kBilevelModes[] = {
    {"threshold", static_cast<int>(BilevelScale::kThreshold),
     "the library scales the image at 1 bit: each new pixel is black when more than half of the area under it is, "
     "so a line thinner than half a new pixel (a 1-pixel rule shrunk to half its size) can vanish"},
    {"grey", static_cast<int>(BilevelScale::kGrey),
     "written as 8-bit grey (black 0, white 255): each new pixel is the mean of the area under it"},
    {"gray", static_cast<int>(BilevelScale::kGrey), nullptr},
    {"dither", static_cast<int>(BilevelScale::kDither),
     "scaled as grey, then written at 1 bit by Floyd-Steinberg error diffusion (serpentine), so that thin lines and "
     "grey areas keep their share of black"},
};
// "grey" and "gray" carry the same value, so code after the parsing sees one mode; the second
// spelling has no help text of its own.
const ChoiceList kBilevelChoices = Choices(kBilevelModes);

constexpr OptionDef kWidthOption = {"--width", nullptr, ValueKind::kPixels, "W", "the new width in pixels", nullptr};
constexpr OptionDef kHeightOption = {
    "--height",
    nullptr,
    ValueKind::kPixels,
    "H",
    "the new height in pixels; with only one of --width and --height the other side keeps the aspect ratio, "
    "rounded to the nearest pixel (halves up) and at least 1; with both, the image is stretched to exactly W x H",
    nullptr};
constexpr OptionDef kPercentOption = {
    "--percent",
    nullptr,
    ValueKind::kPercent,
    "P",
    "scale both sides by P percent (up to three decimals, e.g. 37.5), each rounded to the nearest pixel and at "
    "least 1",
    nullptr};
constexpr OptionDef kFitOption = {
    "--fit",
    nullptr,
    ValueKind::kBox,
    "WxH",
    "the largest size inside a box of W x H pixels that keeps the aspect ratio: the side that limits it fills the "
    "box, the other is rounded to the nearest pixel (halves up) and at least 1; an image already inside the box "
    "keeps its size unless --enlarge",
    nullptr};
constexpr OptionDef kEnlargeOption = {
    "--enlarge", nullptr, ValueKind::kFlag, nullptr, "let --fit enlarge an image smaller than its box", nullptr};
constexpr OptionDef kDpiOption = {
    "--dpi",
    nullptr,
    ValueKind::kDensity,
    "N",
    "scale to N dots per inch (XxY: X across and Y down) from the input's resolution: each side becomes its size x "
    "N / the input's, rounded to the nearest pixel (halves up) and at least 1, and the resolution written is N (in "
    "dots per cm for a file that states them); an input without a resolution needs --source-dpi",
    nullptr};
constexpr OptionDef kSourceDpiOption = {
    "--source-dpi",
    nullptr,
    ValueKind::kDensity,
    "N",
    "take the input's resolution to be N dots per inch (or XxY), whatever its file says: --dpi scales from it, and "
    "the other sizes write it scaled",
    nullptr};
constexpr OptionDef kBilevelOption = {
    "--bilevel",
    nullptr,
    ValueKind::kChoice,
    "MODE",
    "how a 1-bit image is scaled: threshold (by the library at 1 bit, thresholded at half, so that a 1-pixel rule "
    "shrunk to half its size vanishes), grey (written as 8-bit grey) or dither (grey diffused back to 1 bit); "
    "grey and dither refuse an input of another depth, which a batch (--output-dir) scales as it is",
    "threshold",
    &kBilevelChoices};

// The command's own options as kScaleCommand offers them. The size options appear again in
// kSizeOptions, which ReadSizeRequest reads, so a new one belongs in both tables.
const OptionDef kScaleOptions[] = {kWidthOption,   kHeightOption, kPercentOption,   kFitOption,
                                   kEnlargeOption, kDpiOption,    kSourceDpiOption, kBilevelOption};

// --source-dpi and --bilevel are left out because neither asks for a size; ReadScaleSettings binds
// them itself.
const SizeOptions kSizeOptions = {kWidthOption, kHeightOption, kPercentOption, kFitOption, kEnlargeOption, kDpiOption};

/* What scale does to every image, from its options. */
struct ScaleSettings {
    // Applied to a page before its scale; Any() tells whether there is something to do.
    CleanupSettings cleanup;
    bool resize = true; /* a size was asked for; without one, only the clean-up */
    // The size asked for, the resolution that overrides the file's, and the 1-bit method.
    ScaleRequest scale;
    // --output-dir was given, so inputs of mixed depth are expected and --bilevel grey or dither
    // does not refuse those that are not 1-bit.
    bool batch = false;
    bool reducesToBilevel = false; /* --output-depth 1, which --bilevel dither diffuses */
};

// Reads and checks what can be judged from the command line alone, before an image is opened. What
// depends on an image's depth or resolution is left to the callbacks in RunScale.
ScaleSettings ReadScaleSettings(const ParsedArguments& parsed, const FileOptions& options) {
    ScaleSettings settings;
    settings.cleanup = ReadCleanupSettings(parsed);
    settings.resize = ReadSizeRequest(parsed, kSizeOptions, settings.scale.size);
    // One of three things has to be asked for: a size, a clean-up or another output depth.
    // --source-dpi 300 alone is none of them and is refused.
    if (!settings.resize && !settings.cleanup.Any() && options.outputDepth == 0) {
        parsed.Refuse("give the new size with --width, --height or --percent, a box with --fit or a resolution with "
                      "--dpi, a clean-up option, or --output-depth");
    }
    parsed.Bind({{kSourceDpiOption, settings.scale.sourceDpi}, {kBilevelOption, settings.scale.bilevel}});
    settings.batch = !options.outputDirectory.empty();
    settings.reducesToBilevel = options.outputDepth == 1;
    CheckBilevelOutputDepth(settings.scale.bilevel, options.outputDepth);
    return settings;
}

/* How an image of shape is scaled: by --bilevel when it is 1-bit. Throws FieldError
   for grey or dither asked of another depth, unless in a batch. */
BilevelScale BilevelFor(const ScaleSettings& settings, const ImageShape& shape, const std::string& name) {
    // --bilevel dither for a grey page reduced to 1 bit is how it is reduced.
    const bool reduced = settings.reducesToBilevel && settings.scale.bilevel == BilevelScale::kDither;
    // The third argument lets a depth other than 1 bit pass. An 8-bit page with --bilevel dither
    // and --output-depth 1 passes even outside a batch; without --output-depth 1 the same page is
    // refused.
    return ScaleBilevel(settings.scale, shape.bitsPerPixel, settings.batch || reduced, name);
}

// Gathers the memory the scale takes, the shape it leaves and the words that describe it. A 1-bit
// page of 2480 x 3508 at --percent 25 with --bilevel grey reads "scaling 2480 x 3508 to 620 x 877
// as grey".
StepNeed NeedFor(const ImageShape& input, const TargetSize& size, BilevelScale bilevel, const std::string& name) {
    StepNeed need;
    need.bytes = ScaleMemoryBytes(input, size.width, size.height, name, bilevel);
    need.output = ResizedShape(input, size.width, size.height, bilevel);
    // Dither counts as grey here too, since it scales in grey before it goes back to 1 bit.
    need.what = "scaling " + std::to_string(input.width) + " x " + std::to_string(input.height) + " to " +
                std::to_string(size.width) + " x " + std::to_string(size.height) +
                (bilevel != BilevelScale::kThreshold && input.bitsPerPixel == 1 ? " as grey" : "");
    return need;
}

/* The need of the clean-up and then of the scale, for an image of input's shape turned
   by the orientation of its file (0 for none): the larger of the two, as the clean-up's
   pages are given back before the scale. */
StepNeed CleanAndScaleNeed(const ScaleSettings& settings, const ImageShape& input, uint16_t orientation,
                           const std::string& name) {
    // The target size has to come from the turned page. With --width 1000, a page stored as 3000 x
    // 2000 would become 1000 x 667, but turned by a quarter it is 2000 x 3000 and becomes 1000 x
    // 1500.
    const ImageShape oriented = OrientedShape(input, orientation, settings.cleanup);
    StepNeed need;
    need.output = oriented;
    const std::string cleaning = "cleaning up " + std::to_string(input.width) + " x " + std::to_string(input.height);
    // Holds when no size was asked for; otherwise NeedFor replaces the whole need, this text
    // included.
    need.what = cleaning;
    if (settings.resize) {
        const BilevelScale bilevel = BilevelFor(settings, oriented, name);
        const Resolution resolution = ScaleSourceResolution(settings.scale, oriented.resolution);
        need = NeedFor(oriented, ScaleTargetSize(settings.scale, oriented, resolution, name), bilevel, name);
    }
    // Only the bytes and the text change here, so a message names the step that needs the most.
    // The output stays the shape that the scale, or the turn alone, leaves.
    if (settings.cleanup.Any()) {
        const uint64_t cleanup = CleanupMemoryBytes(input, settings.cleanup);
        if (cleanup > need.bytes) {
            need.bytes = cleanup;
            need.what = cleaning;
        }
    }
    return need;
}

/* The need before the file's orientation is known (the readers tell the memory before
   the metadata): the larger of the page as stored and turned by a quarter. */
StepNeed CleanAndScaleNeed(const ScaleSettings& settings, const ImageShape& input, const std::string& name) {
    StepNeed need = CleanAndScaleNeed(settings, input, 0, name);
    // Without --auto-orient the file's orientation is not applied, so the stored shape is enough.
    // The need is replaced as a whole, so that its output and text belong to the same turn as its
    // bytes.
    if (settings.cleanup.autoOrient) {
        StepNeed turned = CleanAndScaleNeed(settings, input, 6, name);
        if (turned.bytes > need.bytes) need = turned;
    }
    return need;
}

// Settles every question about the command line first, then hands the two callbacks to
// RunImageFiles. They capture settings and parsed by reference, which holds because the run ends
// before this function returns.
int RunScale(const ParsedArguments& parsed) {
    FileOptions options = ReadFileOptions(parsed);
    const ScaleSettings settings = ReadScaleSettings(parsed, options);
    // The step below does not apply --output-depth, so the choice of dithering has to travel with
    // the file options.
    options.dither = settings.scale.bilevel == BilevelScale::kDither;
    // The output's format where one output is named (a batch's follow their inputs).
    const std::string named = !options.join.empty() ? options.join
                              : settings.batch      ? std::string()
                                                    : parsed.operands[1];
    // A format given outright wins over the one the output's name implies.
    const OcrRequest ocr = ReadOcrOptions(parsed, options.write.format ? options.write.format : FormatOfName(named));
    if (!ocr.textFile.empty() && settings.batch) {
        parsed.Refuse("--ocr-text writes one file and --output-dir a folder of documents: give --join or one INPUT");
    }
    // Comes after the refusals above, so that nothing is started for a command line that is turned
    // down.
    options.ocr = StartOcr(ocr, options.jobs, options.write);
    options.ocrText = ocr.textFile;
    // The readers give the file's resolution with its size, so --dpi's new size is
    // known before the pixels are read, like every other.
    // A problem of one image's scale (about the image) fails that image alone.
    const StepMemory memory = [&](const ImageShape& input, const std::string& name) {
        try {
            return CleanAndScaleNeed(settings, input, name);
        } catch (const FieldError& error) {
            // No value is returned after this, so the callback relies on Refuse not returning.
            parsed.Refuse(error);
        }
    };
    const ImageStep scaleStep = [&](LoadedImage& loaded, MemoryBudget& budget, const std::string& name) {
        // The clean-up has to come first: a turn or a crop changes the width and height from which
        // the new size is worked out. The prefix, such as "scan.tif: page 3: ", is for the notes
        // on what was done.
        if (settings.cleanup.Any()) {
            const std::string prefix = name + ": page " + std::to_string(loaded.page) + ": ";
            if (!CleanPage(loaded.image, loaded.details, settings.cleanup, name, prefix, loaded.notes)) {
                // A page that CleanPage turns down is marked and left unscaled.
                loaded.skipped = true;
                return;
            }
        }
        // With only a clean-up or --output-depth asked for, the page keeps its size and
        // resolution.
        if (!settings.resize) return;
        // Taken from the loaded image and not from the shape given to the memory callback, which
        // may describe the page before it was turned or cropped. It also keeps the old depth for
        // the comparison at the end.
        ImageShape input;
        input.width = loaded.image.width;
        input.height = loaded.image.height;
        input.bitsPerPixel = loaded.image.bitsPerPixel;
        input.maxval = loaded.image.maxval;
        input.profileBytes = loaded.details.iccProfile.size();
        const Resolution resolution = ScaleSourceResolution(settings.scale, loaded.details.resolution);
        // A page of 2480 x 3508 at 300 dpi with --dpi 200 becomes 1653 x 2339: 2480 x 200 / 300 is
        // 1653.3 and 3508 x 200 / 300 is 2338.7.
        const TargetSize size = ScaleTargetSize(settings.scale, input, resolution, name);
        const BilevelScale bilevel = BilevelFor(settings, input, name);
        // A crop can give a size request a larger result than the page's own size
        // (--width of a narrow strip): judged again against the limit.
        if (settings.cleanup.cropBorder) {
            // A page of 2000 x 3000 with --width 1000 is estimated at 1000 x 1500. Cropped to a
            // strip of 100 x 3000, the same request gives 1000 x 30000, twenty times the pixels.
            budget.Check(ScaleMemoryBytes(input, size.width, size.height, name, bilevel), name, "the cropped page");
        }
        // The old image is moved in and replaced by the result, so from here on its former size
        // and depth are found only in input.
        loaded.image = ResizeImage(std::move(loaded.image), size.width, size.height, name, bilevel);
        // Starts from the source resolution, so a --source-dpi is carried into the output. A page
        // 3000 pixels wide at 300 dpi, scaled with --width 1000, is written at 100 dpi on both
        // axes.
        loaded.details.resolution = ScaledResolution(resolution, settings.scale.size, size);
        // Once a 1-bit page has become 8-bit grey, what was noted of its bilevel storage no longer
        // describes it.
        if (loaded.image.bitsPerPixel != input.bitsPerPixel) loaded.details.bilevel = BilevelStorage::kUnknown;
    };
    // Wraps the step as a whole, so that a FieldError from the clean-up, the size or the 1-bit
    // choice is reported in the same way as one from the estimate.
    const ImageStep step = [&](LoadedImage& loaded, MemoryBudget& budget, const std::string& name) {
        try {
            scaleStep(loaded, budget, name);
        } catch (const FieldError& error) {
            parsed.Refuse(error);
        }
    };
    return RunImageFiles(parsed, options, memory, step);
}

} // namespace

const CommandDef kScaleCommand = {
    "scale",
    "scale INPUT OUTPUT",
    "resize images with the library (--output-dir for many)",
    "scanfx scale INPUT OUTPUT --width W --height H\n"
    "scanfx scale INPUT OUTPUT --width W | --height H\n"
    "scanfx scale INPUT OUTPUT --percent P\n"
    "scanfx scale INPUT OUTPUT --fit WxH [--enlarge]\n"
    "scanfx scale INPUT OUTPUT --dpi N [--source-dpi N]\n"
    "scanfx scale INPUT... --output-dir DIR (--width W | --height H | --percent P | --fit WxH | --dpi N)\n"
    "scanfx scale INPUT OUTPUT [--auto-orient] [--rotate 90|180|270] [--crop-border] [--deskew] [--despeckle N]\n"
    "             [--skip-blank[=PERCENT]] [size options]",
    R"(Resizes the image in INPUT with the scanfx library and writes it to OUTPUT at the same
depth and maxval. Shrinking averages the area under each new pixel, enlarging
interpolates linearly between neighbours; every result is truncated, never rounded.
A 1-bit image is thresholded back to 1 bit by the library, unless --bilevel has it
scaled as grey and written as grey or dithered back to 1 bit.

The new size is given in pixels (--width, --height), as a percentage (--percent), as a
box to fit in (--fit) or as a resolution to reach (--dpi, from the input's own or
--source-dpi). The resolution written follows the request: --dpi writes the one asked
for; --percent scales it by the percentage, and --fit or a single --width or --height
by the one factor they imply, the same on both axes; --width and --height together
scale each axis with its side (300 dpi halved is 150 dpi). An embedded colour profile
is kept. --output-depth writes the scaled page at fewer bits (a 48-bit master as a
24-bit preview that JPEG holds); alone, it is the only change.

The clean-up options work on each page before it is scaled, in this order: the
file's orientation (--auto-orient) and --rotate, --crop-border, --deskew,
--despeckle, then --skip-blank, which leaves a blank page out of the document; with
one of them the size is optional and the page keeps the size they leave it. A note
on standard error says what each did ("scan.tif: page 3: deskewed by 1.70°").
)",
    {Group(nullptr, kScaleOptions), kCleanupOptionGroup, kFileOptionGroup, kOcrOptionGroup},
    R"(INPUT is a PNM (P1 to P6), TIFF, PNG or JPEG file, found by its content. OUTPUT's
format comes from its extension: .pbm .pgm .ppm .pnm PNM (P4, P5 or P6), .tif .tiff
TIFF, .png PNG, .jpg .jpeg JPEG (8-bit grey and 24-bit RGB only), .pdf PDF; another
is refused unless --format says. "-" is standard input or output (PNM unless
--format). OUTPUT is replaced only once the new image is complete.

Every page of a multi-page TIFF is scaled, one page at a time: into a TIFF or PDF
they stay one document, each page with its own size, depth, resolution and profile;
a PNG, JPEG or PNM output takes one page (--page N), or each page goes into its own
file with --split. --join puts the pages of all inputs into one TIFF or PDF. A PDF
page is the image's size at its resolution (72 dpi when it states none), so a 300
dpi A4 scan makes an A4 page.

PNM files state no resolution: --dpi needs --source-dpi for them, and a PNM output
keeps none. The metadata an archive relies on (the text fields Make, Model,
Software, DateTime, ImageDescription, Artist and Copyright, which TIFF holds as tags
and JPEG in its EXIF block; the orientation; XMP; PNG text; an EXIF block) is kept
where the output's format has a place for it. An EXIF block written states the
resolution and size of the image written; an orientation is carried as it is, not
applied to the pixels.
)",
    "scanfx chart page.tif --depth 1\n"
    "scanfx scale page.tif preview.png --fit 800x800 --bilevel grey\n"
    "scanfx scale page.tif fax.tif --source-dpi 300 --dpi 200 --bilevel dither\n"
    "scanfx scale *.tif --output-dir previews --percent 25 -j 4\n"
    "scanfx scale page.tif clean.pdf --crop-border --deskew --skip-blank --percent 50\n"
    "scanfx chart master.tif --depth 48\n"
    "scanfx scale master.tif preview.jpg --percent 25 --output-depth 24\n",
    RunScale,
};
