// SPDX-License-Identifier: MIT
/* What scale and convert share: the options for files (formats, compression, pages,
   memory, batches), and running a command's step over one INPUT OUTPUT pair or over
   many inputs into a folder, several at once, with progress on standard error. */
#ifndef SCANFX_HOST_CLI_IMAGE_JOB_H
#define SCANFX_HOST_CLI_IMAGE_JOB_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/cli/options.h"
#include "host/core/memory_budget.h"
#include "host/formats/image_file.h"
#include "host/formats/output_file.h"
#include "host/formats/sheet_order.h"
#include "host/ocr/ocr.h"

/* Text fields by their metadata names ("Artist"), with their values. */
using PageFields = std::vector<std::pair<std::string, std::string>>;

struct FileOptions {
    WriteOptions write;
    PageList pages;              /* empty: every page */
    bool split = false;          /* each page into its own file, OUTPUT's name numbered */
    std::string join;            /* every operand an input, their pages into this one file */
    uint64_t maxMemory = 0;      /* bytes */
    std::string outputDirectory; /* empty: one INPUT and one OUTPUT */
    unsigned jobs = 1;           /* images worked on at once in a batch */
    bool quiet = false;          /* no progress (--quiet) */
    bool overwrite = false;      /* an output may replace its own input */
    uint32_t outputDepth = 0;    /* bits per pixel each page is written at; 0: the step's */
    bool dither = false;         /* grey reduced to 1 bit by error diffusion, not a threshold */
    PageFields fields;           /* set on every page written */
    bool collate = false;        /* --join's two inputs the fronts and backs of the same sheets */
    BacksOrder backs = BacksOrder::kReversed;
    std::shared_ptr<const PageRecogniser> ocr; /* recognises each page as it goes to the writer; null: none */
    std::string ocrText;                       /* the file of the recognised text; empty: none */
};

/* --format, --compress, --output-depth, --artist, --copyright, --description,
   --quality, --subsampling, --page, --pages, --split, --join, --max-memory,
   --collate, --backs, --output-dir, -j (--jobs) and --overwrite. */
extern const OptionGroup kFileOptionGroup;
/* The writing options alone (--format to --subsampling), for scan's files. */
extern const OptionSpan kWritingOptionSpan;
/* --page and --max-memory alone, for commands that only read; --backs, which scan's
   files take too. */
extern const OptionDef kPageOption;
extern const OptionDef kMaxMemoryOption;
extern const OptionDef kBacksOption;

/* The memory limit that option (kMaxMemoryOption, or a command's own wording of it)
   sets in parsed: its value, or DefaultMemoryLimit() when it is not given. */
uint64_t ReadMemoryLimit(const ParsedArguments& parsed, const OptionDef& option = kMaxMemoryOption);

/* Prints each note on standard error as "scanfx: NOTE", escaped for the terminal. */
void PrintNotes(const std::vector<std::string>& notes);

/* The file options of parsed, with their defaults: the format from the output's
   name, each format's default compression, every page, half the physical memory, one
   job per core. Checks the operands: INPUT OUTPUT, or inputs with --output-dir or
   --join. Throws UsageError for a bad value, for -j without --output-dir,
   for an output name that says no format, or for a compression that the output's
   format (when known from --format or OUTPUT) has not. */
FileOptions ReadFileOptions(const ParsedArguments& parsed);

/* The options of parsed about writing alone (--format, --compress, --quality,
   --subsampling), for a command that writes output, named so (empty: the format is
   not known yet), from what is not an image file. Throws UsageError for a bad value,
   an output name that says no format, or a compression the format has not. */
WriteOptions ReadWriteOptions(const ParsedArguments& parsed, const std::string& output);

/* --output-depth's value in parsed, 0 when it is not given. */
uint32_t ReadOutputDepth(const ParsedArguments& parsed);

/* The fields --artist, --copyright and --description give, as Artist, Copyright and
   ImageDescription. Throws UsageError for a value that is not UTF-8 or holds control
   characters. */
PageFields ReadPageFields(const ParsedArguments& parsed);

/* What a command does to an image between reading and writing: it may change the
   pixels and the details, and add notes for the user to image.notes, which are shown
   once it returns. name is the input's name for messages; budget is the limit the
   image's memory was judged against. Throws ToolError to fail the file. */
using ImageStep = std::function<void(LoadedImage& image, MemoryBudget& budget, const std::string& name)>;

/* What a command's step needs for an image of shape: the shape it leaves to be
   written, the most bytes it holds at once (the image it is given included) and what
   it does, for the message when that is too much. */
struct StepNeed {
    ImageShape output;
    uint64_t bytes = 0;
    std::string what;
};

/* The step's need for an image of shape read from the file named name. Throws
   ToolError to refuse the image before its pixels are read. */
using StepMemory = std::function<StepNeed(const ImageShape& input, const std::string& name)>;

/* The most bytes a job holds at once for an image of input's shape, read as kind and
   written as format (unset: as kind) into an output of that kind, after reading: the
   step's need, or the image it leaves and its writing or its recognition by ocr (when
   not null); named as the step is. */
JobNeed JobNeedFor(const StepMemory& memory, const ImageShape& input, ImageFormat kind,
                   const std::optional<ImageFormat>& format, OutputKind output, const std::string& name,
                   const PageRecogniser* ocr = nullptr);

/* Without --output-dir or --join: reads the operand INPUT page by page, runs step on
   each page and writes OUTPUT (created first, so that a place it cannot be written is
   found before any work): every page into a TIFF or PDF, or each into its own file
   with --split; a format of one page takes a document of one (--page N chooses it).
   Failures are thrown; returns 0. Each page's whole need (memory's, and its reading
   and writing) is held from the --max-memory budget before its pixels are read, and
   only one page is held at a time. With --join: every operand's pages, in order, into
   the one file --join names. With --output-dir: every operand is an input, written
   into the folder under its own name (the extension changed when --format changes
   the format), up to options.jobs at once, each on its own library objects; a file
   that fails is reported and the others go on. Returns 0 when every file succeeded,
   else 1. With options.outputDepth, each page the step leaves is reduced to that
   depth (ReduceDepth) before it is written, a page that cannot be refused before
   its pixels are read; options.fields are set on every page. */
int RunImageFiles(const ParsedArguments& parsed, const FileOptions& options, const StepMemory& memory,
                  const ImageStep& step);

/* The processors the process may run on (its affinity, as taskset or a container's
   CPU set leave it), or the machine's when that cannot be read; at least 1. */
unsigned UsableProcessors();

#endif
