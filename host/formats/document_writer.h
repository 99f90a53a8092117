// SPDX-License-Identifier: MIT
/* A document's pages written as they come, whatever produces them: all into one file
   of a format that holds pages, the one page of a format that holds one, or each page
   into its own file, named by its number, those put in place together at the end. */
#ifndef SCANFX_HOST_FORMATS_DOCUMENT_WRITER_H
#define SCANFX_HOST_FORMATS_DOCUMENT_WRITER_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "host/core/memory_budget.h"
#include "host/formats/image_file.h"
#include "host/formats/output_file.h"

/* Where a document's pages go. */
struct DocumentTarget {
    std::string path;   /* the output ("-": standard output); split: the name the pages' names are made from */
    WriteOptions write; /* how the pages are written; write.format is the file's (or files') format */
    /* Each page into its own file, named by SplitPagePattern(path). A page's name is
       made, not given: a link under it is replaced, as in a batch's folder, never
       followed (kFolderEntry). */
    bool split = false;
};

class DocumentWriter {
  public:
    /* out is the file of target's path, made by the caller (so that a place it cannot
       be written is found before any work, and taken as the caller takes it); null
       with split, whose files are made as their pages come. The encoded pages of a
       document built in memory are held from budget when not null. */
    DocumentWriter(const DocumentTarget& target, MemoryBudget* budget, std::unique_ptr<OutputFile> out);

    const DocumentTarget& Target() const { return target_; }

    /* The kind of output the pages go to: the document's file's, or with split a file
       (each page's is made in its folder). */
    OutputKind Output() const { return out_ ? out_->Kind() : OutputKind::kFile; }

    /* Writes image with details as the page numbered number (which names its file
       with split), adding to notes what the format could not keep. Throws ToolError
       as OutputFile and PageWriter::AddPage do, a second page of a format of one
       page included. Nothing is put in place before Commit. */
    void Add(const Image& image, const ImageDetails& details, uint32_t number, std::vector<std::string>& notes);

    /* Writes what the format keeps to the end of the document's file, without putting
       it in place yet (a caller may still give it up). Throws ToolError. */
    void Finish();

    /* Completes the document (Finish, when not done) and puts it in place: its file,
       or with split every page's file together (a failure leaves none, and replaces
       no file). Nothing for a document that got no page. Without it, nothing is put
       in place. Throws ToolError. */
    void Commit();

  private:
    const DocumentTarget target_;
    MemoryBudget* const budget_;
    std::unique_ptr<OutputFile> out_;
    std::unique_ptr<PageWriter> writer_;
    std::vector<std::unique_ptr<OutputFile>> pageOuts_; /* split: each page's file, complete */
    bool finished_ = false;
};

#endif
