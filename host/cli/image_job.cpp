// SPDX-License-Identifier: MIT
/* Running a command over one image file or a batch of them. */
#include "host/cli/image_job.h"

#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

#include "host/cli/ocr_options.h"
#include "host/core/problem.h"
#include "host/core/text.h"
#include "host/formats/batch_output.h"
#include "host/formats/formats.h"
#include "host/formats/output_file.h"
#include "host/library/cleanup.h"
#include "host/library/depth.h"
#include "host/library/wide_text.h"

namespace {

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/* Standard error for a batch: notes and failures as lines, and, on a terminal that
   shows progress and unless quiet, the progress as one line redrawn in place. */
class Progress {
  public:
    Progress(size_t total, bool quiet)
        : total_(total), terminal_(!quiet && ShowsProgress()), start_(std::chrono::steady_clock::now()) {}

    void Line(const std::string& text) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (terminal_ && shown_) fputs("\r\033[K", stderr);
        fprintf(stderr, "scanfx: %s\n", Printable(text).c_str());
        if (terminal_ && shown_) Draw();
    }

    void Done(uint64_t pixels) {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        pixels_ += pixels;
        if (terminal_) Draw();
    }

    void Failed(const std::string& message) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++failed_;
        }
        Line(message);
    }

    void Finish() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (terminal_ && shown_) fputs("\n", stderr);
        if (failed_ != 0) fprintf(stderr, "scanfx: %zu of %zu files failed\n", failed_, total_);
    }

    bool AllDone() const { return failed_ == 0; }

  private:
    /* "3 of 10 files, 12.5 megapixels/s, 0:42 left". */
    void Draw() {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const size_t finished = done_ + failed_;
        char line[160];
        const double rate = seconds > 0 ? static_cast<double>(pixels_) / 1e6 / seconds : 0;
        int length =
            snprintf(line, sizeof(line), "scanfx: %zu of %zu files, %.1f megapixels/s", finished, total_, rate);
        if (finished > 0 && finished < total_ && length > 0) {
            const long left = static_cast<long>(
                seconds / static_cast<double>(finished) * static_cast<double>(total_ - finished) + 0.5);
            snprintf(line + length, sizeof(line) - static_cast<size_t>(length), ", %ld:%02ld left", left / 60,
                     left % 60);
        }
        fprintf(stderr, "\r\033[K%s", line);
        fflush(stderr);
        shown_ = true;
    }

    const size_t total_;
    const bool terminal_; /* progress is drawn */
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    size_t done_ = 0;
    size_t failed_ = 0;
    uint64_t pixels_ = 0;
    bool shown_ = false;
};

/* How a job reads: the budget, and the job's need for what it reads. */
ReadOptions ReadOptionsFor(MemoryBudget& budget, const StepMemory& memory, const std::optional<ImageFormat>& format,
                           const PageRecogniser* ocr) {
    ReadOptions read;
    read.budget = &budget;
    read.job = [&memory, format, ocr](const ImageShape& shape, ImageFormat kind, const std::string& name) {
        return JobNeedFor(memory, shape, kind, format, name, ocr);
    };
    return read;
}

/* The page numbers that selection takes from a document of total pages, in order.
   Throws ToolError naming name for a page past its last. */
std::vector<uint32_t> SelectedPages(const PageList& selection, uint32_t total, const std::string& name) {
    std::vector<uint32_t> pages;
    if (selection.empty()) {
        for (uint32_t page = 1; page <= total; ++page) pages.push_back(page);
        return pages;
    }
    for (const PageRange& range : selection) {
        const uint32_t last = range.last == 0 ? total : range.last;
        if (range.first > total || last > total) {
            const uint32_t missing = range.first > total ? range.first : last;
            throw ToolError(name, "has no page " + std::to_string(missing) + " (it has " + std::to_string(total) +
                                      (total == 1 ? " page)" : " pages)"));
        }
        for (uint32_t page = range.first; page <= last; ++page) pages.push_back(page);
    }
    return pages;
}

/* The first page selection asks for. */
uint32_t FirstSelected(const PageList& selection) { return selection.empty() ? 1 : selection.front().first; }

/* What the page loop tells its caller. */
struct PageEvents {
    /* Once the first page is read and stepped: the numbers of the pages that will
       come, the first, and the reader, which can tell the shape of the others. */
    std::function<void(const std::vector<uint32_t>& pages, const LoadedImage& first, ImageReader& reader)> start;
    /* Each page after the step, with its number in the input. */
    std::function<void(LoadedImage& page, uint32_t number)> page;
    /* A note for the user. */
    std::function<void(const std::string& note)> note;
};

