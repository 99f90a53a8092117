// SPDX-License-Identifier: MIT
/* scanfx scan: pages from a SANE scanner, scaled and converted with the library, into
   one file, one document or numbered files. */
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "host/cli/cleanup_options.h"
#include "host/cli/colour_options.h"
#include "host/cli/commands/commands.h"
#include "host/cli/commands/scan_command.h"
#include "host/cli/image_job.h"
#include "host/cli/ocr_options.h"
#include "host/cli/target_size.h"
#include "host/core/problem.h"
#include "host/formats/formats.h"
#include "host/library/scaler.h"
#include "host/library/wide_text.h"
#include "host/scan/scan_job.h"

namespace {

// Turns the words of a scan command line into one ScanSettings and hands it to RunScan. The
// constant tables define the options and the words they accept; ReadSettings binds the parsed
// arguments to fields by those same definitions, then refuses combinations that contradict each
// other. Locals held as optionals tell an option that was given from a field's default, which
// several refusals depend on. Derived fields such as the batch flag are set before the checks that
// read them, and text recognition starts last, once the combination has been accepted.
// ReadScanSettings wraps this for callers outside the file, and kScanCommand ties the options,
// help and entry function together.
const Choice kModes[] = {
    {"lineart", static_cast<int>(ScanMode::kLineart),
     "black and white at 1 bit: the device's Lineart (or Binary) mode, else its grey mode at 1 bit"},
    {"gray", static_cast<int>(ScanMode::kGrey), "grey: the device's Gray (or Grey) mode"},
    {"grey", static_cast<int>(ScanMode::kGrey), nullptr},
    {"color", static_cast<int>(ScanMode::kColour), "RGB: the device's Color (or Colour) mode"},
    {"colour", static_cast<int>(ScanMode::kColour), nullptr},
};
// The option definitions point at this list, so it has to live as long as they do. Both spellings
// of grey, and both of colour, carry the same ScanMode value, so code after parsing can't tell
// which was typed; the second spelling of each has no help text of its own.
const ChoiceList kModeChoices = Choices(kModes);

// Here the value is the bit count itself, not an enumerator, so ReadSettings can compare it as a
// number: 8 and 16 are above 1 and clash with lineart, while 1 does not.
const Choice kSampleDepths[] = {
    {"1", 1, "1 bit per sample"},
    {"8", 8, "8 bits per sample: 8-bit grey or 24-bit RGB"},
    {"16", 16, "16 bits per sample: 16-bit grey or 48-bit RGB"},
};
const ChoiceList kSampleDepthChoices = Choices(kSampleDepths);

// The words differ from the enumerators: adf becomes kFeeder. The duplex source is a device that
// reads both sides itself, and is separate from the --duplex option, which makes two passes over a
// feeder that reads one side.
const Choice kSources[] = {
    {"flatbed", static_cast<int>(ScanSource::kFlatbed), "the device's source named Flatbed"},
    {"adf", static_cast<int>(ScanSource::kFeeder),
     "the device's first source whose name holds ADF or Automatic Document Feeder (and not Duplex)"},
    {"duplex", static_cast<int>(ScanSource::kDuplex),
     "the device's first source whose name holds Duplex: both sides of each sheet from the feeder"},
};
const ChoiceList kSourceChoices = Choices(kSources);

// ReadSettings tests only whether a choice was given, not its number. A second entry here would
// therefore act as manual until the code there looks at the value.
const Choice kDuplexModes[] = {
    {"manual", 1,
     "a single-sided feeder: the fronts, then, asked to turn the stack over, the backs; each front followed by its "
     "back (--backs)"},
};
const ChoiceList kDuplexChoices = Choices(kDuplexModes);

const Choice kBilevelModes[] = {
    {"threshold", static_cast<int>(BilevelScale::kThreshold), "by the library at 1 bit, thresholded at half"},
    {"grey", static_cast<int>(BilevelScale::kGrey), "written as 8-bit grey"},
    {"gray", static_cast<int>(BilevelScale::kGrey), nullptr},
    {"dither", static_cast<int>(BilevelScale::kDither), "scaled as grey, then diffused back to 1 bit"},
};
// Bound to an optional in ReadSettings, so that an explicit --bilevel threshold can be refused
// where it has no use, while the default threshold passes unnoticed.
const ChoiceList kBilevelChoices = Choices(kBilevelModes);

constexpr OptionDef kDeviceOption = {
    "--device",
    nullptr,
    ValueKind::kText,
    "NAME",
    "the SANE device, as 'scanfx devices' lists it (test:0), or a backend by its name (test)",
    "the first device SANE finds"};
// The default shown is words for the help, not a value to parse: with no --mode the field keeps
// what ScanSettings starts with. The definition can be constexpr although the choice list is not,
// because it needs only the list's address, which is fixed for an object of static lifetime.
constexpr OptionDef kModeOption = {"--mode",
                                   nullptr,
                                   ValueKind::kChoice,
                                   "MODE",
                                   "lineart, gray or color, each the device's mode of that name",
                                   "the device's",
                                   &kModeChoices};
constexpr OptionDef kDepthOption = {"--depth",
                                    nullptr,
                                    ValueKind::kChoice,
                                    "BITS",
                                    "bits per sample: 1, 8 or 16",
                                    "8 with --mode gray or color, 1 with lineart, else the device's",
                                    &kSampleDepthChoices};
// This is the resolution the device scans at; --dpi is the one the result is scaled to. With
// --resolution 600 --dpi 150 the factor is 150 / 600, so each side of the written page has a
// quarter of the scanned pixels.
constexpr OptionDef kResolutionOption = {
    "--resolution", nullptr, ValueKind::kCount, "N", "scan at N dots per inch", "the device's", nullptr, 100000};
// The help names the feeder as the source with --batch, yet ReadSettings leaves the field as it
// was when no source is given. It refuses only an explicit flatbed there.
constexpr OptionDef kSourceOption = {"--source",
                                     nullptr,
                                     ValueKind::kChoice,
                                     "SOURCE",
                                     "flatbed, adf (the document feeder) or duplex (the feeder, both sides)",
                                     "the device's; the feeder with --batch",
                                     &kSourceChoices};
constexpr OptionDef kAreaOption = {
    "--area",
    nullptr,
    ValueKind::kArea,
    "LEFT,TOP,WxH",
    "scan W x H millimetres whose top left corner is LEFT mm from the device's left edge and TOP mm from its top "
    "(the device's tl-x, tl-y, br-x and br-y)",
    "the device's"};
// Parsed as a paper size but bound to a Rectangle, as --area is, so either one can fill the same
// area field. ReadSettings refuses the two together.
constexpr OptionDef kPageSizeOption = {
    "--page-size",
    nullptr,
    ValueKind::kPaper,
    "SIZE",
    "scan a page of that size at the device's top left corner: a4, a5, letter, legal, or WxH in millimetres",
    nullptr};
// Fields are filled by position, so the empty default, the empty choice list and the zero are
// written out to reach the last one. This is the only definition here that sets it, and the only
// one whose help lets the option be repeated. The help also promises an order: these settings
// follow the named options, since a mode may first have to make an option active.
constexpr OptionDef kDeviceOptionOption = {
    "--device-option",
    nullptr,
    ValueKind::kSetting,
    "NAME=VALUE",
    "set the device's own option NAME (as 'scanfx devices --device NAME' lists them: test-picture ...) to VALUE, "
    "checked against the values it offers (yes or no for a switch); set after the options above, so that an "
    "option they make active can be set; may be repeated",
    nullptr,
    nullptr,
    0,
    true};
// One of three ways into a batch, with --batch-prompt and --duplex manual. ReadSettings folds them
// into one flag, so a rule for batches in general should test that flag and not this option alone.
constexpr OptionDef kBatchOption = {
    "--batch",
    nullptr,
    ValueKind::kFlag,
    nullptr,
    "scan every page of the document feeder until it is empty, into one TIFF or PDF file, or into numbered files "
    "when OUTPUT holds a page number",
    nullptr};
constexpr OptionDef kBatchPromptOption = {
    "--batch-prompt",
    nullptr,
    ValueKind::kFlag,
    nullptr,
    "scan pages one at a time from the source as set (a flatbed), as --batch writes them: after each page, place "
    "the next and press Enter (q and Enter, or the end of standard input, to finish)",
    nullptr};
constexpr OptionDef kDuplexOption = {
    "--duplex",
    nullptr,
    ValueKind::kChoice,
    "MODE",
    "manual: two-sided sheets on a single-sided feeder, as --batch writes them; the feeder's pages are the fronts, "
    "then, after the question on standard error is answered on standard input (Enter; q or the end of input stops "
    "with nothing written), the same stack turned over gives the backs, as many as the fronts; the sides are held "
    "in unnamed files of the output's folder until both passes are done",
    nullptr,
    &kDuplexChoices};
// The limit counts sheets with --duplex, so 3 there allows three fronts and three backs. It is
// accepted with any of the three batch options, though its help names --batch.
constexpr OptionDef kMaxPagesOption = {"--max-pages",
                                       nullptr,
                                       ValueKind::kCount,
                                       "N",
                                       "with --batch, stop after N pages (with --duplex, N sheets)",
                                       "until the feeder is empty",
                                       nullptr,
                                       100000};

// Holds copies of the definitions for the first help group. An option that ReadSettings binds also
// needs a place in one of the groups of kScanCommand; --bilevel, for example, is in the size group
// and --backs in the files group.
const OptionDef kScanOptions[] = {kDeviceOption, kModeOption,        kDepthOption,    kResolutionOption,
                                  kSourceOption, kAreaOption,        kPageSizeOption, kDeviceOptionOption,
                                  kBatchOption,  kBatchPromptOption, kDuplexOption,   kMaxPagesOption};

constexpr OptionDef kDpiOption = {
    "--dpi",
    nullptr,
    ValueKind::kDensity,
    "N",
    "scale the scan to N dots per inch (XxY: X across and Y down) from the resolution it was scanned at; the "
    "resolution written is N",
    nullptr};
constexpr OptionDef kWidthOption = {"--width", nullptr, ValueKind::kPixels, "W", "scale to a width of W pixels",
                                    nullptr};
constexpr OptionDef kHeightOption = {
    "--height",
    nullptr,
    ValueKind::kPixels,
    "H",
    "scale to a height of H pixels; with only one of --width and --height the other side keeps the aspect ratio",
    nullptr};
constexpr OptionDef kPercentOption = {"--percent", nullptr, ValueKind::kPercent, "P", "scale both sides by P percent",
                                      nullptr};
// The smaller of the two ratios decides. A 1600 x 1000 scan with --fit 800x600 has ratios 0.5 and
// 0.6, so 0.5 is used and the result is 800 x 500.
constexpr OptionDef kFitOption = {
    "--fit",
    nullptr,
    ValueKind::kBox,
    "WxH",
    "scale to the largest size inside W x H that keeps the aspect ratio (only shrinking, unless --enlarge)",
    nullptr};
// Matters only when the scan is smaller than the box. A 400 x 250 scan with --fit 800x600 stays as
// it is without this flag, and becomes 800 x 500 with it.
constexpr OptionDef kEnlargeOption = {
    "--enlarge", nullptr, ValueKind::kFlag, nullptr, "let --fit enlarge a scan smaller than its box", nullptr};
constexpr OptionDef kBilevelOption = {
    "--bilevel",
    nullptr,
    ValueKind::kChoice,
    "MODE",
    "how a 1-bit scan is scaled: threshold, grey or dither, as 'scanfx scale --bilevel' does",
    "threshold",
    &kBilevelChoices};

// The six options that ReadSizeRequest is given to work out the target size. kScanSizeOptions
// repeats them for the help and adds --bilevel, so a new size option has to go into both.
const SizeOptions kSizeOptions = {kWidthOption, kHeightOption, kPercentOption, kFitOption, kEnlargeOption, kDpiOption};

const OptionDef kScanSizeOptions[] = {kDpiOption, kWidthOption,   kHeightOption, kPercentOption,
                                      kFitOption, kEnlargeOption, kBilevelOption};

constexpr OptionDef kDeviceProfileOption = {
    "--device-profile",
    nullptr,
    ValueKind::kText,
    "FILE",
    "the device's ICC profile, a file of the colour directory: associated with the device, and the scan's colours "
    "converted from it",
    nullptr};
constexpr OptionDef kEmbedProfileOption = {
    "--embed-profile",
    nullptr,
    ValueKind::kText,
    "FILE",
    "the device's ICC profile (a path, or a file of the colour directory) embedded in every page with its pixels "
    "as scanned, unconverted, as an archival master keeps them",
    nullptr};
const OptionDef kScanColourOptions[] = {kDeviceProfileOption, kEmbedProfileOption, kColourDirOption};

// Reads the colour options into the settings and refuses contradictions between them. ReadSettings
// calls it after its own Bind, so these three options are not bound there.
void ReadColour(const ParsedArguments& parsed, ScanSettings& settings) {
    // Held apart from the settings so that the clash with --device-profile can be refused before
    // the field is filled.
    std::optional<std::string> embedProfile;
    std::optional<std::string> colourDirectory;
    parsed.Bind({{kDeviceProfileOption, settings.deviceProfile},
                 {kEmbedProfileOption, embedProfile},
                 {kColourDirOption, colourDirectory}});
    if (!settings.deviceProfile.empty()) {
        // The checks are given the field's name and not the option's spelling. A FieldError thrown
        // here passes through ReadSettings and becomes a usage refusal in ReadScanSettings.
        CheckColourText("device_profile", settings.deviceProfile);
        // Only the device profile has its name checked, since it must be a file of the colour
        // directory. The embedded profile may also be a path.
        CheckColourName("device_profile", settings.deviceProfile);
    }
    if (embedProfile) {
        if (!settings.deviceProfile.empty()) {
            parsed.Refuse("--embed-profile keeps the pixels as scanned and --device-profile converts them: give one");
        }
        settings.embedProfile = *embedProfile;
    }
    if (colourDirectory) {
        settings.colourDirectory = *colourDirectory;
        CheckColourDirectory(settings.colourDirectory);
        // Comes after both profile fields are filled, because a directory alone has nothing to
        // look up: either profile is enough to justify it.
        if (settings.deviceProfile.empty() && settings.embedProfile.empty()) {
            parsed.Refuse("--colour-dir is for --device-profile or --embed-profile");
        }
    }
}

// Builds the settings in three stages: bind the options, derive fields and refuse clashes between
// them, then check the output's name and format against the result. Refusals end the call, so each
// later step may rely on the earlier ones having passed.
ScanSettings ReadSettings(const ParsedArguments& parsed) {
    // Has to come before operands[0] is read, which would be out of range on a command line with
    // no OUTPUT.
    parsed.ExpectOperands(1, {"OUTPUT"});
    ScanSettings settings;
    settings.output = parsed.operands[0];
    settings.write = ReadWriteOptions(parsed, settings.output);
    settings.outputDepth = ReadOutputDepth(parsed);
    settings.fields = ReadPageFields(parsed);
    settings.quiet = parsed.quiet;
    // These locals stay optional because their presence matters as well as their value: two
    // exclude each other, and others are refused without the option they belong to.
    std::optional<Rectangle> area;
    std::optional<Rectangle> pageSize;
    bool feeder = false;
    std::optional<int> duplex;
    std::optional<BacksOrder> backs;
    std::optional<uint32_t> maxPages;
    std::optional<BilevelScale> bilevel;
    parsed.Bind({{kDeviceOption, settings.device},
                 {kModeOption, settings.mode},
                 {kDepthOption, settings.depth},
                 {kResolutionOption, settings.resolution},
                 {kSourceOption, settings.source},
                 {kDeviceOptionOption, settings.deviceOptions},
                 {kAreaOption, area},
                 {kPageSizeOption, pageSize},
                 {kBatchOption, feeder},
                 {kBatchPromptOption, settings.prompt},
                 {kDuplexOption, duplex},
                 {kBacksOption, backs},
                 {kMaxPagesOption, maxPages},
                 {kBilevelOption, bilevel}});
    settings.maxMemory = ReadMemoryLimit(parsed);
    if (area && pageSize) parsed.Refuse("--area and --page-size cannot be combined");
    // The first element spells out the pair type so that the second can be written as plain
    // braces. The pairs hold references, so nothing is copied. At most one of the two was given by
    // now, so the loop sets the area once or leaves it as it was.
    for (const auto& [option, given] : {std::pair<const OptionDef&, const std::optional<Rectangle>&>{kAreaOption, area},
                                        {kPageSizeOption, pageSize}}) {
        if (!given) continue;
        settings.area = *given;
        // Keeps the option's name with its given text, so the area can later be named as the user
        // asked for it, for example --page-size a4, which the rectangle alone no longer shows.
        settings.areaFlag = std::string(option.name) + " " + parsed.GivenText(option);
    }
    if (settings.prompt && feeder) {
        parsed.Refuse("--batch scans the feeder and --batch-prompt a page at a time: give one");
    }
    if (settings.prompt && settings.source == ScanSource::kFeeder) {
        parsed.Refuse("--batch-prompt asks for each page on the glass, and --source adf feeds them: use --batch");
    }
    // Presence is enough while manual is the only choice.
    settings.manualDuplex = duplex.has_value();
    if (settings.manualDuplex && settings.prompt) {
        parsed.Refuse("--duplex manual scans the feeder twice and --batch-prompt a page at a time: give one");
    }
    // Leaves two sources: the feeder, or none given. Flatbed is thus refused here for manual
    // duplex, and so is duplex, where the device would already read both sides in one pass.
    if (settings.manualDuplex && settings.source != ScanSource::kAsSet && settings.source != ScanSource::kFeeder) {
        parsed.Refuse("--duplex manual scans each side from the document feeder: give --source adf or none");
    }
    if (backs) {
        if (!settings.manualDuplex) parsed.Refuse("--backs is for --duplex manual");
        settings.backs = *backs;
    }
    // From here on, batch means that more than one page may come, whichever option asked for it.
    // The checks below on the page limit, the page number and the format all read it, so it must
    // be set before them.
    settings.batch = feeder || settings.prompt || settings.manualDuplex;
    if (maxPages) settings.maxPages = *maxPages;
    // The result says whether any scaling was asked for, and the size goes into the field passed
    // in. The --bilevel check below needs that answer.
    settings.resize = ReadSizeRequest(parsed, kSizeOptions, settings.size);
    settings.cleanup = ReadCleanupSettings(parsed);
    if (bilevel) settings.bilevel = *bilevel;
    ReadColour(parsed, settings);

    if (settings.mode == ScanMode::kLineart && settings.depth > 1) {
        parsed.Refuse("--mode lineart scans at 1 bit; --depth " + std::to_string(settings.depth) +
                      " is for gray or color");
    }
    // --bilevel dither is also how grey is written at --output-depth 1.
    const bool reducesToBilevel = settings.outputDepth == 1;
    // Runs even when --bilevel was not given, so it sees the default mode too. The two checks
    // after it look at the option itself and concern only an explicit choice.
    CheckBilevelOutputDepth(settings.bilevel, settings.outputDepth);
    // With --mode lineart, --bilevel grey alone is refused, while adding --dpi 150 lets it
    // through. With --output-depth 1 it needs no scaling, since the mode then says how the page is
    // brought down to 1 bit.
    if (bilevel && !settings.resize && !reducesToBilevel) parsed.Refuse("--bilevel is for scaling (--dpi or a size)");
    // Refuses only modes known to be grey or colour. With no --mode the device decides, and
    // whether the scan will be 1-bit can't be told yet, so the option is let through.
    if (bilevel && !reducesToBilevel && (settings.mode == ScanMode::kGrey || settings.mode == ScanMode::kColour)) {
        parsed.Refuse("--bilevel is for 1-bit scans (--mode lineart)");
    }
    // Prompted batches are excepted because the glass is where their pages lie. Manual duplex with
    // a flatbed was already refused above, so what reaches this is --batch itself.
    if (settings.batch && !settings.prompt && settings.source == ScanSource::kFlatbed) {
        parsed.Refuse("--batch scans from the document feeder, not --source flatbed");
    }
    if (maxPages && !settings.batch) parsed.Refuse("--max-pages is for --batch");

    // An explicit --format has to be known along with the name, because the compression, page and
    // text checks that follow all depend on the resulting format.
    const ImageFormat format = OutputFormatFor(settings.output, settings.write.format);
    CheckCompression(format, settings.write.compression);
    // Empty means one output file and a value means numbered files. It also stays empty when the
    // name's '%' is malformed and this is not a batch.
    std::optional<PagePattern> pattern;
    try {
        pattern = ReadPagePattern(settings.output);
    } catch (const std::invalid_argument& refusal) {
        // A single output's name is taken as it is; a batch's '%' must be a page number.
        if (settings.batch) parsed.Refuse("OUTPUT " + std::string(refusal.what()));
    }
    if (pattern && !settings.batch) {
        parsed.Refuse("OUTPUT '" + settings.output + "' holds a page number, which is for --batch");
    }
    // A batch needs either a page number or a format of many pages. So scan-%03d.png and pages.pdf
    // both pass with --batch, while page.png is refused, having no place for a second page.
    if (settings.batch && !pattern && !HoldsPages(format)) {
        parsed.Refuse("--batch into one file needs a format of many pages (" + PageFormatNames() +
                      "); for files of one page each, give OUTPUT a page number such as scan-%03d.png");
    }
    const OcrRequest ocr = ReadOcrOptions(parsed, format);
    // Pages are recognised while the next are scanned, on every core.
    settings.ocr = StartOcr(ocr, UsableProcessors(), settings.write);
    settings.ocrText = ocr.textFile;
    return settings;
}

} // namespace

