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
    bool split = false; /* each page into its own file, named by SplitPagePattern(path) */
    /* How path is taken; a split page's name is made, not given, so a link under it is
       replaced as in a batch's folder, never followed (kFolderEntry). */
    OutputPlace place = OutputPlace::kAsNamed;
};

class DocumentWriter {
  public:
    /* The encoded pages of a document built in memory are held from budget when not
       null. Nothing is made yet. */
    DocumentWriter(const DocumentTarget& target, MemoryBudget* budget);

    const DocumentTarget& Target() const { return target_; }

    /* Makes the output, so that a place it cannot be written is found before any work
       (else it is made by the first page); nothing for split, whose files are made as
       their pages come. Throws ToolError as OutputFile does. */
    void MakeOutput();

    /* Writes image with details as the page numbered number (which names its file
       with split), adding to notes what the format could not keep. Throws ToolError
       as OutputFile and PageWriter::AddPage do, a second page of a format of one
       page included. */
    void Add(const Image& image, const ImageDetails& details, uint32_t number, std::vector<std::string>& notes);

    /* Completes the document and puts it in place: its file, or with split every
       page's file together (a failure leaves none, and replaces no file). Nothing
       for a document that got no page. Without it, nothing is put in place. Throws
       ToolError. */
    void Commit();

  private:
    const DocumentTarget target_;
    MemoryBudget* const budget_;
    std::unique_ptr<OutputFile> out_;
    std::unique_ptr<PageWriter> writer_;
    std::vector<std::unique_ptr<OutputFile>> pageOuts_; /* split: each page's file, complete */
};

#endif
