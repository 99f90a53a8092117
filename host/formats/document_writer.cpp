// SPDX-License-Identifier: MIT
/* Writing a document's pages as they come. */
#include "host/formats/document_writer.h"

#include <utility>

#include "host/formats/page_names.h"

DocumentWriter::DocumentWriter(const DocumentTarget& target, MemoryBudget* budget) : target_(target), budget_(budget) {}

void DocumentWriter::MakeOutput() {
    if (!target_.split && !out_) out_ = std::make_unique<OutputFile>(target_.path, target_.place);
}

void DocumentWriter::Add(const Image& image, const ImageDetails& details, uint32_t number,
                         std::vector<std::string>& notes) {
    if (target_.split) {
        auto pageOut =
            std::make_unique<OutputFile>(SplitPagePattern(target_.path).NameOf(number), OutputPlace::kFolderEntry);
        std::unique_ptr<PageWriter> pageWriter = OpenPageWriter(*pageOut, target_.write, budget_);
        pageWriter->AddPage(image, details, notes);
        pageWriter->Finish();
        pageOut->Seal();
        pageOuts_.push_back(std::move(pageOut));
        return;
    }
    MakeOutput();
    if (!writer_) writer_ = OpenPageWriter(*out_, target_.write, budget_);
    writer_->AddPage(image, details, notes);
}

void DocumentWriter::Commit() {
    if (writer_) {
        writer_->Finish();
        out_->Commit();
    }
    CommitTogether(pageOuts_);
}