/* Reads the selected pages of input one at a time (only one page is held at once), runs
   step on each and hands it on unless the step skipped it; a document whose every page
   was skipped is a failure, unless part says that the pages are part of a document
   judged as a whole. Returns the pixels of the pages read. */
uint64_t ForEachPage(const std::string& input, const FileOptions& options, MemoryBudget& budget,
                     const StepMemory& memory, const ImageStep& step, const std::optional<ImageFormat>& format,
                     const PageEvents& events, bool part = false) {
    uint64_t pixels = 0;
    std::vector<uint32_t> pages;
    ImageReader reader(input);
    size_t handedOn = 0; /* pages not skipped by the step */
    for (size_t index = 0;; ++index) {
        ReadOptions read = ReadOptionsFor(budget, memory, format, options.ocr.get());
        read.page = index == 0 ? FirstSelected(options.pages) : pages[index];
        LoadedImage loaded = reader.Read(read);
        loaded.page = read.page;
        const std::string name = DisplayName(input, false);
        if (index == 0) {
            pages = SelectedPages(options.pages, loaded.pages, name);
            if (input == "-" && pages.size() > 1) {
                throw ToolError(name, "holds " + std::to_string(loaded.pages) +
                                          " pages, and standard input gives only one: name the file to read every "
                                          "page, or choose one with --page N");
            }
        }
        for (const std::string& note : loaded.notes) events.note(note);
        const size_t readNotes = loaded.notes.size();
        pixels += static_cast<uint64_t>(loaded.image.width) * loaded.image.height;
        step(loaded, budget, name);
        for (size_t i = readNotes; i < loaded.notes.size(); ++i) events.note(loaded.notes[i]);
        // The output is named from the first page as the step leaves it (its depth may
        // choose the extension).
        if (index == 0) events.start(pages, loaded, reader);
        if (!loaded.skipped) {
            events.page(loaded, read.page);
            ++handedOn;
        }
        if (index + 1 == pages.size()) {
            if (handedOn == 0 && !part) throw ToolError(name, kEveryPageBlank);
            return pixels;
        }
    }
}

/* The name of page number of a document written a file per page (--split): OUTPUT's
   stem, the page's number in three digits or more, OUTPUT's extension. */
std::string SplitPageName(const std::string& output, uint32_t number) {
    const size_t slash = output.rfind('/');
    const size_t dot = output.rfind('.');
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    char digits[16];
    snprintf(digits, sizeof(digits), "-%03u", number);
    return extension ? output.substr(0, dot) + digits + output.substr(dot) : output + digits;
}

/* The refusal of a document of count pages written to a format of one page. */
ToolError OnePageFormat(const std::string& name, size_t count, ImageFormat format, const std::string& output) {
    return ToolError(name, "has " + std::to_string(count) + " pages to write and " + FormatName(format) +
                               " holds one: choose one with --page N, write them into one " + PageFormatNames() +
                               ", or each into its own file with --split (" + SplitPageName(output, 1) + ", ...)");
}

/* Hands page, about to be written, to the recogniser when there is one, and its text
   to text when not null. */
void RecognisePage(const FileOptions& options, LoadedImage& page, uint32_t number, const std::string& input,
                   OcrTextFile* text, std::vector<std::string>& notes) {
    if (!options.ocr) return;
    options.ocr->Recognise(page.image, page.details, DisplayName(input, false), "page " + std::to_string(number),
                           notes);
    if (text != nullptr) text->Add(page.details);
}

/* Where the pages of an input go, once its first page says what it is: the output's
   path and format. */
struct DocumentTarget {
    std::string path;
    ImageFormat format = ImageFormat::kPnm;
};

/* For --split into files of format named after output: refuses, before any page is
   written, a page that its file could not hold, the first as the step left it and
   the others from their headers as the step would leave them. */
void CheckSplitPages(const std::vector<uint32_t>& pages, const LoadedImage& first, ImageReader& reader,
                     const StepMemory& memory, const std::string& name, const WriteOptions& write,
                     const std::string& output) {
    for (size_t i = 0; i < pages.size(); ++i) {
        const ImageShape shape = i == 0 ? ShapeOf(first.image) : memory(reader.Shape(pages[i]), name).output;
        const std::string problem = PageWriteProblem(*write.format, write, shape);
        if (!problem.empty()) throw ToolError(DisplayName(SplitPageName(output, pages[i]), true), problem);
    }
}

