/* Running a command over one image file or a batch of them. */
#include "host/cli/image_job.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "host/errors.h"
#include "host/formats/output_file.h"

namespace {

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Stem(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

/* Standard error for a batch: notes and failures as lines, and progress either as
   one line redrawn in place (a terminal) or as one line per file. */
class Progress {
  public:
    Progress(size_t total, bool quiet)
        : total_(total), quiet_(quiet), terminal_(isatty(STDERR_FILENO) != 0),
          start_(std::chrono::steady_clock::now()) {}

    void Line(const std::string& text) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (terminal_ && shown_) fputs("\r\033[K", stderr);
        fprintf(stderr, "scanfx: %s\n", Printable(text).c_str());
        if (terminal_ && shown_) Draw();
    }

    void Done(const std::string& input, const std::string& output, uint64_t pixels) {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        pixels_ += pixels;
        if (quiet_) return;
        if (terminal_) {
            Draw();
        } else {
            fprintf(stderr, "scanfx: %s -> %s (%zu of %zu)\n", Printable(input).c_str(), Printable(output).c_str(),
                    done_ + failed_, total_);
        }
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
    const bool quiet_;
    const bool terminal_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    size_t done_ = 0;
    size_t failed_ = 0;
    uint64_t pixels_ = 0;
    bool shown_ = false;
};

void PrintNotes(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) fprintf(stderr, "scanfx: %s\n", Printable(note).c_str());
}

/* How a job reads: the page, the budget, and the job's need for what it reads. */
ReadOptions ReadOptionsFor(const FileOptions& options, MemoryBudget& budget, const StepMemory& memory,
                           const std::optional<ImageFormat>& format) {
    ReadOptions read;
    read.page = options.page;
    read.budget = &budget;
    read.job = [&memory, format](const ImageShape& shape, ImageFormat kind, const std::string& name) {
        return JobNeedFor(memory, shape, kind, format, name);
    };
    return read;
}

/* A file's identity, to tell that two names are one file. */
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator<(const FileId& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

/* The identity of the file at path (through a link when follow), or false. */
bool IdOf(const std::string& path, bool follow, FileId& id) {
    struct stat status;
    if ((follow ? stat(path.c_str(), &status) : lstat(path.c_str(), &status)) != 0) return false;
    id = FileId{status.st_dev, status.st_ino};
    return true;
}

const char kReplacesInput[] = "would replace its own input (--overwrite allows it)";

int RunOne(const ParsedArguments& parsed, const FileOptions& options, MemoryBudget& budget, const StepMemory& memory,
           const ImageStep& step) {
    const std::string& inputPath = parsed.operands[0];
    FileId input;
    FileId output;
    if (!options.overwrite && inputPath != "-" && parsed.operands[1] != "-" && IdOf(inputPath, true, input) &&
        IdOf(parsed.operands[1], true, output) && !(input < output) && !(output < input)) {
        throw ToolError(DisplayName(parsed.operands[1], true), kReplacesInput);
    }
    // The output is created first, so that a place it cannot be written is found
    // before any work is done; it replaces the target only at the commit.
    OutputFile out(parsed.operands[1]);
    const ReadOptions read =
        ReadOptionsFor(options, budget, memory, OutputFormatFor(out.GivenPath(), options.write.format));
    LoadedImage loaded = ReadImageFile(inputPath, read);
    PrintNotes(loaded.notes);
    const size_t readNotes = loaded.notes.size();
    step(loaded, budget, DisplayName(inputPath, false));
    // What the step had to say.
    PrintNotes(std::vector<std::string>(loaded.notes.begin() + static_cast<std::ptrdiff_t>(readNotes), loaded.notes.end()));
    const std::vector<std::string> notes = WriteImageFile(loaded.image, loaded.details, out, options.write);
    out.Commit();
    PrintNotes(notes);
    return kExitOk;
}

/* The output folder of a batch, made when it is missing (one level, as mkdir does). */
void MakeOutputFolder(const std::string& folder) {
    struct stat status;
    if (stat(folder.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) throw ToolError(folder, "cannot write into it: it exists and is not a folder");
        return;
    }
    if (errno != ENOENT || mkdir(folder.c_str(), 0777) != 0) {
        throw ToolError(folder, std::string("cannot make the output folder: ") + strerror(errno));
    }
}

int RunBatch(const std::string& command, const std::vector<std::string>& inputs, const FileOptions& options,
             MemoryBudget& budget, const StepMemory& memory, const ImageStep& step) {
    if (inputs.empty()) throw UsageError(command, "missing INPUT");
    std::set<std::string> stems;
    for (const std::string& input : inputs) {
        if (input == "-") throw UsageError(command, "a batch (--output-dir) reads files, not standard input");
        if (!stems.insert(Stem(BaseName(input))).second) {
            throw UsageError(command, "two inputs are named '" + Stem(BaseName(input)) +
                                          "': their outputs in --output-dir would be the same file");
        }
    }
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
                const ReadOptions read = ReadOptionsFor(options, budget, memory, options.write.format);
                LoadedImage loaded = ReadImageFile(input, read);
                for (const std::string& note : loaded.notes) progress.Line(note);
                const size_t readNotes = loaded.notes.size();
                const uint64_t pixels = static_cast<uint64_t>(loaded.image.width) * loaded.image.height;
                step(loaded, budget, input);
                for (size_t i = readNotes; i < loaded.notes.size(); ++i) progress.Line(loaded.notes[i]);
                WriteOptions write = options.write;
                write.format = OutputFormatFor("", options.write.format ? options.write.format : loaded.kind);
                const std::string output =
                    BatchOutputPath(options.outputDirectory, input, *write.format, loaded.image.bitsPerPixel);
                FileId existing;
                if (!options.overwrite && IdOf(output, false, existing) && inputIds.count(existing) != 0) {
                    throw ToolError(output, kReplacesInput);
                }
                OutputFile out(output, OutputPlace::kFolderEntry);
                const std::vector<std::string> notes = WriteImageFile(loaded.image, loaded.details, out, write);
                out.Commit();
                for (const std::string& note : notes) progress.Line(note);
                progress.Done(input, output, pixels);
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

const Choice kFormats[] = {
    {"pnm", static_cast<int>(ImageFormat::kPnm), "PNM: P4, P5 or P6 by the depth"},
    {"tiff", static_cast<int>(ImageFormat::kTiff), "TIFF"},
    {"tif", static_cast<int>(ImageFormat::kTiff), nullptr},
    {"png", static_cast<int>(ImageFormat::kPng), "PNG"},
};
const ChoiceList kFormatChoices = Choices(kFormats);

const Choice kCompressions[] = {
    {"none", static_cast<int>(Compression::kNone), "uncompressed TIFF; PNG at zlib level 0"},
    {"lzw", static_cast<int>(Compression::kLzw), "LZW (TIFF only), the default for TIFF"},
    {"deflate", static_cast<int>(Compression::kDeflate), "Deflate, as PNG always is"},
};
const ChoiceList kCompressionChoices = Choices(kCompressions);

std::string DefaultMemoryText() { return MemoryText(DefaultMemoryLimit()); }

unsigned DefaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores > static_cast<unsigned>(kMaxOutputsAtOnce) ? kMaxOutputsAtOnce : cores;
}

} // namespace

constexpr OptionDef kPageOption = {"--page", nullptr, ValueKind::kCount, "N",
                               "the page of a multi-page TIFF to read", "the first, with a note when there are more",
                               nullptr, INT32_MAX};
constexpr OptionDef kMaxMemoryOption = {
    "--max-memory", nullptr, ValueKind::kMemory, "SIZE",
    "refuse an image whose reading, work and writing need more memory than SIZE bytes (K, M, G or T for binary "
    "multiples); the images of a batch share it",
    "half the physical memory", nullptr, 0, false, DefaultMemoryText};

namespace {

const OptionDef kFileOptions[] = {
    {"--format", nullptr, ValueKind::kChoice, "F", "write F (pnm, tiff or png) whatever the output's name says",
     nullptr, &kFormatChoices},
    {"--compress", nullptr, ValueKind::kChoice, "C",
     "the compression: none, lzw or deflate for TIFF; none or deflate for PNG (none writes it uncompressed); PNM "
     "has none",
     "lzw for TIFF, deflate for PNG", &kCompressionChoices},
    kPageOption,
    kMaxMemoryOption,
    {"--output-dir", nullptr, ValueKind::kText, "DIR",
     "every operand is an input, written into DIR under its own name (with the extension of --format when it changes "
     "the format); DIR is made when missing",
     nullptr},
    {"--jobs", "-j", ValueKind::kCount, "N", "work on N images at once", "the number of cores", nullptr,
     static_cast<uint32_t>(kMaxOutputsAtOnce)},
    {"--quiet", nullptr, ValueKind::kFlag, nullptr, "no progress on standard error", nullptr},
    {"--overwrite", nullptr, ValueKind::kFlag, nullptr,
     "let an output replace its own input (the same file: OUTPUT is INPUT, or the output folder is the input's and "
     "the name and format stay), which is refused otherwise",
     nullptr},
};

} // namespace

const OptionGroup kFileOptionGroup = Group("Files", kFileOptions);

FileOptions ReadFileOptions(const ParsedArguments& parsed) {
    FileOptions options;
    if (parsed.Has("--format")) options.write.format = static_cast<ImageFormat>(parsed.ChoiceOf("--format"));
    if (parsed.Has("--compress")) options.write.compression = static_cast<Compression>(parsed.ChoiceOf("--compress"));
    if (parsed.Has("--page")) options.page = parsed.Count("--page");
    options.maxMemory = parsed.Has("--max-memory") ? parsed.Memory("--max-memory") : DefaultMemoryLimit();
    if (parsed.Has("--output-dir")) options.outputDirectory = parsed.Text("--output-dir");
    const bool jobsGiven = parsed.Has("--jobs");
    options.jobs = jobsGiven ? parsed.Count("--jobs") : DefaultJobs();
    options.quiet = parsed.Has("--quiet");
    options.overwrite = parsed.Has("--overwrite");
    if (options.outputDirectory.empty() && (jobsGiven || options.quiet)) {
        parsed.Refuse(std::string(jobsGiven ? "-j" : "--quiet") + " is for batches (--output-dir)");
    }
    // The output's format is known now from --format, or from OUTPUT's name.
    std::optional<ImageFormat> format = options.write.format;
    if (!format && options.outputDirectory.empty() && parsed.operands.size() == 2) {
        format = OutputFormatFor(parsed.operands[1], std::nullopt);
    }
    if (format) {
        const std::string problem = CompressionProblem(*format, options.write.compression);
        if (!problem.empty()) parsed.Refuse(problem);
    }
    return options;
}

JobNeed JobNeedFor(const StepMemory& memory, const ImageShape& input, ImageFormat kind,
                   const std::optional<ImageFormat>& format, const std::string& name) {
    const StepNeed step = memory(input, name);
    const uint64_t writing = ImageBytes(step.output.width, step.output.height, step.output.bitsPerPixel) +
                             WriteMemoryBytes(format ? *format : kind, step.output);
    return JobNeed{writing > step.bytes ? writing : step.bytes, step.what};
}

int RunImageFiles(const ParsedArguments& parsed, const FileOptions& options, const StepMemory& memory,
                  const ImageStep& step) {
    MemoryBudget budget(options.maxMemory);
    if (options.outputDirectory.empty()) {
        parsed.ExpectOperands(2, {"INPUT", "OUTPUT"});
        return RunOne(parsed, options, budget, memory, step);
    }
    return RunBatch(parsed.commandName, parsed.operands, options, budget, memory, step);
}

std::string BatchOutputPath(const std::string& folder, const std::string& input, ImageFormat format,
                            uint32_t bitsPerPixel) {
    const std::string base = BaseName(input);
    const std::string name = HasExtensionOf(base, format, bitsPerPixel) ? base : Stem(base) + ExtensionFor(format, bitsPerPixel);
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}
