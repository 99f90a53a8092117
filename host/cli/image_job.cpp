// SPDX-License-Identifier: MIT
/* The options for files that scale and convert share, and their reading; the page
   loop is in page_loop.*, the runners in runners.* and batch_run.cpp. */
#include "host/cli/image_job.h"

#include <sched.h>

#include <thread>
#include <tuple>

#include "host/cli/ocr_options.h"
#include "host/core/problem.h"
#include "host/core/progress.h"
#include "host/formats/formats.h"
#include "host/formats/output_file.h"
#include "host/library/wide_text.h"

namespace {

/* --format's choices, from the format rows: each format's word, then its alias. */
std::vector<Choice> FormatChoiceItems() {
    std::vector<Choice> items;
    for (const FormatRow& row : Formats()) {
        items.push_back(Choice{row.word, static_cast<int>(row.format), row.choiceHelp});
        // An alias carries the same value as its format's word, so both read alike; its null help
        // marks it as a second spelling.
        if (row.alias != nullptr) items.push_back(Choice{row.alias, static_cast<int>(row.format), nullptr});
    }
    return items;
}
// Filled at start-up, before main. kFormatChoices below keeps a bare pointer into this vector, so
// the vector has to be defined first: globals of one file are initialised in the order they stand
// in.
const std::vector<Choice> kFormats = FormatChoiceItems();
const ChoiceList kFormatChoices{kFormats.data(), kFormats.size()};

/* --compress's choices, from the compressions' rows. */
std::vector<Choice> CompressionChoiceItems() {
    std::vector<Choice> items;
    for (const CompressionRow& row : Compressions()) {
        items.push_back(Choice{row.word, static_cast<int>(row.compression), row.help});
    }
    return items;
}
// The same order matters here as for kFormats: the list below points into this vector's storage.
const std::vector<Choice> kCompressions = CompressionChoiceItems();
const ChoiceList kCompressionChoices{kCompressions.data(), kCompressions.size()};

const Choice kSubsamplings[] = {
    {"444", static_cast<int>(ChromaSubsampling::k444), "colour at full resolution"},
    {"422", static_cast<int>(ChromaSubsampling::k422), "colour halved across"},
    {"420", static_cast<int>(ChromaSubsampling::k420), "colour halved on both axes"},
};
const ChoiceList kSubsamplingChoices = Choices(kSubsamplings);

// The cap is the one --jobs has as its largest value, so the default never exceeds what a user
// could ask for. It is never 0 either, as UsableProcessors() gives at least 1.
unsigned DefaultJobs() {
    const unsigned processors = UsableProcessors();
    return processors > static_cast<unsigned>(kMaxOutputsAtOnce) ? kMaxOutputsAtOnce : processors;
}

} // namespace

unsigned UsableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Pid 0 asks about the calling thread. Under taskset -c 0-3 on a machine of 16 cores this
    // gives 4, where the core count would start four times too many jobs. The call can fail, for
    // one when the kernel's CPU mask is larger than cpu_set_t; the core count then stands in.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when it cannot tell, and 0 jobs would do no work.
    return cores == 0 ? 1 : cores;
}

// The header declares this extern, which gives the constexpr external linkage; the options inside
// the unnamed namespaces stay private to this file.
constexpr OptionDef kPageOption = {"--page",     nullptr, ValueKind::kCount, "N", "only page N of a multi-page TIFF",
                                   "every page", nullptr, INT32_MAX};
constexpr OptionDef kMaxMemoryOption = {
    "--max-memory",
    nullptr,
    ValueKind::kMemory,
    "SIZE",
    "refuse an image whose reading, work and writing need more memory than SIZE bytes (K, M, G or T for binary "
    "multiples); the images of a batch share it",
    kDefaultMemoryLimitWords,
    nullptr,
    0,
    false,
    DefaultMemoryLimitText};