/* Writes the pages of input: all into one file of a format that holds pages, one into
   a file of a format that does not, or each into its own file with --split, those
   put in place together once every page is written (a failure leaves none, and
   replaces no file). target names the output from the first page; open makes an
   output file of a name, and an output made before any work (so that a place it
   cannot be written is found first) comes as early. Returns the pixels written. */
uint64_t WriteDocument(const std::string& input, const std::function<DocumentTarget(const LoadedImage&)>& target,
                       std::unique_ptr<OutputFile> early, const FileOptions& options, MemoryBudget& budget,
                       const StepMemory& memory, const ImageStep& step,
                       const std::function<std::unique_ptr<OutputFile>(const std::string&)>& open,
                       const std::function<void(const std::string&)>& note, OcrTextFile* text = nullptr) {
    std::unique_ptr<OutputFile> out = std::move(early);
    std::unique_ptr<PageWriter> writer;
    std::vector<std::unique_ptr<OutputFile>> pageOuts; /* --split: each page's file, complete */
    DocumentTarget to;
    WriteOptions write = options.write;
    PageEvents events;
    events.note = note;
    events.start = [&](const std::vector<uint32_t>& pages, const LoadedImage& first, ImageReader& reader) {
        to = target(first);
        write.format = to.format;
        const size_t count = pages.size();
        if (options.split) {
            CheckSplitPages(pages, first, reader, memory, DisplayName(input, false), write, to.path);
            // Every page's file is held open until all are written.
            const uint64_t room = RoomForHeldOutputs();
            if (count > room) {
                throw ToolError(DisplayName(input, false),
                                "--split holds each page's file open until every page is written, and " +
                                    std::to_string(count) + " pages are more than the " + std::to_string(room) +
                                    " files this process may hold (ulimit -n): split fewer pages at a time with "
                                    "--pages");
            }
            return;
        }
        if (count > 1 && !HoldsPages(to.format))
            throw OnePageFormat(DisplayName(input, false), count, to.format, to.path);
        if (!out) out = open(to.path);
        writer = OpenPageWriter(*out, write, &budget);
    };
    events.page = [&](LoadedImage& page, uint32_t number) {
        std::vector<std::string> notes;
        RecognisePage(options, page, number, input, text, notes);
        if (options.split) {
            // A page's name is made, not given: a link under it is replaced, as in a
            // batch's folder, never followed.
            auto pageOut = std::make_unique<OutputFile>(SplitPageName(to.path, number), OutputPlace::kFolderEntry);
            std::unique_ptr<PageWriter> pageWriter = OpenPageWriter(*pageOut, write, &budget);
            pageWriter->AddPage(page.image, page.details, notes);
            pageWriter->Finish();
            pageOut->Seal();
            pageOuts.push_back(std::move(pageOut));
        } else {
            writer->AddPage(page.image, page.details, notes);
        }
        for (const std::string& line : notes) note(line);
    };
    const uint64_t pixels = ForEachPage(input, options, budget, memory, step, write.format, events);
    if (writer) {
        writer->Finish();
        out->Commit();
    }
    CommitTogether(pageOuts);
    return pixels;
}

int RunOne(const ParsedArguments& parsed, const FileOptions& options, MemoryBudget& budget, const StepMemory& memory,
           const ImageStep& step) {
    const std::string& inputPath = parsed.operands[0];
    const std::string& outputPath = parsed.operands[1];
    FileId input;
    FileId output;
    if (!options.overwrite && inputPath != "-" && outputPath != "-" && IdOf(inputPath, true, input) &&
        IdOf(outputPath, true, output) && !(input < output) && !(output < input)) {
        throw ToolError(DisplayName(outputPath, true), ReplacesInputText("--overwrite"));
    }
    const DocumentTarget target{outputPath, OutputFormatFor(outputPath, options.write.format)};
    // The format is known before the first page is read, for its memory's judgement.
    FileOptions known = options;
    known.write.format = target.format;
    // A file of one page refuses the page its format cannot hold (a depth JPEG has
    // not) from the page's header, before its pixels are read.
    const StepMemory checked = [&](const ImageShape& shape, const std::string& name) {
        const StepNeed need = memory(shape, name);
        if (!HoldsPages(target.format) && !options.split) {
            const std::string problem = PageWriteProblem(target.format, known.write, need.output);
            if (!problem.empty()) throw ToolError(DisplayName(outputPath, true), problem);
        }
        return need;
    };
    auto open = [](const std::string& path) { return std::make_unique<OutputFile>(path); };
    std::unique_ptr<OutputFile> early = options.split ? nullptr : open(outputPath);
    std::unique_ptr<OcrTextFile> text =
        options.ocrText.empty() ? nullptr : std::make_unique<OcrTextFile>(options.ocrText);
    WriteDocument(
        inputPath, [&](const LoadedImage&) { return target; }, std::move(early), known, budget, checked, step, open,
        [](const std::string& note) { PrintNotes({note}); }, text.get());
    if (text) text->Commit();
    return kExitOk;
}

