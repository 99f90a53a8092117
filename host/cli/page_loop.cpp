// SPDX-License-Identifier: MIT
/* An input's pages read, stepped and written one at a time. */
#include "host/cli/page_loop.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "host/core/problem.h"
#include "host/core/text.h"
#include "host/formats/formats.h"
#include "host/formats/page_names.h"
#include "host/library/cleanup.h"

namespace {

/* How a job reads: the budget, and the job's need for what it reads. */
ReadOptions ReadOptionsFor(const PageJob& job, const std::optional<ImageFormat>& format, OutputKind output) {
    ReadOptions read;
    read.budget = &job.budget;
    read.job = [&job, format, output](const ImageShape& shape, ImageFormat kind, const std::string& name) {
        return JobNeedFor(job.memory, shape, kind, format, output, name, job.options.ocr.get());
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

/* The refusal of a document of count pages written to a format of one page. */
ToolError OnePageFormat(const std::string& name, size_t count, ImageFormat format, const std::string& output) {
    return ToolError(name, "has " + std::to_string(count) + " pages to write and " + FormatName(format) +
                               " holds one: choose one with --page N, write them into one " + PageFormatNames() +
                               ", or each into its own file with --split (" + SplitPagePattern(output).NameOf(1) +
                               ", ...)");
}

/* For --split into files of target: refuses, before any page is written, a page that
   its file could not hold, the first as the step left it and the others from their
   headers as the step would leave them. */
void CheckSplitPages(const std::vector<uint32_t>& pages, const LoadedImage& first, ImageReader& reader,
                     const StepMemory& memory, const std::string& name, const DocumentTarget& target) {
    const PagePattern names = SplitPagePattern(target.path);
    for (size_t i = 0; i < pages.size(); ++i) {
        const ImageShape shape = i == 0 ? ShapeOf(first.image) : memory(reader.Shape(pages[i]), name).output;
        const std::string problem = PageWriteProblem(*target.write.format, target.write, shape);
        if (!problem.empty()) throw ToolError(DisplayName(names.NameOf(pages[i]), true), problem);
    }
}

} // namespace

JobNeed JobNeedFor(const StepMemory& memory, const ImageShape& input, ImageFormat kind,
                   const std::optional<ImageFormat>& format, OutputKind output, const std::string& name,
                   const PageRecogniser* ocr) {
    const StepNeed step = memory(input, name);
    const uint64_t encoding = WriteMemoryBytes(format ? *format : kind, step.output, output);
    const uint64_t recognising = ocr != nullptr ? ocr->MemoryBytes(step.output) : 0;
    const uint64_t writing =
        ImageBytes(step.output.width, step.output.height, step.output.bitsPerPixel) + std::max(encoding, recognising);
    return JobNeed{writing > step.bytes ? writing : step.bytes, step.what};
}

uint64_t ForEachPage(const PageJob& job, const std::string& input, const PageList& selection,
                     const std::optional<ImageFormat>& format, OutputKind output, const PageEvents& events, bool part) {
    uint64_t pixels = 0;
    std::vector<uint32_t> pages;
    ImageReader reader(input);
    size_t handedOn = 0; /* pages not skipped by the step */
    for (size_t index = 0;; ++index) {
        ReadOptions read = ReadOptionsFor(job, format, output);
        read.page = index == 0 ? FirstSelected(selection) : pages[index];
        LoadedImage loaded = reader.Read(read);
        loaded.page = read.page;
        const std::string name = DisplayName(input, false);
        if (index == 0) {
            pages = SelectedPages(selection, loaded.pages, name);
            if (input == "-" && pages.size() > 1) {
                throw ToolError(name, "holds " + std::to_string(loaded.pages) +
                                          " pages, and standard input gives only one: name the file to read every "
                                          "page, or choose one with --page N");
            }
        }
        for (const std::string& note : loaded.notes) job.note(note);
        const size_t readNotes = loaded.notes.size();
        pixels += static_cast<uint64_t>(loaded.image.width) * loaded.image.height;
        job.step(loaded, job.budget, name);
        for (size_t i = readNotes; i < loaded.notes.size(); ++i) job.note(loaded.notes[i]);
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

void RecognisePage(const PageJob& job, LoadedImage& page, uint32_t number, const std::string& input,
                   std::vector<std::string>& notes) {
    if (!job.options.ocr) return;
    job.options.ocr->Recognise(page.image, page.details, DisplayName(input, false), "page " + std::to_string(number),
                               notes);
    if (job.text != nullptr) job.text->Add(page.details);
}

uint64_t WriteDocument(const PageJob& job, const std::string& input,
                       const std::function<DocumentTarget(const LoadedImage& first)>& target,
                       std::unique_ptr<DocumentWriter> early) {
    std::unique_ptr<DocumentWriter> document = std::move(early);
    // The format pages are judged for writing as: the output's once it is known. A
    // batch's output, made once the first page is read, is an entry of its folder: a
    // file.
    std::optional<ImageFormat> format = document ? document->Target().write.format : job.options.write.format;
    const OutputKind output = document ? document->Output() : OutputKind::kFile;
    PageEvents events;
    events.start = [&](const std::vector<uint32_t>& pages, const LoadedImage& first, ImageReader& reader) {
        const DocumentTarget to = document ? document->Target() : target(first);
        format = to.write.format;
        const std::string name = DisplayName(input, false);
        const size_t count = pages.size();
        if (to.split) {
            CheckSplitPages(pages, first, reader, job.memory, name, to);
            // Every page's file is held open until all are written.
            const uint64_t room = RoomForHeldOutputs();
            if (count > room) {
                throw ToolError(name, "--split holds each page's file open until every page is written, and " +
                                          std::to_string(count) + " pages are more than the " + std::to_string(room) +
                                          " files this process may hold (ulimit -n): split fewer pages at a time "
                                          "with --pages");
            }
        } else if (count > 1 && !HoldsPages(*to.write.format)) {
            throw OnePageFormat(name, count, *to.write.format, to.path);
        }
        if (!document) {
            document = std::make_unique<DocumentWriter>(
                to, &job.budget, to.split ? nullptr : std::make_unique<OutputFile>(to.path, OutputPlace::kFolderEntry));
        }
    };
    events.page = [&](LoadedImage& page, uint32_t number) {
        std::vector<std::string> notes;
        RecognisePage(job, page, number, input, notes);
        document->Add(page.image, page.details, number, notes);
        for (const std::string& line : notes) job.note(line);
    };
    const uint64_t pixels = ForEachPage(job, input, job.options.pages, format, output, events);
    document->Commit();
    return pixels;
}
