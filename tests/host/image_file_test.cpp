// SPDX-License-Identifier: MIT
// Which format an output name gets, the names a batch writes under, and the inputs it
// refuses for sharing one.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/image_job.h"
#include "host/core/problem.h"
#include "host/formats/batch_output.h"
#include "host/formats/formats.h"
#include "host/formats/image_file.h"
#include "host/formats/output_file.h"

namespace {

// Tables of cases pin down how a file name and an image format decide each other. The tests go
// from choosing a format by name, through the format rows and the depths a writer takes, to the
// names a batch writes and the inputs that would collide there. Most only compare returned values
// and strings. The depth test does real work: it writes small pages into a temporary folder and
// holds the predicted refusal against the one the writer throws.
struct FormatCase {
    const char* path;
    std::optional<ImageFormat> given;
    ImageFormat expected;
};

// A format that is given wins over the name, even over an extension of another format or an
// unknown one. Without it the extension decides, in either case of letters, and "-" and
// "/dev/null" become PNM.
TEST(OutputFormatFor, FollowsTheExtensionUnlessGiven) {
    const FormatCase cases[] = {
        {"scan.tif", std::nullopt, ImageFormat::kTiff},     {"SCAN.TIFF", std::nullopt, ImageFormat::kTiff},
        {"scan.png", std::nullopt, ImageFormat::kPng},      {"scan.pgm", std::nullopt, ImageFormat::kPnm},
        {"scan.JPG", std::nullopt, ImageFormat::kJpeg},     {"scan.jpeg", std::nullopt, ImageFormat::kJpeg},
        {"book.pdf", std::nullopt, ImageFormat::kPdf},      {"-", std::nullopt, ImageFormat::kPnm},
        {"/dev/null", std::nullopt, ImageFormat::kPnm},     {"-", ImageFormat::kPng, ImageFormat::kPng},
        {"scan.tif", ImageFormat::kPnm, ImageFormat::kPnm}, {"scan.gif", ImageFormat::kPdf, ImageFormat::kPdf},
    };
    for (const FormatCase& c : cases) EXPECT_EQ(OutputFormatFor(c.path, c.given), c.expected) << c.path;
    // A name that says no format, unless it is a device or pipe written as it is.
    for (const char* path : {"scan", "scan.gif", "dir.png/scan", ".tif/scan"}) {
        // Only an extension of the last path component counts, so the dots in "dir.png/scan" and
        // ".tif/scan" say nothing about the format.
        EXPECT_FALSE(FormatOfName(path).has_value()) << path;
        EXPECT_THROW(OutputFormatFor(path, std::nullopt), ToolError) << path;
    }
}

// The format rows: every extension of a row names its format, the usual extension of
// a depth is one its format takes at that depth and PNM's name the depth, and the
// messages that list the formats are made from the rows.
TEST(FormatRows, NamesAndExtensionsComeFromTheRows) {
    for (const FormatRow& row : Formats()) {
        // Addresses are compared, not contents: the lookups have to return the very row of the
        // table, so a copy or a second row with the same format would fail.
        EXPECT_EQ(&FormatRowOf(row.format), &row) << row.name;
        EXPECT_EQ(FormatNamed(row.word), &row) << row.word;
        // A row without a second word has a null alias, which must not be passed on as a name.
        if (row.alias != nullptr) {
            EXPECT_EQ(FormatNamed(row.alias), &row) << row.alias;
        }
        // The extension list has no length; it ends at the entry whose name is null.
        for (const FormatExtension* named = row.extensions; named->name != nullptr; ++named) {
            EXPECT_EQ(FormatOfName(std::string("scan") + named->name), row.format) << named->name;
        }
        // The five depths are bilevel, 8 and 16-bit grey, and RGB with 8 and 16 bits a sample.
        for (uint32_t bits : {1u, 8u, 16u, 24u, 48u}) {
            const std::string extension = ExtensionFor(row.format, bits);
            EXPECT_TRUE(HasExtensionOf("scan" + extension, row.format, bits)) << extension << " " << bits;
        }
    }
    EXPECT_EQ(FormatNamed("gif"), nullptr);
    // Whether a path's extension suits a format at a depth. For PNM the depth matters: ".pbm" fits
    // 1 bit but not 8, and ".ppm" fits 48 but not 16. A bare "pdf" has no dot and so has no
    // extension.
    struct ExtensionCase {
        const char* path;
        ImageFormat format;
        uint32_t bits;
        bool has;
    };
    const ExtensionCase cases[] = {
        {"a.pbm", ImageFormat::kPnm, 1, true},   {"a.pbm", ImageFormat::kPnm, 8, false},
        {"a.PGM", ImageFormat::kPnm, 16, true},  {"a.ppm", ImageFormat::kPnm, 16, false},
        {"a.ppm", ImageFormat::kPnm, 48, true},  {"a.pnm", ImageFormat::kPnm, 1, true},
        {"a.TIFF", ImageFormat::kTiff, 1, true}, {"a.tif", ImageFormat::kPng, 8, false},
        {"a.jpeg", ImageFormat::kJpeg, 8, true}, {"pdf", ImageFormat::kPdf, 8, false},
    };
    for (const ExtensionCase& c : cases) EXPECT_EQ(HasExtensionOf(c.path, c.format, c.bits), c.has) << c.path;
    EXPECT_EQ(ExtensionFor(ImageFormat::kPnm, 1), ".pbm");
    EXPECT_EQ(ExtensionFor(ImageFormat::kPnm, 16), ".pgm");
    EXPECT_EQ(ExtensionFor(ImageFormat::kPnm, 24), ".ppm");
    EXPECT_EQ(ExtensionFor(ImageFormat::kJpeg, 8), ".jpg");
    // The texts are compared whole, so adding a format or extension to the rows means changing
    // these strings too, including their order and the "and" or "or" before the last item.
    EXPECT_EQ(WrittenExtensions(),
              ".pbm .pgm .ppm .pnm (PNM), .tif .tiff (TIFF), .png (PNG), .jpg .jpeg (JPEG), .pdf (PDF)");
    EXPECT_EQ(ExtensionList(), ".pbm .pgm .ppm .pnm, .tif .tiff, .png, .jpg .jpeg, .pdf");
    EXPECT_EQ(ReadFormatNames(), "PNM, TIFF, PNG and JPEG");
    EXPECT_EQ(FormatWords("'"), "'pnm', 'tiff', 'png', 'jpeg' or 'pdf'");
    EXPECT_EQ(PageFormatNames(), "TIFF or PDF");
    EXPECT_TRUE(HoldsPages(ImageFormat::kTiff));
    EXPECT_TRUE(HoldsPages(ImageFormat::kPdf));
    EXPECT_FALSE(HoldsPages(ImageFormat::kJpeg));
}

// What is known of a page before it exists, its depth, is judged as its writer judges
// the page: DepthProblem is empty exactly when the writer takes it, and otherwise the
// writer's refusal.
TEST(DepthProblem, IsWhatTheWriterRefuses) {
    // mkdtemp writes the folder's real name over the X's, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/scanfx-depth-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const struct {
        ImageFormat format;
        const char* name;
    } formats[] = {{ImageFormat::kPnm, "page.pnm"},
                   {ImageFormat::kTiff, "page.tif"},
                   {ImageFormat::kPng, "page.png"},
                   {ImageFormat::kJpeg, "page.jpg"},
                   {ImageFormat::kPdf, "page.pdf"}};
    // Counting the refusals keeps the test from passing when neither side ever refuses anything.
    int refused = 0;
    for (const auto& format : formats) {
        for (Compression compression : {Compression::kDefault, Compression::kNone, Compression::kDeflate,
                                        Compression::kLzw, Compression::kG3, Compression::kG4, Compression::kJpeg}) {
            // A compression the format does not know at all is refused for another reason, so it
            // would say nothing about depth.
            if (!CompressionProblem(format.format, compression).empty()) continue;
            for (uint32_t bitsPerPixel : {1u, 8u, 16u, 24u, 48u}) {
                const std::string path = folder + "/" + format.name;
                SCOPED_TRACE(path + " " + std::to_string(static_cast<int>(compression)) + " " +
                             std::to_string(bitsPerPixel));
                // The prediction is made before any file or page exists. What the writer throws is
                // then compared with it.
                const std::string problem = DepthProblem(format.format, compression, bitsPerPixel);
                WriteOptions options;
                options.compression = compression;
                std::string thrown;
                // Opening the file, opening the writer, adding the page and finishing are all
                // inside the try, so it does not matter at which of these steps the writer
                // refuses. Both objects are destroyed before the handler runs, and the next round
                // can use the same path.
                try {
                    OutputFile out(path);
                    std::unique_ptr<PageWriter> writer = OpenPageWriter(out, options, nullptr);
                    std::vector<std::string> notes;
                    // Three pixels are not a whole byte at 1 bit, so bilevel rows have padding
                    // here as well.
                    writer->AddPage(MakeImage(3, 2, bitsPerPixel, DefaultMaxval(bitsPerPixel)), ImageDetails(), notes);
                    writer->Finish();
                } catch (const ToolError& error) {
                    thrown = error.what();
                }
                // An accepted depth must throw nothing. A refused one must throw the predicted
                // text with the path put before it, so a difference in wording fails too.
                EXPECT_EQ(thrown, problem.empty() ? std::string() : path + ": " + problem);
                refused += problem.empty() ? 0 : 1;
            }
        }
    }
    // JPEG refuses three depths; TIFF's G3 and G4 four each and its JPEG three; PDF's
    // G4 four and its JPEG three.
    EXPECT_EQ(refused, 3 + (4 + 4 + 3) + (4 + 3));
    std::filesystem::remove_all(folder);
}