/* The sides of the sheets in inputs, fronts and backs, in reading order. Throws
   ToolError for a file that cannot be described, or backs that are not as many as the
   fronts. */
std::vector<SheetSide> CollatedPages(const std::vector<std::string>& inputs, BacksOrder backs) {
    const size_t fronts = DescribeImageFile(inputs[0]).size();
    const size_t turned = DescribeImageFile(inputs[1]).size();
    if (fronts != turned) {
        throw ToolError(DisplayName(inputs[1], false),
                        "has " + std::to_string(turned) + (turned == 1 ? " page" : " pages") + " and " +
                            DisplayName(inputs[0], false) + " " + std::to_string(fronts) +
                            ": --collate takes a back for every front (a blank one left out with --skip-blank)");
    }
    return SheetOrder(static_cast<uint32_t>(fronts), backs);
}

/* --join: the pages of every input, in order, into one document; with --collate the
   pages of fronts and backs, sheet by sheet. */
int RunJoin(const std::vector<std::string>& inputs, const FileOptions& options, MemoryBudget& budget,
            const StepMemory& memory, const ImageStep& step) {
    for (const std::string& input : inputs) {
        FileId in;
        FileId out;
        if (!options.overwrite && input != "-" && IdOf(input, true, in) && IdOf(options.join, true, out) &&
            !(in < out) && !(out < in)) {
            throw ToolError(DisplayName(options.join, true), ReplacesInputText("--overwrite"));
        }
    }
    FileOptions known = options;
    known.write.format = OutputFormatFor(options.join, options.write.format);
    const std::optional<ImageFormat>& format = known.write.format;
    OutputFile out(options.join);
    std::unique_ptr<OcrTextFile> text =
        options.ocrText.empty() ? nullptr : std::make_unique<OcrTextFile>(options.ocrText);
    std::unique_ptr<PageWriter> writer = OpenPageWriter(out, known.write, &budget);
    PageEvents events;
    events.note = [](const std::string& note) { PrintNotes({note}); };
    events.start = [](const std::vector<uint32_t>&, const LoadedImage&, ImageReader&) {};
    uint32_t pages = 0;
    const std::string* input = nullptr;
    uint32_t written = 0;
    events.page = [&](LoadedImage& page, uint32_t) {
        std::vector<std::string> notes;
        RecognisePage(options, page, ++pages, *input, text.get(), notes);
        writer->AddPage(page.image, page.details, notes);
        PrintNotes(notes);
        ++written;
    };
    if (!options.collate) {
        for (const std::string& each : inputs) {
            input = &each;
            ForEachPage(each, known, budget, memory, step, format, events);
        }
    } else {
        // Page by page in the order of the sheets, a blank one left out as the
        // document's own clean-up would.
        for (const SheetSide& side : CollatedPages(inputs, options.backs)) {
            FileOptions one = known;
            one.pages = {PageRange{side.number, side.number}};
            input = &inputs[side.back ? 1 : 0];
            ForEachPage(*input, one, budget, memory, step, format, events, true);
        }
        if (written == 0) throw ToolError(DisplayName(options.join, true), kEveryPageBlank);
    }
    writer->Finish();
    out.Commit();
    if (text) text->Commit();
    return kExitOk;
}