namespace {

// Each value is the bit count itself. None is 0, so ReadOutputDepth can use 0 for an option that
// was not given.
const Choice kOutputDepths[] = {
    {"1", 1, "1-bit black and white, from grey"},
    {"8", 8, "8-bit grey, from 16-bit grey"},
    {"16", 16, "16-bit grey"},
    {"24", 24, "24-bit RGB, from 48-bit RGB"},
    {"48", 48, "48-bit RGB"},
};
const ChoiceList kOutputDepthChoices = Choices(kOutputDepths);

const Choice kBacks[] = {
    {"reversed", static_cast<int>(BacksOrder::kReversed), "the last sheet's back first, as a turned stack comes"},
    {"in-order", static_cast<int>(BacksOrder::kInOrder), "the first sheet's back first"},
};
const ChoiceList kBacksChoices = Choices(kBacks);

constexpr OptionDef kFormatOption = {"--format",
                                     nullptr,
                                     ValueKind::kChoice,
                                     "F",
                                     "write F (pnm, tiff, png, jpeg or pdf) whatever the output's name says",
                                     nullptr,
                                     &kFormatChoices};
// One list serves every format, so the parser accepts words that a given format lacks.
// ReadWriteOptions judges the pair once the format is known.
constexpr OptionDef kCompressOption = {
    "--compress",
    nullptr,
    ValueKind::kChoice,
    "C",
    "the compression: none, lzw, deflate, g3, g4 (bilevel pages) or jpeg (8-bit grey and 24-bit RGB pages) for "
    "TIFF; none, deflate, g4 or jpeg for PDF; none or deflate for PNG (none writes it uncompressed); PNM has none "
    "and JPEG is always JPEG",
    "g4 for bilevel TIFF and PDF pages, else lzw for TIFF and deflate for PNG and PDF",
    &kCompressionChoices,
    0,
    false,
    nullptr,
    false,
    "compression"};
// The 32767 in the help's formula is half the divisor, so the integer division rounds to the
// nearest level: 128 gives 65407 / 65535 = 0, 129 gives 65662 / 65535 = 1, and 65535 gives 255.
constexpr OptionDef kOutputDepthOption = {
    "--output-depth",
    nullptr,
    ValueKind::kChoice,
    "BITS",
    "write each page at BITS bits per pixel, fewer than it has: 16-bit samples as 8 (48-bit RGB as 24, 16-bit grey "
    "as 8) by (v x 255 + 32767) / 65535, grey as 1 bit (black below half, or with --bilevel dither diffused); "
    "colour never becomes grey, nor does a page gain bits",
    "the depth of the page",
    &kOutputDepthChoices};
constexpr OptionDef kArtistOption = {
    "--artist",
    nullptr,
    ValueKind::kText,
    "TEXT",
    "the author of every page written (TIFF's Artist, PNG's Author, JPEG's EXIF Artist, the PDF's Author), in place "
    "of an input's",
    nullptr};
constexpr OptionDef kCopyrightOption = {
    "--copyright",
    nullptr,
    ValueKind::kText,
    "TEXT",
    "the copyright notice of every page written (TIFF's and EXIF's Copyright, PNG's Copyright text), in place of an "
    "input's",
    nullptr};
constexpr OptionDef kDescriptionOption = {
    "--description",
    nullptr,
    ValueKind::kText,
    "TEXT",
    "the description of every page written (TIFF's and EXIF's ImageDescription, PNG's Description, the PDF's "
    "Subject), in place of an input's",
    nullptr};
// A named string because kQualityOption keeps only its c_str(): a temporary would leave that
// pointer dangling. It and kQualityDefault must be defined before the option.
const std::string kQualityHelp =
    "the JPEG quality, 1 to " + std::to_string(kMaxJpegQuality) + ", for JPEG files and JPEG pages";
const std::string kQualityDefault = std::to_string(kDefaultJpegQuality);
// Not constexpr like its neighbours, since its texts are built at start-up. kWritingOptions copies
// it by value and so has to come after it.
const OptionDef kQualityOption = {
    "--quality", nullptr,        ValueKind::kCount, "Q", kQualityHelp.c_str(), kQualityDefault.c_str(),
    nullptr,     kMaxJpegQuality};
constexpr OptionDef kSubsamplingOption = {
    "--subsampling",
    nullptr,
    ValueKind::kChoice,
    "S",
    "how JPEG stores the colour of RGB pages: 444, 422 or 420 (smaller, but blurs fine coloured text)",
    "444",
    &kSubsamplingChoices};

/* The options about writing, which scan takes too. */
const OptionDef kWritingOptions[] = {kFormatOption,    kCompressOption,    kOutputDepthOption, kArtistOption,
                                     kCopyrightOption, kDescriptionOption, kQualityOption,     kSubsamplingOption};

// Fills the same page list as --page, which is why ReadFileOptions refuses the two together.
constexpr OptionDef kPagesOption = {
    "--pages",
    nullptr,
    ValueKind::kPages,
    "LIST",
    "only these pages of a multi-page TIFF: numbers and ranges in increasing order, such as 2-5,8 or 3-",
    "every page"};
constexpr OptionDef kSplitOption = {
    "--split",
    nullptr,
    ValueKind::kFlag,
    nullptr,
    "write each page into its own file, OUTPUT's name numbered by the page: scan-001.png, scan-002.png, ...",
    nullptr};
constexpr OptionDef kJoinOption = {
    "--join",
    nullptr,
    ValueKind::kText,
    "FILE",
    "every operand is an input, and all their pages go in order into FILE, a TIFF or PDF",
    nullptr};

/* The pages read and the files they go to. */
const OptionDef kPageChoiceOptions[] = {kPageOption, kPagesOption, kSplitOption, kJoinOption};

constexpr OptionDef kCollateOption = {
    "--collate",
    nullptr,
    ValueKind::kFlag,
    nullptr,
    "with --join and two inputs, the fronts and the backs of the same sheets (scanned one side at a time), put "
    "each front before its back",
    nullptr};

constexpr OptionDef kOutputDirOption = {
    "--output-dir",
    nullptr,
    ValueKind::kText,
    "DIR",
    "every operand is an input, written into DIR under its own name (with the extension of --format when it changes "
    "the format); DIR is made when missing",
    nullptr};
// The last value bounds N at kMaxOutputsAtOnce, the same cap DefaultJobs applies.
constexpr OptionDef kJobsOption = {"--jobs",
                                   "-j",
                                   ValueKind::kCount,
                                   "N",
                                   "work on N images at once (with --ocr, recognise N pages at once)",
                                   "the number of processors the process may run on",
                                   nullptr,
                                   static_cast<uint32_t>(kMaxOutputsAtOnce)};
constexpr OptionDef kOverwriteOption = {
    "--overwrite",
    nullptr,
    ValueKind::kFlag,
    nullptr,
    "let an output replace its own input (the same file: OUTPUT is INPUT, or the output folder is the input's and "
    "the name and format stay), which is refused otherwise",
    nullptr};

/* The batches into a folder. */
const OptionDef kBatchOptions[] = {kOutputDirOption, kJobsOption, kOverwriteOption};

} // namespace