// An input name with the format and depth of its output, and the path expected in the output
// folder.
struct NameCase {
    const char* folder;
    const char* input;
    ImageFormat format;
    uint32_t bitsPerPixel;
    const char* expected;
};

// The input's own folder is dropped, and a slash at the end of the output folder is not doubled.
// An extension that suits the format and depth stays as it was typed, as in "page.TIF". Otherwise
// only the last one is replaced: "a.b.tiff" at 48 bits becomes "a.b.ppm".
TEST(BatchOutputPath, KeepsTheNameOrChangesTheExtension) {
    const NameCase cases[] = {
        {"out", "scans/page.TIF", ImageFormat::kTiff, 8, "out/page.TIF"},
        {"out/", "page.pgm", ImageFormat::kPng, 8, "out/page.png"},
        {"out", "page.pnm", ImageFormat::kPnm, 24, "out/page.pnm"},
        {"out", "page", ImageFormat::kPnm, 1, "out/page.pbm"},
        {"out", "a.b.tiff", ImageFormat::kPnm, 48, "out/a.b.ppm"},
        {"out", "page.png", ImageFormat::kTiff, 16, "out/page.tif"},
        // A bilevel page scaled as grey is no longer a .pbm.
        {"out", "page.pbm", ImageFormat::kPnm, 8, "out/page.pgm"},
        {"out", "page.PGM", ImageFormat::kPnm, 16, "out/page.PGM"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(BatchOutputPath(c.folder, c.input, c.format, c.bitsPerPixel), c.expected) << c.input;
    }
}

// The inputs of one batch. The list may not be empty, as the first name labels a failure.
struct SameOutputCase {
    std::vector<std::string> names;
    const char* shared; /* the name refused, or null */
};

// Inputs clash when their paths are equal without the last extension, whether or not they had one.
// Folders and the case of letters count, so "x/a.png" and "y/a.png" do not clash. The dot that
// begins ".hidden" starts no extension, while ".hidden.png" loses its ".png" and meets it.
TEST(SameOutputProblem, NamesTwoInputsOfOneOutput) {
    const SameOutputCase cases[] = {
        {{"a.png", "a.tif"}, "a"},
        {{"b.pgm", "a", "a.pgm"}, "a"},
        {{"x/a.png", "y/a.png", "a.png"}, nullptr},
        {{"x/a.png", "x/a.tiff"}, "x/a"},
        {{"a.b.png", "a.png", "a.b.tif"}, "a.b"},
        {{".hidden", ".hidden.png"}, ".hidden"},
        {{"A.png", "a.png"}, nullptr},
    };
    for (const SameOutputCase& c : cases) {
        const std::string problem = SameOutputProblem(c.names);
        if (c.shared == nullptr) {
            EXPECT_EQ(problem, "") << c.names[0];
        } else {
            // The name in the message is the shared one without an extension, since neither
            // input's full name would describe both.
            EXPECT_EQ(problem, "two inputs are named '" + std::string(c.shared) +
                                   "': their outputs in the output folder would be the same file");
        }
    }
}

} // namespace