int RunBatch(const std::string& command, const std::vector<std::string>& inputs, const FileOptions& options,
             MemoryBudget& budget, const StepMemory& memory, const ImageStep& step) {
    if (inputs.empty()) throw UsageError(command, "missing INPUT");
    std::vector<std::string> names;
    for (const std::string& input : inputs) {
        if (input == "-") throw UsageError(command, "a batch (--output-dir) reads files, not standard input");
        names.push_back(BaseName(input));
    }
    const std::string sameOutput = SameOutputProblem(names);
    if (!sameOutput.empty()) throw UsageError(command, sameOutput);
    MakeOutputFolder(options.outputDirectory);
    // The inputs, so that an output that is one of them is found (the output folder
    // is the input's own, with its name and format unchanged).
    std::set<FileId> inputIds;
    for (const std::string& input : inputs) {
        FileId id;
        if (IdOf(input, true, id)) inputIds.insert(id);
    }

    Progress progress(inputs.size(), options.quiet);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (;;) {
            const size_t index = next.fetch_add(1);
            if (index >= inputs.size()) return;
            const std::string& input = inputs[index];
            try {
                std::string output;
                auto target = [&](const LoadedImage& first) {
                    const ImageFormat format =
                        OutputFormatFor("", options.write.format ? options.write.format : first.kind);
                    output = BatchOutputPath(options.outputDirectory, input, format, first.image.bitsPerPixel);
                    FileId existing;
                    if (!options.overwrite && IdOf(output, false, existing) && inputIds.count(existing) != 0) {
                        throw ToolError(output, ReplacesInputText("--overwrite"));
                    }
                    return DocumentTarget{output, format};
                };
                auto open = [](const std::string& path) {
                    return std::make_unique<OutputFile>(path, OutputPlace::kFolderEntry);
                };
                const uint64_t pixels = WriteDocument(input, target, nullptr, options, budget, memory, step, open,
                                                      [&](const std::string& note) { progress.Line(note); });
                progress.Done(pixels);
            } catch (const std::bad_alloc&) {
                progress.Failed(input + ": not enough memory");
            } catch (const std::exception& failure) {
                progress.Failed(failure.what());
            }
        }
    };
    size_t workers = options.jobs < inputs.size() ? options.jobs : inputs.size();
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break; // The threads there are do the work.
        }
    }
    work();
    for (std::thread& thread : threads) thread.join();
    progress.Finish();
    return progress.AllDone() ? kExitOk : kExitFailed;
}

/* --format's choices, from the format rows: each format's word, then its alias. */
std::vector<Choice> FormatChoiceItems() {
    std::vector<Choice> items;
    for (const FormatRow& row : Formats()) {
        items.push_back(Choice{row.word, static_cast<int>(row.format), row.choiceHelp});
        if (row.alias != nullptr) items.push_back(Choice{row.alias, static_cast<int>(row.format), nullptr});
    }
    return items;
}
const std::vector<Choice> kFormats = FormatChoiceItems();
const ChoiceList kFormatChoices{kFormats.data(), kFormats.size()};

const Choice kCompressions[] = {
    {"none", static_cast<int>(Compression::kNone), "uncompressed TIFF or PDF; PNG at zlib level 0"},
    {"lzw", static_cast<int>(Compression::kLzw), "LZW (TIFF only), the default for TIFF but bilevel pages"},
    {"deflate", static_cast<int>(Compression::kDeflate), "Deflate (TIFF, PNG and PDF)"},
    {"g3", static_cast<int>(Compression::kG3), "CCITT Group 3 fax, for bilevel TIFF"},
    {"g4", static_cast<int>(Compression::kG4), "CCITT Group 4 fax, the default for bilevel TIFF and PDF pages"},
    {"jpeg", static_cast<int>(Compression::kJpeg), "JPEG, for 8-bit grey and 24-bit RGB TIFF and PDF pages"},
};
const ChoiceList kCompressionChoices = Choices(kCompressions);

const Choice kSubsamplings[] = {
    {"444", static_cast<int>(ChromaSubsampling::k444), "colour at full resolution"},
    {"422", static_cast<int>(ChromaSubsampling::k422), "colour halved across"},
    {"420", static_cast<int>(ChromaSubsampling::k420), "colour halved on both axes"},
};
const ChoiceList kSubsamplingChoices = Choices(kSubsamplings);

std::string DefaultMemoryText() { return MemoryText(DefaultMemoryLimit()); }

unsigned DefaultJobs() {
    const unsigned processors = UsableProcessors();
    return processors > static_cast<unsigned>(kMaxOutputsAtOnce) ? kMaxOutputsAtOnce : processors;
}

} // namespace

