// SPDX-License-Identifier: MIT
/* Running a command's step over one INPUT OUTPUT pair or over every input into one
   document, and the choice of runner. */
#include "host/cli/runners.h"

#include <memory>

#include "host/cli/page_loop.h"
#include "host/core/problem.h"
#include "host/core/progress.h"
#include "host/core/text.h"
#include "host/formats/batch_output.h"
#include "host/formats/formats.h"
#include "host/formats/sheet_order.h"
#include "host/library/cleanup.h"
#include "host/library/depth.h"

namespace {

/* Refuses an output that is the input, unless the options allow it. */
void RefuseReplacingInput(const std::string& input, const std::string& output, const FileOptions& options) {
    FileId in;
    FileId out;
    if (!options.overwrite && input != "-" && output != "-" && IdOf(input, true, in) && IdOf(output, true, out) &&
        in == out) {
        throw ToolError(DisplayName(output, true), ReplacesInputText("--overwrite"));
    }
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

} // namespace

int RunOne(const ParsedArguments& parsed, const FileOptions& options, MemoryBudget& budget, const StepMemory& memory,
           const ImageStep& step) {
    const std::string& inputPath = parsed.operands[0];
    const std::string& outputPath = parsed.operands[1];
    RefuseReplacingInput(inputPath, outputPath, options);
    DocumentTarget target{outputPath, options.write, options.split};
    // The format is known before the first page is read, for its memory's judgement.
    target.write.format = OutputFormatFor(outputPath, options.write.format);
    const ImageFormat format = *target.write.format;
    // A file of one page refuses the page its format cannot hold (a depth JPEG has
    // not) from the page's header, before its pixels are read.
    const StepMemory checked = [&](const ImageShape& shape, const std::string& name) {
        const StepNeed need = memory(shape, name);
        if (!HoldsPages(format) && !options.split) {
            const std::string problem = PageWriteProblem(format, target.write, need.output);
            if (!problem.empty()) throw ToolError(DisplayName(outputPath, true), problem);
        }
        return need;
    };
    auto document = std::make_unique<DocumentWriter>(
        target, &budget, options.split ? nullptr : std::make_unique<OutputFile>(outputPath));
    std::unique_ptr<OcrTextFile> text =
        options.ocrText.empty() ? nullptr : std::make_unique<OcrTextFile>(options.ocrText);
    const PageJob job{options, budget, checked, step, PrintMessage, text.get()};
    WriteDocument(job, inputPath, nullptr, std::move(document));
    if (text) text->Commit();
    return kExitOk;
}

int RunJoin(const std::vector<std::string>& inputs, const FileOptions& options, MemoryBudget& budget,
            const StepMemory& memory, const ImageStep& step) {
    for (const std::string& input : inputs) RefuseReplacingInput(input, options.join, options);
    DocumentTarget target{options.join, options.write, false};
    target.write.format = OutputFormatFor(options.join, options.write.format);
    DocumentWriter document(target, &budget, std::make_unique<OutputFile>(options.join));
    std::unique_ptr<OcrTextFile> text =
        options.ocrText.empty() ? nullptr : std::make_unique<OcrTextFile>(options.ocrText);
    const PageJob job{options, budget, memory, step, PrintMessage, text.get()};
    PageEvents events;
    events.start = [](const std::vector<uint32_t>&, const LoadedImage&, ImageReader&) {};
    uint32_t pages = 0;
    const std::string* input = nullptr;
    events.page = [&](LoadedImage& page, uint32_t) {
        std::vector<std::string> notes;
        RecognisePage(job, page, ++pages, *input, notes);
        document.Add(page.image, page.details, pages, notes);
        for (const std::string& note : notes) PrintMessage(note);
    };
    if (!options.collate) {
        for (const std::string& each : inputs) {
            input = &each;
            ForEachPage(job, each, options.pages, target.write.format, document.Output(), events);
        }
    } else {
        // Page by page in the order of the sheets, a blank one left out as the
        // document's own clean-up would.
        for (const SheetSide& side : CollatedPages(inputs, options.backs)) {
            input = &inputs[side.back ? 1 : 0];
            ForEachPage(job, *input, {PageRange{side.number, side.number}}, target.write.format, document.Output(),
                        events, true);
        }
        if (pages == 0) throw ToolError(DisplayName(options.join, true), kEveryPageBlank);
    }
    document.Commit();
    if (text) text->Commit();
    return kExitOk;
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