// The default named here is only text for the help. The value in force comes from the initialiser
// of FileOptions::backs, so the two must be changed together.
constexpr OptionDef kBacksOption = {
    "--backs",
    nullptr,
    ValueKind::kChoice,
    "ORDER",
    "the order of the backs for --collate (for scan, --duplex manual): reversed (the last sheet's back first, as a "
    "turned stack comes) or "
    "in-order",
    "reversed",
    &kBacksChoices};

void PrintNotes(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) PrintMessage(note);
}

// An option added to these tables also needs a line in a Bind call of one of the reading functions
// below; otherwise it is accepted and its value goes nowhere.
const OptionGroup kFileOptionGroup =
    Group("Files", Span(kWritingOptions), Span(kPageChoiceOptions), Span(kMaxMemoryOption), Span(kCollateOption),
          Span(kBacksOption), Span(kBatchOptions));
const OptionSpan kWritingOptionSpan = Span(kWritingOptions);

// The returned format is set only by --format. For the output scan.png without it, PNG is worked
// out to check the compression, but write.format stays unset, so a caller that needs the format
// must derive it from the name again, as ReadFileOptions does.
WriteOptions ReadWriteOptions(const ParsedArguments& parsed, const std::string& output) {
    WriteOptions write;
    parsed.Bind({{kFormatOption, write.format},
                 {kCompressOption, write.compression},
                 {kQualityOption, write.jpeg.quality},
                 {kSubsamplingOption, write.jpeg.subsampling}});
    // The output's format is known now from --format, or from its name.
    std::optional<ImageFormat> format = write.format;
    // An empty output is a batch or a file not named yet: there is no name to judge, and the
    // format may stay unknown.
    if (!format && !output.empty()) {
        format = FormatOfName(output);
        if (!format) {
            parsed.Refuse("cannot tell the format of '" + output + "' from its name: scanfx writes " +
                          WrittenExtensions() + "; or give --format");
        }
    }
    // With no format known, the compression goes back unchecked against any format.
    if (format) CheckCompression(*format, write.compression);
    return write;
}