unsigned UsableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

constexpr OptionDef kPageOption = {"--page",     nullptr, ValueKind::kCount, "N", "only page N of a multi-page TIFF",
                                   "every page", nullptr, INT32_MAX};
constexpr OptionDef kMaxMemoryOption = {
    "--max-memory",
    nullptr,
    ValueKind::kMemory,
    "SIZE",
    "refuse an image whose reading, work and writing need more memory than SIZE bytes (K, M, G or T for binary "
    "multiples); the images of a batch share it",
    "half the physical memory",
    nullptr,
    0,
    false,
    DefaultMemoryText};

namespace {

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
constexpr OptionDef kQualityOption = {
    "--quality", nullptr, ValueKind::kCount, "Q", "the JPEG quality, 1 to 100, for JPEG files and JPEG pages", "90",
    nullptr,     100};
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
    for (const std::string& note : notes) fprintf(stderr, "scanfx: %s\n", Printable(note).c_str());
}

const OptionGroup kFileOptionGroup =
    Group("Files", Span(kWritingOptions), Span(kPageChoiceOptions), Span(kMaxMemoryOption), Span(kCollateOption),
          Span(kBacksOption), Span(kBatchOptions));
const OptionSpan kWritingOptionSpan = Span(kWritingOptions);

WriteOptions ReadWriteOptions(const ParsedArguments& parsed, const std::string& output) {
    WriteOptions write;
    parsed.Bind({{kFormatOption, write.format},
                 {kCompressOption, write.compression},
                 {kQualityOption, write.jpeg.quality},
                 {kSubsamplingOption, write.jpeg.subsampling}});
    // The output's format is known now from --format, or from its name.
    std::optional<ImageFormat> format = write.format;
    if (!format && !output.empty()) {
        format = FormatOfName(output);
        if (!format) {
            parsed.Refuse("cannot tell the format of '" + output + "' from its name: scanfx writes " +
                          WrittenExtensions() + "; or give --format");
        }
    }
    if (format) CheckCompression(*format, write.compression);
    return write;
}

