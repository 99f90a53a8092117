// SPDX-License-Identifier: MIT
/* A document's pages written as they come (the writer the tool's runners and the
   scanner share), and the one scheme of page file names. */
#include "host/formats/document_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/core/problem.h"
#include "host/formats/page_names.h"
#include "tool_runner.h"

namespace {

// Checks how page files are named and when a document's files appear on disk. The fixture builds a
// writer for either one file or a file per page, and feeds it small blank pages. A single file
// goes through Add, Finish and Commit, split pages through Add and Commit, and the folder is
// listed along the way to show that nothing is in place before Commit.
struct SplitNameCase {
    const char* output;
    uint32_t page;
    const char* name;
};

// --split's names as the tool has always written them: the number in three digits or
// more before the extension of the file's own name.
TEST(SplitPagePattern, NumbersBeforeTheExtension) {
    // Three digits is a minimum, so 1234 is kept whole. Only the last extension counts (a.tar.gz
    // gives a.tar-007.gz), a dot in a directory's name is not one, and neither is the leading dot
    // of .hidden, so the number goes at the end there.
    const SplitNameCase cases[] = {
        {"scan.png", 1, "scan-001.png"}, {"scan.png", 1234, "scan-1234.png"}, {"out/a.tar.gz", 7, "out/a.tar-007.gz"},
        {"pages", 2, "pages-002"},       {"dir.d/file", 3, "dir.d/file-003"}, {"dir/.hidden", 4, "dir/.hidden-004"},
    };
    for (const SplitNameCase& c : cases) {
        EXPECT_EQ(SplitPagePattern(c.output).NameOf(c.page), c.name) << c.output;
    }
}

class DocumentWriterTest : public ToolTest {
  protected:
    DocumentWriter Document(const std::string& name, ImageFormat format, bool split) {
        DocumentTarget target{PathOf(name), WriteOptions(), split};
        target.write.format = format;
        // A split document gets no OutputFile, as its files are named page by page; otherwise the
        // one file is handed over to the writer, which then owns it.
        return DocumentWriter(target, nullptr, split ? nullptr : std::make_unique<OutputFile>(PathOf(name)));
    }

    void AddPages(DocumentWriter& document, uint32_t count) {
        // Numbering restarts at 1 on each call, so a second call on the same document repeats page
        // number 1.
        for (uint32_t number = 1; number <= count; ++number) {
            std::vector<std::string> notes;
            document.Add(MakeImage(4, 3, 8, 255), ImageDetails(), number, notes);
        }
    }
};

TEST_F(DocumentWriterTest, AFileOfPagesAppearsOnlyWhenCommitted) {
    DocumentWriter document = Document("doc.tif", ImageFormat::kTiff, false);
    AddPages(document, 3);
    document.Finish();
    EXPECT_EQ(List(), std::vector<std::string>{}) << "in place before the commit";
    document.Commit();
    EXPECT_EQ(DescribeImageFile(PathOf("doc.tif")).size(), 3u);
}

TEST_F(DocumentWriterTest, SplitPagesAppearTogetherWhenCommitted) {
    DocumentWriter document = Document("page.png", ImageFormat::kPng, true);
    AddPages(document, 2);
    EXPECT_EQ(List(), std::vector<std::string>{}) << "a page in place before the commit";
    document.Commit();
    EXPECT_EQ(List(), (std::vector<std::string>{"page-001.png", "page-002.png"}));
}

TEST_F(DocumentWriterTest, ADocumentGivenUpLeavesNothing) {
    {
        DocumentWriter split = Document("page.png", ImageFormat::kPng, true);
        AddPages(split, 2);
        DocumentWriter one = Document("doc.pdf", ImageFormat::kPdf, false);
        AddPages(one, 2);
        // Finish without Commit must not keep the file. Both writers are destroyed at the end of
        // this block, before the folder is listed.
        one.Finish();
    }
    EXPECT_EQ(List(), std::vector<std::string>{});
}

TEST_F(DocumentWriterTest, ASecondPageOfAOnePageFormatIsRefused) {
    DocumentWriter document = Document("one.png", ImageFormat::kPng, false);
    AddPages(document, 1);
    // The first page was accepted, so the refusal comes from the format holding one page and not
    // from the page itself.
    EXPECT_THROW(AddPages(document, 1), ToolError);
    EXPECT_EQ(List(), std::vector<std::string>{});
}

} // namespace