// The default is put in first and Bind replaces it only when the option was given. ReadOutputDepth
// works the same way with 0.
uint64_t ReadMemoryLimit(const ParsedArguments& parsed, const OptionDef& option) {
    uint64_t limit = DefaultMemoryLimit();
    parsed.Bind({{option, limit}});
    return limit;
}

// Binds the values first, then refuses combinations that clash, and only then uses the operands by
// position. Refuse throws, so each check may rely on those before it, and their order decides
// which message a user with several mistakes sees. The fields dither, ocr and ocrText are not read
// here and keep their defaults.
FileOptions ReadFileOptions(const ParsedArguments& parsed) {
    FileOptions options;
    // These three are optional so that a given value can be told from a default: --backs reversed
    // without --collate is refused, although it names the default.
    std::optional<uint32_t> page;
    std::optional<uint32_t> jobs;
    std::optional<BacksOrder> backs;
    parsed.Bind({{kPageOption, page},
                 {kPagesOption, options.pages},
                 {kSplitOption, options.split},
                 {kJoinOption, options.join},
                 {kCollateOption, options.collate},
                 {kBacksOption, backs},
                 {kOutputDirOption, options.outputDirectory},
                 {kJobsOption, jobs},
                 {kOverwriteOption, options.overwrite}});
    if (page && parsed.Has(kPagesOption)) parsed.Refuse("--page and --pages both choose pages: give one");
    // --page 4 becomes the range 4-4, so later code has only the one list to follow.
    if (page) options.pages = {PageRange{*page, *page}};
    options.maxMemory = ReadMemoryLimit(parsed);
    options.jobs = jobs ? *jobs : DefaultJobs();
    options.quiet = parsed.quiet;
    options.outputDepth = ReadOutputDepth(parsed);
    options.fields = ReadPageFields(parsed);
    // -j also sets how many pages of one document --ocr recognises at once.
    if (options.outputDirectory.empty() && jobs && !(parsed.Takes(kOcrOption) && parsed.Has(kOcrOption))) {
        parsed.Refuse("-j is for batches (--output-dir)");
    }
    // With this pair ruled out, the choice of the output's name further down has one answer.
    if (!options.join.empty() && !options.outputDirectory.empty()) {
        parsed.Refuse("--join writes one file and --output-dir a folder of them: give one");
    }
    // --split stays allowed with --output-dir.
    if (!options.join.empty() && options.split) parsed.Refuse("--join writes one file and --split one per page");
    if (backs) options.backs = *backs;
    // This also guarantees the two operands that the next check indexes.
    if (options.collate && (options.join.empty() || parsed.operands.size() != 2)) {
        parsed.Refuse("--collate takes --join and two inputs: the fronts, then the backs");
    }
    if (options.collate && (parsed.operands[0] == "-" || parsed.operands[1] == "-")) {
        parsed.Refuse("--collate reads its inputs twice, and standard input only once: name the files");
    }
    if (backs && !options.collate) parsed.Refuse("--backs is for --collate");
    // The operand count has not been checked yet, so the size is tested before operands[1] is
    // read; a wrong count falls through to ExpectOperands below. Only OUTPUT matters here: "-" as
    // INPUT can still be split.
    if (options.split && options.outputDirectory.empty() && options.join.empty() && parsed.operands.size() == 2 &&
        parsed.operands[1] == "-") {
        parsed.Refuse("--split writes files named after OUTPUT, and standard output has no name");
    }
    // From here on operands[1] exists whenever neither --join nor --output-dir is given, which the
    // choice of the name below depends on.
    if (options.outputDirectory.empty() && options.join.empty()) parsed.ExpectOperands(2, {"INPUT", "OUTPUT"});
    // Reached with no operands only for --join and --output-dir, which take any number of inputs
    // from one up.
    if (parsed.operands.empty()) parsed.Refuse("missing INPUT");
    // For "in.tif out.pdf" this is out.pdf, with --join all.pdf it is all.pdf, and for a folder it
    // is empty, because there each output is named after its own input.
    const std::string named = !options.join.empty()             ? options.join
                              : options.outputDirectory.empty() ? parsed.operands[1]
                                                                : std::string();
    options.write = ReadWriteOptions(parsed, named);
    // ReadWriteOptions has already refused a name without a format unless --format was given, so
    // for --join the format is known here. Both --join all.png and --join all.pdf --format png are
    // refused below.
    const std::optional<ImageFormat> format = options.write.format ? options.write.format : FormatOfName(named);
    if (!options.join.empty() && format && !HoldsPages(*format)) {
        parsed.Refuse("--join writes a document of pages: name a " + PageFormatNames() + " (" + FormatName(*format) +
                      " holds one page)");
    }
    return options;
}

