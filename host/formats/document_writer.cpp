// SPDX-License-Identifier: MIT
/* Writing a document's pages as they come. */
#include "host/formats/document_writer.h"

#include <utility>

#include "host/formats/page_names.h"

// Sends pages either through one writer kept open across Add calls, or, with split, through a
// writer and file per page. Commit finishes the document first, then puts the files in place.
DocumentWriter::DocumentWriter(const DocumentTarget& target, MemoryBudget* budget, std::unique_ptr<OutputFile> out)
    : target_(target), budget_(budget), out_(std::move(out)) {}

void DocumentWriter::Add(const Image& image, const ImageDetails& details, uint32_t number,
                         std::vector<std::string>& notes) {
    if (target_.split) {
        auto pageOut =
            std::make_unique<OutputFile>(SplitPagePattern(target_.path).NameOf(number), OutputPlace::kFolderEntry);
        std::unique_ptr<PageWriter> pageWriter = OpenPageWriter(*pageOut, target_.write, budget_);
        pageWriter->AddPage(image, details, notes);
        pageWriter->Finish();
        pageOut->Seal();
        // Reached only by a completed page; if a step above throws, its file is not among those
        // Commit places.
        pageOuts_.push_back(std::move(pageOut));
        return;
    }
    if (!writer_) writer_ = OpenPageWriter(*out_, target_.write, budget_);
    writer_->AddPage(image, details, notes);
}

void DocumentWriter::Finish() {
    // Lets Commit follow a caller's own Finish without finishing the writer twice.
    if (writer_ && !finished_) writer_->Finish();
    finished_ = true;
}

void DocumentWriter::Commit() {
    Finish();
    // writer_ stays null with split, where out_ may be null too.
    if (writer_) out_->Commit();
    CommitTogether(pageOuts_);
}