FileOptions ReadFileOptions(const ParsedArguments& parsed) {
    FileOptions options;
    std::optional<uint32_t> page;
    std::optional<uint64_t> maxMemory;
    std::optional<uint32_t> jobs;
    std::optional<BacksOrder> backs;
    parsed.Bind({{kPageOption, page},
                 {kPagesOption, options.pages},
                 {kSplitOption, options.split},
                 {kJoinOption, options.join},
                 {kMaxMemoryOption, maxMemory},
                 {kCollateOption, options.collate},
                 {kBacksOption, backs},
                 {kOutputDirOption, options.outputDirectory},
                 {kJobsOption, jobs},
                 {kOverwriteOption, options.overwrite}});
    if (page && parsed.Has(kPagesOption)) parsed.Refuse("--page and --pages both choose pages: give one");
    if (page) options.pages = {PageRange{*page, *page}};
    options.maxMemory = maxMemory ? *maxMemory : DefaultMemoryLimit();
    options.jobs = jobs ? *jobs : DefaultJobs();
    options.quiet = parsed.quiet;
    options.outputDepth = ReadOutputDepth(parsed);
    options.fields = ReadPageFields(parsed);
    // -j also sets how many pages of one document --ocr recognises at once.
    if (options.outputDirectory.empty() && jobs && !(parsed.Takes(kOcrOption) && parsed.Has(kOcrOption))) {
        parsed.Refuse("-j is for batches (--output-dir)");
    }
    if (!options.join.empty() && !options.outputDirectory.empty()) {
        parsed.Refuse("--join writes one file and --output-dir a folder of them: give one");
    }
    if (!options.join.empty() && options.split) parsed.Refuse("--join writes one file and --split one per page");
    if (backs) options.backs = *backs;
    if (options.collate && (options.join.empty() || parsed.operands.size() != 2)) {
        parsed.Refuse("--collate takes --join and two inputs: the fronts, then the backs");
    }
    if (options.collate && (parsed.operands[0] == "-" || parsed.operands[1] == "-")) {
        parsed.Refuse("--collate reads its inputs twice, and standard input only once: name the files");
    }
    if (backs && !options.collate) parsed.Refuse("--backs is for --collate");
    if (options.split && options.outputDirectory.empty() && options.join.empty() && parsed.operands.size() == 2 &&
        parsed.operands[1] == "-") {
        parsed.Refuse("--split writes files named after OUTPUT, and standard output has no name");
    }
    if (options.outputDirectory.empty() && options.join.empty()) parsed.ExpectOperands(2, {"INPUT", "OUTPUT"});
    if (parsed.operands.empty()) parsed.Refuse("missing INPUT");
    const std::string named = !options.join.empty()             ? options.join
                              : options.outputDirectory.empty() ? parsed.operands[1]
                                                                : std::string();
    options.write = ReadWriteOptions(parsed, named);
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

PageFields ReadPageFields(const ParsedArguments& parsed) {
    std::optional<std::string> artist;
    std::optional<std::string> copyright;
    std::optional<std::string> description;
    parsed.Bind({{kArtistOption, artist}, {kCopyrightOption, copyright}, {kDescriptionOption, description}});
    const std::tuple<const OptionDef&, const char*, const std::optional<std::string>&> kFields[] = {
        {kArtistOption, "Artist", artist},
        {kCopyrightOption, "Copyright", copyright},
        {kDescriptionOption, "ImageDescription", description}};
    PageFields fields;
    for (const auto& [option, key, value] : kFields) {
        if (!value) continue;
        WideString wide;
        bool control = false;
        for (char c : *value) control = control || (static_cast<unsigned char>(c) < 0x20 && c != '\n');
        if (!Utf8ToWide(*value, wide) || control) {
            parsed.Refuse(std::string(option.name) + " needs text in UTF-8 without control characters (but new lines)");
        }
        fields.emplace_back(key, *value);
    }
    return fields;
}

JobNeed JobNeedFor(const StepMemory& memory, const ImageShape& input, ImageFormat kind,
                   const std::optional<ImageFormat>& format, const std::string& name, const PageRecogniser* ocr) {
    const StepNeed step = memory(input, name);
    const uint64_t encoding = WriteMemoryBytes(format ? *format : kind, step.output);
    const uint64_t recognising = ocr != nullptr ? ocr->MemoryBytes(step.output) : 0;
    const uint64_t writing =
        ImageBytes(step.output.width, step.output.height, step.output.bitsPerPixel) + std::max(encoding, recognising);
    return JobNeed{writing > step.bytes ? writing : step.bytes, step.what};
}

int RunImageFiles(const ParsedArguments& parsed, const FileOptions& options, const StepMemory& memory,
                  const ImageStep& step) {
    // The library keeps its freed page-sized blocks for the next image, within the
    // budget.
    MemoryBudget budget(options.maxMemory, LibraryCache::kHeld);
    const uint32_t depth = options.outputDepth;
    const StepMemory reducedMemory = [&](const ImageShape& input, const std::string& name) {
        StepNeed need = memory(input, name);
        if (depth == 0) return need;
        const std::string problem = OutputDepthProblem(need.output.bitsPerPixel, depth);
        if (!problem.empty()) throw ToolError(name, problem);
        const uint64_t reducing = ReduceDepthMemoryBytes(need.output, depth, options.dither);
        if (reducing > need.bytes) {
            need.bytes = reducing;
            need.what = "reducing " + std::to_string(need.output.width) + " x " + std::to_string(need.output.height) +
                        " to " + std::to_string(depth) + " bits";
        }
        need.output = ReducedShape(need.output, depth);
        return need;
    };
    const ImageStep reducedStep = [&](LoadedImage& loaded, MemoryBudget& pageBudget, const std::string& name) {
        step(loaded, pageBudget, name);
        for (const auto& [key, value] : options.fields) loaded.details.metadata.Set(key, value);
        if (depth == 0 || loaded.skipped || loaded.image.bitsPerPixel == depth) return;
        // A page the clean-up or the step made other than its header said is judged again.
        const std::string problem = OutputDepthProblem(loaded.image.bitsPerPixel, depth);
        if (!problem.empty()) throw ToolError(name, problem);
        loaded.image = ReduceDepth(loaded.image, depth, options.dither);
        loaded.details.bilevel = BilevelStorage::kUnknown;
    };
    if (!options.join.empty()) return RunJoin(parsed.operands, options, budget, reducedMemory, reducedStep);
    if (options.outputDirectory.empty()) return RunOne(parsed, options, budget, reducedMemory, reducedStep);
    return RunBatch(parsed.commandName, parsed.operands, options, budget, reducedMemory, reducedStep);
}