uint32_t ReadOutputDepth(const ParsedArguments& parsed) {
    uint32_t depth = 0;
    parsed.Bind({{kOutputDepthOption, depth}});
    return depth;
}

// Returns only the fields that were given, in the order of the table below, so an absent option
// leaves no entry rather than an empty one.
PageFields ReadPageFields(const ParsedArguments& parsed) {
    std::optional<std::string> artist;
    std::optional<std::string> copyright;
    std::optional<std::string> description;
    parsed.Bind({{kArtistOption, artist}, {kCopyrightOption, copyright}, {kDescriptionOption, description}});
    // The rows hold references to the options and to the locals above, so the table must not
    // outlive this call, and Bind has to run before the values are read. The keys are metadata
    // names, which is why --description goes under ImageDescription.
    const std::tuple<const OptionDef&, const char*, const std::optional<std::string>&> kFields[] = {
        {kArtistOption, "Artist", artist},
        {kCopyrightOption, "Copyright", copyright},
        {kDescriptionOption, "ImageDescription", description}};
    PageFields fields;
    for (const auto& [option, key, value] : kFields) {
        if (!value) continue;
        WideString wide;
        bool control = false;
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and every
        // accented letter would count as a control character. A tab (0x09) is refused, a new line
        // (0x0A) passes.
        for (char c : *value) control = control || (static_cast<unsigned char>(c) < 0x20 && c != '\n');
        // The conversion serves only as a test of the UTF-8: wide is dropped, and the field keeps
        // the bytes as typed.
        if (!Utf8ToWide(*value, wide) || control) {
            parsed.Refuse(std::string(option.name) + " needs text in UTF-8 without control characters (but new lines)");
        }
        fields.emplace_back(key, *value);
    }
    return fields;
}