// The entry for callers outside this file, which is why it stands between the two unnamed
// namespaces. It adds only the translation of FieldError; other exceptions pass through unchanged.
ScanSettings ReadScanSettings(const ParsedArguments& parsed) {
    // serve takes the refusals of a request's settings as usage errors, as the command line's.
    try {
        return ReadSettings(parsed);
    } catch (const FieldError& error) {
        // Must not return, since the function has no value to give after it.
        parsed.Refuse(error);
    }
}

namespace {

// The settings are complete before RunScan is entered, so a usage error is reported before any
// scanning begins. Its result is the command's exit status.
int RunScanCommand(const ParsedArguments& parsed) { return RunScan(ReadScanSettings(parsed)); }

} // namespace

// The help repeats rules that ReadSettings enforces, such as which options exclude each other and
// what a batch needs of OUTPUT, so a change there has to be made here as well. The groups are
// where the option tables above join the command, and RunScanCommand, last, is the function that
// runs it. A const object at namespace scope is private to its file unless an earlier declaration
// makes it extern, so other files can use this one only through such a declaration.
const CommandDef kScanCommand = {
    "scan",
    "scan OUTPUT",
    "scan pages from a scanner (SANE) into files",
    "scanfx scan OUTPUT [--device NAME] [--mode MODE] [--depth BITS]\n"
    "scanfx scan OUTPUT ... [--resolution N] [--source SOURCE]\n"
    "scanfx scan OUTPUT ... [--area LEFT,TOP,WxH | --page-size SIZE] [--device-option NAME=VALUE ...]\n"
    "scanfx scan OUTPUT ... [--dpi N | --width W | --percent P | --fit WxH]\n"
    "scanfx scan OUTPUT ... [--device-profile FILE | --embed-profile FILE] [--colour-dir DIR]\n"
    "scanfx scan OUTPUT --batch [--max-pages N] | --batch-prompt | --duplex manual [--backs ORDER] ...\n"
    "scanfx scan OUTPUT ... [--output-depth BITS] [--artist TEXT] [--copyright TEXT] [--description TEXT]\n"
    "scanfx scan OUTPUT ... [--crop-border] [--deskew] [--despeckle N] [--skip-blank[=PERCENT]] [--rotate DEGREES]",
    R"(Scans a page with a scanner through SANE (libsane) and writes it to OUTPUT. The device
is --device, or the first one SANE finds; 'scanfx devices' lists them and what each
offers. --mode, --depth, --resolution and --source choose among the device's own
values by their usual names; a value the device does not offer is refused with the
ones it does. --area or --page-size chooses the part of the glass scanned, in
millimetres; one beyond the device's reach is refused with the most it scans.
--device-option sets any other option of the device by its own name, such as the
test device's picture (--device-option 'test-picture=Color pattern').

The page is scanned at the device's resolution and, with --dpi or a size, scaled
with the scanfx library as 'scanfx scale' does, the resolution written being the one
asked for. Before that, the clean-up options work on each page as they do for
'scanfx scale' (--rotate, --crop-border, --deskew, --despeckle, --skip-blank, in that
order); a page found blank is left out of the document, and numbered files are
numbered by the pages written. With --device-profile, the profile is associated with the device and the
scan's colours are converted from it with the library's colour object for the
device, as 'scanfx convert --device' does, to the destination the library resolves
(sRGB unless the device has an input-class profile); the output carries the
destination profile. With --embed-profile instead, the pixels are written as scanned
with the device's profile embedded, as an archival master keeps them. Without either
the pixels are written as scanned, with no profile.

--batch scans the pages of the document feeder until it is empty (or --max-pages):
into one multi-page TIFF or PDF file, or into numbered files when OUTPUT holds a
page number, %d or %0Nd (scan-%03d.png: scan-001.png, scan-002.png ...).
--batch-prompt does the same a page at a time from the glass, asking for each next
page on standard error and reading the answer on standard input. --duplex manual
scans two-sided sheets on a feeder that reads one side: the fronts until the feeder
is empty, then, once the stack is turned over and Enter pressed, the backs, and
writes each front followed by its back (the backs taken last first, as a turned
stack comes, unless --backs in-order); a blank side left out by --skip-blank still
counts as the sheet's side. Nothing is written before both passes are done. Sides
scanned elsewhere are put back together by 'scanfx scale FRONTS BACKS --join OUT
--collate'.

Each page records the device's make and model (as SANE lists them), the time it was
scanned, its resolution and the Software; --artist, --copyright and --description
add theirs.
)",
    {Group(nullptr, kScanOptions), kCleanupOptionGroup, Group("Size", kScanSizeOptions),
     Group("Colour", kScanColourOptions),
     Group("Files", kWritingOptionSpan, Span(kMaxMemoryOption), Span(kBacksOption)), kOcrOptionGroup},
    R"(OUTPUT's format comes from its extension ({extensions}; another is refused)
unless --format; "-" is standard output, written as PNM. It appears only once it is
complete. Grey comes at 1, 8 or 16 bits and colour as 24- or 48-bit RGB, with 1 =
black at 1 bit; a page of unknown length (a hand-held scanner) is read until the
device ends it.

Ctrl-C (SIGINT) cancels the scan at once: the device is stopped, nothing partial is
written (numbered files already complete are kept) and the exit status is 130. A
device that does not answer a cancel within 5 seconds is given up: the tool ends
there, saying so, with nothing more written (status 130 after Ctrl-C, else 1). When
the device fails during a batch, its message is shown and the exit status is 1; the
pages before the failure are kept, as their numbered files or as the document that
holds them. On a terminal, each page shows the bytes read and the rate.

SANE finds devices through its configuration (SANE_CONFIG_DIR, else /etc/sane.d).
The examples scan from 'test', SANE's virtual scanner, which comes with libsane.
)",
    "scanfx scan page.png --device test --mode gray --resolution 300\n"
    "scanfx scan card.png --device test --mode color --resolution 100 --area 10,10,85x55 "
    "--device-option 'test-picture=Color pattern'\n"
    "scanfx scan small.png --device test --mode lineart --resolution 600 --dpi 150\n",
    RunScanCommand,
};
