// SPDX-License-Identifier: MIT
/* The page loop of scale and convert: an input's chosen pages read one at a time, the
   command's step run on each and the pages it leaves handed on, and an input's pages
   written as a document. */
#ifndef SCANFX_HOST_CLI_PAGE_LOOP_H
#define SCANFX_HOST_CLI_PAGE_LOOP_H

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/image_job.h"
#include "host/formats/document_writer.h"

/* What the pages of every input of a run share: the file options, the budget every
   page's need is held from, the step and its memory, where notes go and the file of
   the recognised text (null: none). */
struct PageJob {
    const FileOptions& options;
    MemoryBudget& budget;
    const StepMemory& memory;
    const ImageStep& step;
    std::function<void(const std::string& note)> note;
    OcrTextFile* text = nullptr;
};

/* What the page loop tells its caller. */
struct PageEvents {
    /* Once the first page is read and stepped: the numbers of the pages that will
       come, the first, and the reader, which can tell the shape of the others. */
    std::function<void(const std::vector<uint32_t>& pages, const LoadedImage& first, ImageReader& reader)> start;
    /* Each page after the step, with its number in the input. */
    std::function<void(LoadedImage& page, uint32_t number)> page;
};

/* Reads the pages of input that selection chooses (empty: every page) one at a time
   (only one page is held at once), each judged for writing as format (unset: as it is
   read) into an output of that kind, runs job's step on each and hands it on unless
   the step skipped it; a document whose every page was skipped is a failure, unless
   part says that the pages are part of a document judged as a whole. Returns the
   pixels of the pages read. */
uint64_t ForEachPage(const PageJob& job, const std::string& input, const PageList& selection,
                     const std::optional<ImageFormat>& format, OutputKind output, const PageEvents& events,
                     bool part = false);

/* Hands page number of input, about to be written, to job's recogniser when there is
   one, and its text to job's text file when there is one. */
void RecognisePage(const PageJob& job, LoadedImage& page, uint32_t number, const std::string& input,
                   std::vector<std::string>& notes);

/* Writes the pages of input as a document: into early when it is not null (its target
   known, and its output made, before any work), else into the target that target
   names from the first page as the step left it, a file in a batch's folder
   (OutputPlace::kFolderEntry) made once the pages are known. Refuses, before any page is
   written, a document of pages to a format of one, and with split a page its file
   could not hold or more files than the process may hold open. Returns the pixels
   read. */
uint64_t WriteDocument(const PageJob& job, const std::string& input,
                       const std::function<DocumentTarget(const LoadedImage& first)>& target,
                       std::unique_ptr<DocumentWriter> early = nullptr);

#endif
