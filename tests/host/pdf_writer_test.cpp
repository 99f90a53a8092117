// SPDX-License-Identifier: MIT
// PDF documents of the tool's page writer, read back with qpdf's own reader and with
// poppler: the pages and their sizes from the resolution, each image's encoding, depth
// and colour space, the samples given back exactly by lossless images, the profiles and
// document information carried, and what is refused (a compression or depth a PDF
// image has not, a document past the memory budget) with nothing written.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "host/core/problem.h"
#include "host/formats/image_file.h"
#include "host/formats/jpeg_io.h"
#include "host/formats/output_file.h"
#include "host/formats/pdf_writer.h"
#include "image_files.h"
#include "support/icc_profiles.h"
#include "tool_runner.h"

namespace {

// Asks the shell, whose command -v exits with 0 when it finds the name. The tests use this to
// leave out checks by tools that are not installed. The name goes into the command unquoted, so it
// must be a plain word.
bool HasCommand(const char* name) {
    return system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

/* The standard output of a shell command, and its exit status. */
std::string Capture(const std::string& command, int* status = nullptr) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    // A pipe that cannot be opened leaves *status untouched, so a caller has to set it to a
    // failing value beforehand, as ExpectQpdfCheckPasses does with -1.
    if (pipe == nullptr) return text;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, got);
    // pclose waits for the command and returns a wait status, not an exit code. A command ended by
    // a signal has no exit code and is reported as -1.
    const int result = pclose(pipe);
    if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return text;
}

// Keeps spaces and other special characters of a path from the shell. A path that itself holds a
// single quote would end the quoting early, so it must not contain one.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

/* An image of every sample value the depth has in a scrambled order, so that a lost
   bit, a swapped byte or a shifted row shows. */
Image Pattern(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t seed) {
    Image image = MakeImage(width, height, bitsPerPixel, DefaultMaxval(bitsPerPixel));
    // A row of 37 bilevel pixels takes (37 + 7) / 8 = 5 bytes, the last with 5 pixels in it. The
    // mask below is then 0xFF00 >> 5 = 0x07F8, cut to 0xF8, which keeps those five bits and clears
    // the three of padding. Widening to size_t first keeps the product from wrapping at 32 bits.
    const size_t rowBytes = (size_t{width} * bitsPerPixel + 7) / 8;
    // Spreads small seeds over the 32 bits, wrapping as unsigned arithmetic does. The state must
    // not start at zero, because the shifts and XORs below would then give zeros for ever. The
    // same seed gives the same image on each run, so a failure can be repeated.
    uint32_t state = seed * 2654435761u + 12345;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = image.Row(y);
        for (size_t i = 0; i < rowBytes; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            row[i] = static_cast<uint8_t>(state >> 7);
        }
        // Bits past the last pixel are zero.
        if (bitsPerPixel == 1 && width % 8 != 0) row[rowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
    }
    return image;
}

// Takes the values as they come, without a check, so that tests can also pass zero, huge values
// and NAN. The present flag is what tells these details from default ones, which state no
// resolution.
ImageDetails AtResolution(double x, double y, ResolutionUnit unit) {
    ImageDetails details;
    details.resolution.present = true;
    details.resolution.x = x;
    details.resolution.y = y;
    details.resolution.unit = unit;
    return details;
}

// One page for WritePdf, holding its image by value so that a test can compare the source with
// what was read back.
struct Page {
    Image image;
    ImageDetails details;
};

/* Writes pages to path through the page writer that a .pdf name gets. */
std::vector<std::string> WritePdf(const std::string& path, const std::vector<Page>& pages,
                                  const WriteOptions& options = WriteOptions(), MemoryBudget* budget = nullptr) {
    OutputFile out(path);
    // The format comes from the path's name unless options state one. The writer works on out, so
    // it is declared after it and therefore destroyed before it.
    std::unique_ptr<PageWriter> writer = OpenPageWriter(out, options, budget);
    std::vector<std::string> notes;
    // Notes of successive pages gather in one list in page order, which is why tests can index
    // them.
    for (const Page& page : pages) writer->AddPage(page.image, page.details, notes);
    // Finish completes the document and has to come before Commit. When AddPage or Finish throws,
    // Commit is not reached; the refusal tests rely on this and check that no file then stands at
    // the path.
    writer->Finish();
    out.Commit();
    return notes;
}

/* What qpdf reads of one page and its image. */
struct PageFacts {
    std::vector<double> mediaBox;
    // The starting values here and in userUnit are the ones PDF gives a page without these keys,
    // so ReadPdf can leave them alone when a key is missing.
    long long rotate = 0;
    double userUnit = 1;
    std::string filter; /* empty for none */
    long long width = 0;
    long long height = 0;
    long long bitsPerComponent = 0;
    std::string colourSpace;  /* the name, or the first element of an array */
    long long components = 0; /* /N of an ICCBased space */
    std::string profile;      /* the ICCBased stream's data, decoded */
    std::string decode;       /* the /Decode array as numbers: "1 0" */
    // These and blackIs1 come from the image's /DecodeParms and stay at zero and false when it has
    // none, as with images that are not CCITT coded.
    long long k = 0, columns = 0, rows = 0;
    bool blackIs1 = false;
    std::string samples; /* decoded by qpdf; empty for CCITT and DCT data */
    std::string encoded; /* the stream's data as stored */
    // The object number and generation of the profile's stream. Equal values on two pages mean one
    // shared stream, which comparing the profile's bytes could not tell from two copies.
    QPDFObjGen profileObject;
};

// What ReadPdf gathers from the whole file: the header's version, the information dictionary, the
// XMP stream of the catalogue and the facts of the pages in order.
struct DocumentFacts {
    std::string version;
    std::vector<PageFacts> pages;
    std::string producer, title, subject, author, creator, creationDate;
    bool hasCreationDate = false;
    std::string metadataType, metadataSubtype, xmp;
    bool warnings = false;
};

// A missing key reads as a null object, which is not a string and gives an empty result. An absent
// entry and an empty one therefore look alike here, so ReadPdf records separately whether there is
// a creation date.
std::string Utf8Of(QPDFObjectHandle object) { return object.isString() ? object.getUTF8Value() : std::string(); }

// The level says which filters qpdf undoes: qpdf_dl_generalized covers Flate but not CCITT or DCT,
// and qpdf throws when asked for data it cannot decode at that level. The size is passed on, so
// zero bytes in the data are kept.
std::string DataOf(QPDFObjectHandle stream, qpdf_stream_decode_level_e level) {
    std::shared_ptr<Buffer> data = stream.getStreamData(level);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Opens the file with the qpdf library, so it works without the command-line tools. It copies what
// it finds into plain values, and the facts remain usable after the QPDF object is gone.
DocumentFacts ReadPdf(const std::string& path) {
    DocumentFacts facts;
    QPDF pdf;
    pdf.processFile(path.c_str());
    facts.version = pdf.getPDFVersion();
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    facts.producer = Utf8Of(info.getKey("/Producer"));
    facts.title = Utf8Of(info.getKey("/Title"));
    facts.subject = Utf8Of(info.getKey("/Subject"));
    facts.author = Utf8Of(info.getKey("/Author"));
    facts.creator = Utf8Of(info.getKey("/Creator"));
    facts.hasCreationDate = info.hasKey("/CreationDate");
    facts.creationDate = Utf8Of(info.getKey("/CreationDate"));
    QPDFObjectHandle metadata = pdf.getRoot().getKey("/Metadata");
    if (metadata.isStream()) {
        facts.metadataType = metadata.getDict().getKey("/Type").getName();
        facts.metadataSubtype = metadata.getDict().getKey("/Subtype").getName();
        facts.xmp = DataOf(metadata, qpdf_dl_generalized);
    }
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        PageFacts p;
        QPDFObjectHandle object = page.getObjectHandle();
        // The four numbers are the left, bottom, right and top edges. getNumericValue accepts both
        // integers and reals, so 72 and 8.88 are read the same way.
        for (QPDFObjectHandle number : object.getKey("/MediaBox").getArrayAsVector()) {
            p.mediaBox.push_back(number.getNumericValue());
        }
        if (object.hasKey("/Rotate")) p.rotate = object.getKey("/Rotate").getIntValue();
        if (object.hasKey("/UserUnit")) p.userUnit = object.getKey("/UserUnit").getNumericValue();
        std::map<std::string, QPDFObjectHandle> images = page.getImages();
        EXPECT_EQ(images.size(), 1u);
        // A page without an image is left out of facts.pages, which avoids reading from an empty
        // map. The callers' check on the number of pages then fails as well.
        if (images.empty()) continue;
        QPDFObjectHandle image = images.begin()->second;
        QPDFObjectHandle dict = image.getDict();
        // An uncompressed image has no /Filter and keeps the empty string, the value ExpectedFor
        // gives for such images.
        if (dict.getKey("/Filter").isName()) p.filter = dict.getKey("/Filter").getName();
        p.width = dict.getKey("/Width").getIntValue();
        p.height = dict.getKey("/Height").getIntValue();
        p.bitsPerComponent = dict.getKey("/BitsPerComponent").getIntValue();
        // A device space is a bare name such as /DeviceGray. An ICCBased space is an array of that
        // name and a stream, whose dictionary gives the number of components in /N and whose data
        // is the profile.
        QPDFObjectHandle space = dict.getKey("/ColorSpace");
        if (space.isName()) p.colourSpace = space.getName();
        if (space.isArray()) {
            p.colourSpace = space.getArrayItem(0).getName();
            QPDFObjectHandle profile = space.getArrayItem(1);
            p.components = profile.getDict().getKey("/N").getIntValue();
            p.profile = DataOf(profile, qpdf_dl_generalized);
            p.profileObject = profile.getObjGen();
        }
        // Joins the numbers with single blanks: an array of 1 and 0 becomes "1 0". Without the key
        // the string stays empty.
        if (dict.getKey("/Decode").isArray()) {
            for (QPDFObjectHandle number : dict.getKey("/Decode").getArrayAsVector()) {
                p.decode += (p.decode.empty() ? "" : " ") + std::to_string(number.getIntValue());
            }
        }
        QPDFObjectHandle parms = dict.getKey("/DecodeParms");
        if (parms.isDictionary()) {
            p.k = parms.getKey("/K").getIntValue();
            p.columns = parms.getKey("/Columns").getIntValue();
            p.rows = parms.getKey("/Rows").getIntValue();
            p.blackIs1 = parms.getKey("/BlackIs1").isBool() && parms.getKey("/BlackIs1").getBoolValue();
        }
        // CCITT and DCT data cannot be decoded at this level, so samples stays empty for them and
        // the tests look at encoded or at poppler's output instead.
        if (p.filter.empty() || p.filter == "/FlateDecode") p.samples = DataOf(image, qpdf_dl_generalized);
        // The bytes as they stand in the file, before a filter is undone. The JPEG test compares
        // them with the encoder's own output.
        std::shared_ptr<Buffer> raw = image.getRawStreamData();
        p.encoded.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        facts.pages.push_back(p);
    }
    // Asked last because qpdf parses objects as they are needed: a warning raised while the pages,
    // images and profiles above were read counts too.
    facts.warnings = pdf.anyWarnings();
    return facts;
}

/* The samples a PDF image of image holds: rows on whole bytes, bilevel 1 for black,
   16-bit samples big-endian. */
std::string PdfSamples(const Image& image) {
    const std::vector<uint8_t> rows = PackedRows(PictureOf(image), false, false, true);
    return std::string(rows.begin(), rows.end());
}

/* One line of pdfimages -list. */
struct ListedImage {
    int page = 0;
    std::string type, colour, encoding;
    int width = 0, height = 0, components = 0, bitsPerComponent = 0;
};

// Reads the table that pdfimages prints for people, so it depends on the order of its columns. If
// the command fails the list is empty, and the callers' check on its size reports that.
std::vector<ListedImage> ListImages(const std::string& path) {
    std::istringstream lines(Capture("pdfimages -list " + Quoted(path)));
    std::string line;
    std::vector<ListedImage> listed;
    // Passes over the column headings and the line of dashes under them. The loop also ends when
    // there is no output at all.
    for (int skip = 0; skip < 2 && std::getline(lines, line); ++skip) {
    }
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        ListedImage image;
        // Takes the column with the image's own number, which is not kept but has to be read to
        // reach the type after it.
        int number = 0;
        words >> image.page >> number >> image.type >> image.width >> image.height >> image.colour >>
            image.components >> image.bitsPerComponent >> image.encoding;
        // A line counts when the nine columns up to the encoding could be read. The columns after
        // that are ignored.
        if (words) listed.push_back(image);
    }
    return listed;
}

/* The encoding pdfimages names, the filter and the bits per component of a page of
   that depth written with compression. */
struct Expected {
    // For poppler "image" means plain samples, whether deflated or not, so the filter is what
    // tells those two apart.
    const char* encoding;
    const char* filter;
    long long bitsPerComponent;
};

// The order of the tests matters. JPEG is settled first with 8 bits, then no compression at
// whatever depth; of the rest, bilevel pages are CCITT coded unless deflate was asked for, and the
// remainder is Flate. With kDefault, a 1-bit page gives ccitt and a 48-bit page gives image,
// /FlateDecode and 16 bits for a component.
Expected ExpectedFor(uint32_t bitsPerPixel, Compression compression) {
    const long long bits = bitsPerPixel == 1 ? 1 : bitsPerPixel == 16 || bitsPerPixel == 48 ? 16 : 8;
    if (compression == Compression::kJpeg) return {"jpeg", "/DCTDecode", 8};
    if (compression == Compression::kNone) return {"image", "", bits};
    if (bitsPerPixel == 1 && compression != Compression::kDeflate) return {"ccitt", "/CCITTFaxDecode", 1};
    return {"image", "/FlateDecode", bits};
}

class PdfWriterTest : public ToolTest {
  protected:
    /* qpdf's own check of the file, when the qpdf tool is there. */
    void ExpectQpdfCheckPasses(const std::string& path) {
        // Without the tool this check passes silently; the tests still read the file through the
        // qpdf library.
        if (!HasCommand("qpdf")) return;
        // Starts as a failure so that a command that could not be started is not taken for a pass.
        // qpdf exits with a status other than 0 for warnings as well as errors, so a file that
        // merely draws a warning fails here too.
        int status = -1;
        const std::string report = Capture("qpdf --check " + Quoted(path) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << report;
    }
};

// The expected size is pixels * 72 / dpi: 37 by 23 pixels at 300 dpi make 8.88 by 5.52 points. It
// is written out in the tables, not computed, so the test does not repeat the writer's arithmetic.
struct PageSpec {
    uint32_t width, height, bitsPerPixel;
    ImageDetails details;
    double widthPt, heightPt; /* the page's size in points */
};

struct DocumentCase {
    const char* name;
    Compression compression;
    std::vector<PageSpec> pages;
};

// GoogleTest finds this by the argument's type and prints the case's name in its messages. Without
// it a parameter would be shown as a dump of its bytes.
void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

// A page without a resolution takes one point for a pixel, as at 72 dpi.
const ImageDetails kNoResolution;
const ImageDetails k300Dpi = AtResolution(300, 300, ResolutionUnit::kInch);
// The axes differ so that swapping them shows: 200 by 3 pixels make 200 * 72 / 200 = 72 by 3 * 72
// / 100 = 2.16 points.
const ImageDetails k200By100Dpi = AtResolution(200, 100, ResolutionUnit::kInch);
const ImageDetails k100Dpcm = AtResolution(100, 100, ResolutionUnit::kCentimetre); /* 254 dpi */
// Without a unit the two numbers give the shape of a pixel but no size, and the page is sized as
// if there were no resolution: 37 by 23 pixels make 37 by 23 points.
const ImageDetails kRatioOnly = AtResolution(300, 600, ResolutionUnit::kNone);

// Copies the resolution constants, so it has to stay below them: objects of one source file are
// initialised in the order they are defined. Widths such as 37, 70 and 1 leave bilevel rows ending
// inside a byte. At 100 dots per centimetre, 254 pixels make 254 * 72 / 254 = 72 points.
const DocumentCase kDocumentCases[] = {
    {"BilevelG4",
     Compression::kDefault,
     {{37, 23, 1, k300Dpi, 8.88, 5.52}, {200, 3, 1, k200By100Dpi, 72, 2.16}, {1, 1, 1, kNoResolution, 1, 1}}},
    {"BilevelG4Asked", Compression::kG4, {{64, 40, 1, k100Dpcm, 18.1417, 11.3386}}},
    {"BilevelUncompressed", Compression::kNone, {{37, 23, 1, kRatioOnly, 37, 23}, {8, 2, 1, k300Dpi, 1.92, 0.48}}},
    {"BilevelDeflated", Compression::kDeflate, {{70, 9, 1, k300Dpi, 16.8, 2.16}}},
    {"Grey8",
     Compression::kDefault,
     {{31, 17, 8, k300Dpi, 7.44, 4.08}, {254, 3, 8, k100Dpcm, 72, 0.8504}, {5, 4, 8, kNoResolution, 5, 4}}},
    {"Grey8Uncompressed", Compression::kNone, {{31, 17, 8, k200By100Dpi, 11.16, 12.24}}},
    {"Grey16", Compression::kDefault, {{29, 11, 16, k300Dpi, 6.96, 2.64}, {3, 2, 16, kNoResolution, 3, 2}}},
    {"Grey16Uncompressed", Compression::kNone, {{29, 11, 16, k300Dpi, 6.96, 2.64}}},
    {"Rgb24", Compression::kDeflate, {{33, 21, 24, k300Dpi, 7.92, 5.04}, {7, 300, 24, k200By100Dpi, 2.52, 216}}},
    {"Rgb24Uncompressed", Compression::kNone, {{33, 21, 24, kRatioOnly, 33, 21}}},
    {"Rgb48", Compression::kDefault, {{19, 13, 48, k300Dpi, 4.56, 3.12}, {2, 2, 48, k100Dpcm, 0.5669, 0.5669}}},
    {"Rgb48Uncompressed", Compression::kNone, {{19, 13, 48, k300Dpi, 4.56, 3.12}}},
    {"EveryDepth",
     Compression::kDefault,
     {{40, 30, 1, k300Dpi, 9.6, 7.2},
      {40, 30, 8, k300Dpi, 9.6, 7.2},
      {40, 30, 16, k300Dpi, 9.6, 7.2},
      {40, 30, 24, k300Dpi, 9.6, 7.2},
      {40, 30, 48, k300Dpi, 9.6, 7.2}}},
};

class PdfDocuments : public PdfWriterTest, public testing::WithParamInterface<DocumentCase> {};

// Writes the case's pages and checks them twice: first through the qpdf library, for structure and
// exact samples, then through poppler as an independent reader. The second half also covers CCITT
// pages, whose samples qpdf does not decode.
TEST_P(PdfDocuments, HoldEachImageAsAPageOfItsSizeWithItsSamples) {
    const DocumentCase& c = GetParam();
    std::vector<Page> pages;
    bool sixteenBits = false;
    for (size_t i = 0; i < c.pages.size(); ++i) {
        const PageSpec& spec = c.pages[i];
        // The seed is the page's place from 1, so pages of one document get different samples and
        // a page in the wrong place is noticed.
        pages.push_back(
            {Pattern(spec.width, spec.height, spec.bitsPerPixel, static_cast<uint32_t>(i + 1)), spec.details});
        sixteenBits = sixteenBits || spec.bitsPerPixel == 16 || spec.bitsPerPixel == 48;
    }
    WriteOptions options;
    options.compression = c.compression;
    const std::string path = PathOf("doc.pdf");
    // A missing resolution, or one without a unit, is normal and must not produce a note.
    EXPECT_TRUE(WritePdf(path, pages, options).empty());
    ExpectQpdfCheckPasses(path);

    const DocumentFacts facts = ReadPdf(path);
    EXPECT_FALSE(facts.warnings);
    EXPECT_EQ(facts.producer, "scanfx " SCANFX_VERSION);
    // 16-bit samples came with PDF 1.5.
    if (sixteenBits) {
        // Compares text, which orders versions properly as long as both numbers are single digits.
        EXPECT_GE(facts.version, "1.5");
    }
    // An assertion and not an expectation, because the loop indexes facts.pages by the number of
    // pages written.
    ASSERT_EQ(facts.pages.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const PageFacts& p = facts.pages[i];
        const PageSpec& spec = c.pages[i];
        const Expected expected = ExpectedFor(spec.bitsPerPixel, c.compression);
        ASSERT_EQ(p.mediaBox.size(), 4u);
        EXPECT_EQ(p.mediaBox[0], 0);
        EXPECT_EQ(p.mediaBox[1], 0);
        // The tolerance allows for the rounding of the sizes in the table, which have four
        // decimals, and in the file.
        EXPECT_NEAR(p.mediaBox[2], spec.widthPt, 0.001);
        EXPECT_NEAR(p.mediaBox[3], spec.heightPt, 0.001);
        EXPECT_EQ(p.width, spec.width);
        EXPECT_EQ(p.height, spec.height);
        EXPECT_EQ(p.filter, expected.filter);
        EXPECT_EQ(p.bitsPerComponent, expected.bitsPerComponent);
        EXPECT_EQ(p.colourSpace, spec.bitsPerPixel >= 24 ? "/DeviceRGB" : "/DeviceGray");
        if (spec.bitsPerPixel == 1) {
            // Bilevel samples are 1 for black, as the image's bits.
            EXPECT_EQ(p.decode, "1 0");
        }
        if (expected.filter == std::string("/CCITTFaxDecode")) {
            // A negative /K means Group 4 coding. /BlackIs1 makes the decoder give 1 for black,
            // and the /Decode array "1 0" checked above maps 1 to black in turn. The two have to
            // agree, or the page would show as a negative.
            EXPECT_EQ(p.k, -1);
            EXPECT_EQ(p.columns, spec.width);
            EXPECT_EQ(p.rows, spec.height);
            EXPECT_TRUE(p.blackIs1);
        } else {
            EXPECT_EQ(p.samples, PdfSamples(pages[i].image));
        }
    }

    // Placed after the checks by qpdf so that those run on a machine without poppler too. A skip
    // ends the test here but does not hide a failure found earlier.
    if (!HasCommand("pdfimages")) GTEST_SKIP() << "pdfimages (poppler-utils) is not installed";
    const std::vector<ListedImage> listed = ListImages(path);
    ASSERT_EQ(listed.size(), pages.size());
    // Extracts the images as image-000.png, image-001.png and so on into the test's folder, to be
    // read back below.
    ASSERT_EQ(system(("pdfimages -png " + Quoted(path) + " " + Quoted(PathOf("image"))).c_str()), 0);
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const PageSpec& spec = c.pages[i];
        const Expected expected = ExpectedFor(spec.bitsPerPixel, c.compression);
        // pdfimages counts pages from 1 in its list but the extracted files from 0, so page 1
        // belongs to image-000.png.
        EXPECT_EQ(listed[i].page, static_cast<int>(i + 1));
        EXPECT_EQ(listed[i].encoding, expected.encoding);
        EXPECT_EQ(listed[i].bitsPerComponent, expected.bitsPerComponent);
        EXPECT_EQ(listed[i].colour, spec.bitsPerPixel >= 24 ? "rgb" : "gray");
        EXPECT_EQ(listed[i].width, static_cast<int>(spec.width));
        EXPECT_EQ(listed[i].height, static_cast<int>(spec.height));
        // poppler gives back 8-bit and bilevel samples exactly (it reduces 16-bit ones,
        // whose samples qpdf gave back above).
        if (spec.bitsPerPixel == 1 || spec.bitsPerPixel == 8 || spec.bitsPerPixel == 24) {
            char name[32];
            snprintf(name, sizeof(name), "image-%03zu.png", i);
            EXPECT_EQ(PictureInFile(PathOf(name)), PictureOf(pages[i].image));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, PdfDocuments, testing::ValuesIn(kDocumentCases),
                         [](const testing::TestParamInfo<DocumentCase>& param) { return param.param.name; });

/* Smooth ramps, which JPEG keeps close: red across, green down, blue against both. */
Image Ramps(uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
    Image image = MakeImage(width, height, bitsPerPixel, 255);
    const uint32_t channels = bitsPerPixel / 8;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Runs from 0 at the first pixel to 255 at the last: at width 48, x = 1 gives 255 / 47
            // = 5 and x = 47 gives 255. Both sides must be at least 2, or the division is by zero.
            const uint32_t across = x * 255 / (width - 1), down = y * 255 / (height - 1);
            const uint32_t values[3] = {across, down, 255 - (across + down) / 2};
            // With one channel the loop stores the first value alone, so a grey image is the ramp
            // from left to right. The depth has to be 8 or 24 for channels to fit the three
            // values.
            for (uint32_t c = 0; c < channels; ++c) image.Row(y)[x * channels + c] = static_cast<uint8_t>(values[c]);
        }
    }
    return image;
}

// Checks that the JPEG data in the PDF is, byte for byte, what EncodeJpeg gives for the same image
// and settings, and then that poppler shows colours close to the source. The second check catches
// a wrong colour space, which identical bytes would not reveal.
TEST_F(PdfWriterTest, JpegPagesAreDctImagesOfTheEncodersData) {
    struct JpegCase {
        uint32_t bitsPerPixel;
        JpegSettings settings;
        double meanError; /* the most mean difference poppler's decoded samples may show */
    };
    // The last case halves the colour resolution and lowers the quality to 40, so it is allowed a
    // larger mean error.
    const JpegCase cases[] = {
        {8, {90, ChromaSubsampling::k444}, 1.5},
        {24, {90, ChromaSubsampling::k444}, 1.5},
        {24, {40, ChromaSubsampling::k420}, 4},
    };
    for (const JpegCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitsPerPixel) + "-bit at quality " + std::to_string(c.settings.quality));
        WriteOptions options;
        options.compression = Compression::kJpeg;
        options.jpeg = c.settings;
        const Image image = Ramps(48, 32, c.bitsPerPixel);
        const std::string path = PathOf("jpeg.pdf");
        EXPECT_TRUE(WritePdf(path, {{image, k300Dpi}}, options).empty());
        ExpectQpdfCheckPasses(path);
        const DocumentFacts facts = ReadPdf(path);
        ASSERT_EQ(facts.pages.size(), 1u);
        const PageFacts& p = facts.pages[0];
        EXPECT_EQ(p.filter, "/DCTDecode");
        EXPECT_EQ(p.bitsPerComponent, 8);
        EXPECT_EQ(p.colourSpace, c.bitsPerPixel == 24 ? "/DeviceRGB" : "/DeviceGray");
        const std::vector<uint8_t> jpeg = EncodeJpeg(image, nullptr, c.settings, "expected");
        EXPECT_EQ(p.encoded, std::string(jpeg.begin(), jpeg.end()));
        // 48 pixels at 300 dpi: 48 * 72 / 300 = 11.52 points.
        EXPECT_NEAR(p.mediaBox[2], 11.52, 0.001);

        // Goes on to the next case instead of skipping the test, so the checks by qpdf still run
        // for the remaining settings.
        if (!HasCommand("pdfimages")) continue;
        const std::vector<ListedImage> listed = ListImages(path);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].encoding, "jpeg");
        EXPECT_EQ(listed[0].components, c.bitsPerPixel == 24 ? 3 : 1);
        ASSERT_EQ(system(("pdfimages -png " + Quoted(path) + " " + Quoted(PathOf("jpeg"))).c_str()), 0);
        const Picture shown = PictureInFile(PathOf("jpeg-000.png"));
        const Picture source = PictureOf(image);
        ASSERT_EQ(shown.samples.size(), source.samples.size());
        double error = 0;
        for (size_t i = 0; i < source.samples.size(); ++i) {
            // Converted to int before subtracting, since a difference of unsigned samples could
            // wrap round to a huge value.
            error += abs(static_cast<int>(shown.samples[i]) - static_cast<int>(source.samples[i]));
        }
        EXPECT_LE(error / static_cast<double>(source.samples.size()), c.meanError);
    }
}

// 2480 by 3508 pixels at 300 dpi make 595.2 by 841.92 points, within half a point of the usual 595
// by 842.
TEST_F(PdfWriterTest, A4At300DpiIsAnA4Page) {
    const std::string path = PathOf("a4.pdf");
    WritePdf(path, {{MakeImage(2480, 3508, 1, 1), k300Dpi}});
    const DocumentFacts facts = ReadPdf(path);
    ASSERT_EQ(facts.pages.size(), 1u);
    EXPECT_NEAR(facts.pages[0].mediaBox[2], 595, 0.5);
    EXPECT_NEAR(facts.pages[0].mediaBox[3], 842, 0.5);
}

TEST_F(PdfWriterTest, PagesPastTheLargestSideReadersTakeHaveALargerUnit) {
    // 20000 points across at 72 dpi: 14400 units of 25/18 points.
    const std::string path = PathOf("wide.pdf");
    WritePdf(path, {{MakeImage(20000, 10, 8, 255), kNoResolution}, {MakeImage(10, 10, 8, 255), kNoResolution}});
    ExpectQpdfCheckPasses(path);
    const DocumentFacts facts = ReadPdf(path);
    EXPECT_GE(facts.version, "1.6");
    ASSERT_EQ(facts.pages.size(), 2u);
    EXPECT_NEAR(facts.pages[0].userUnit, 20000.0 / 14400, 0.0001);
    EXPECT_NEAR(facts.pages[0].mediaBox[2], 14400, 0.001);
    EXPECT_NEAR(facts.pages[0].mediaBox[3], 7.2, 0.001);
    EXPECT_EQ(facts.pages[1].userUnit, 1);
    EXPECT_NEAR(facts.pages[1].mediaBox[2], 10, 0.001);
}

// One bad axis is enough to set the whole resolution aside, as the first and third kinds show. NAN
// needs its own case because comparisons with it are false, so a test for values too small or too
// large would let it through.
TEST_F(PdfWriterTest, ResolutionsNoScanHasSizeThePageAt72Dpi) {
    const ImageDetails kinds[] = {AtResolution(0, 300, ResolutionUnit::kInch),
                                  AtResolution(1e9, 1e9, ResolutionUnit::kInch),
                                  AtResolution(300, NAN, ResolutionUnit::kCentimetre)};
    for (const ImageDetails& details : kinds) {
        SCOPED_TRACE(details.resolution.x);
        const std::string path = PathOf("odd.pdf");
        const std::vector<std::string> notes = WritePdf(path, {{MakeImage(30, 20, 8, 255), details}});
        ASSERT_EQ(notes.size(), 1u);
        // The page is still written, and the note names it by its number from 1.
        EXPECT_EQ(notes[0], "page 1's resolution is not from 1 to 100000 dpi; the page is sized at 72 dpi");
        const DocumentFacts facts = ReadPdf(path);
        ASSERT_EQ(facts.pages.size(), 1u);
        EXPECT_NEAR(facts.pages[0].mediaBox[2], 30, 0.001);
        EXPECT_NEAR(facts.pages[0].mediaBox[3], 20, 0.001);
    }
    // The densest believable page keeps a size.
    const std::string path = PathOf("dense.pdf");
    WritePdf(path, {{MakeImage(1, 1, 8, 255), AtResolution(100000, 100000, ResolutionUnit::kInch)}});
    const DocumentFacts facts = ReadPdf(path);
    ASSERT_EQ(facts.pages.size(), 1u);
    // 72 / 100000 = 0.00072 points. The tight tolerance requires enough decimals in the file: a
    // size rounded to 0.0007 would already fail.
    EXPECT_NEAR(facts.pages[0].mediaBox[2], 0.00072, 0.000001);
}

// Renders the page, because the filter's parameters, the /Decode array and the stored bits decide
// the shade together. Each can look right by itself while the page comes out inverted.
TEST_F(PdfWriterTest, BilevelPagesShowBlackAsBlack) {
    if (!HasCommand("pdftoppm")) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    // The left half black, the right half white.
    Image image = MakeImage(64, 64, 1, 1);
    // Four bytes of 0xFF are 32 of the row's 64 pixels, and a set bit is black. MakeImage's
    // remaining bits stay clear for the white half.
    for (uint32_t y = 0; y < 64; ++y) image.Row(y)[0] = image.Row(y)[1] = image.Row(y)[2] = image.Row(y)[3] = 0xFF;
    // The three encodings by which a bilevel page is stored: G4, plain and Flate.
    for (Compression compression : {Compression::kDefault, Compression::kNone, Compression::kDeflate}) {
        SCOPED_TRACE(static_cast<int>(compression));
        WriteOptions options;
        options.compression = compression;
        WritePdf(PathOf("bits.pdf"), {{image, kNoResolution}}, options);
        ASSERT_EQ(
            system(("pdftoppm -r 72 -gray " + Quoted(PathOf("bits.pdf")) + " " + Quoted(PathOf("shown"))).c_str()), 0);
        // The page is 64 points wide for want of a resolution, so rendering at 72 dpi gives back
        // 64 by 64 pixels.
        const Picture shown = PictureInFile(PathOf("shown-1.pgm"));
        ASSERT_EQ(shown.width, 64u);
        ASSERT_EQ(shown.height, 64u);
        // Row 32, columns 16 and 48: the middle of the black half and of the white half, far from
        // the edge between them, where smoothing could give greys. The limits leave room for small
        // differences in rendering.
        EXPECT_LT(shown.samples[32 * 64 + 16], 64u);
        EXPECT_GT(shown.samples[32 * 64 + 48], 192u);
    }
}

// A profile that suits the image's channels goes into the file unchanged and replaces the device
// colour space. Grey profiles serve bilevel, 8-bit and 16-bit pages, and RGB profiles serve both
// colour depths.
TEST_F(PdfWriterTest, ProfilesOfTheImagesColourAreEmbeddedAsTheyAre) {
    const std::vector<uint8_t> grey = icc_profiles::Bytes(icc_profiles::Kind::kGrey);
    const std::vector<uint8_t> srgb = icc_profiles::Bytes(icc_profiles::Kind::kSrgb);
    const std::vector<uint8_t> wide = icc_profiles::Bytes(icc_profiles::Kind::kWideRgb);
    struct ProfileCase {
        uint32_t bitsPerPixel;
        std::vector<uint8_t> profile;
        long long components;
    };
    const ProfileCase cases[] = {{1, grey, 1},  {8, grey, 1},  {16, grey, 1},
                                 {24, srgb, 3}, {48, wide, 3}, {24, wide, 3}};
    std::vector<Page> pages;
    for (const ProfileCase& c : cases) {
        ImageDetails details;
        details.iccProfile = c.profile;
        pages.push_back({Pattern(9, 5, c.bitsPerPixel, c.bitsPerPixel), details});
    }
    const std::string path = PathOf("profiles.pdf");
    EXPECT_TRUE(WritePdf(path, pages).empty());
    ExpectQpdfCheckPasses(path);
    const DocumentFacts facts = ReadPdf(path);
    ASSERT_EQ(facts.pages.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_EQ(facts.pages[i].colourSpace, "/ICCBased");
        EXPECT_EQ(facts.pages[i].components, cases[i].components);
        EXPECT_EQ(facts.pages[i].profile, std::string(cases[i].profile.begin(), cases[i].profile.end()));
    }
    // Neighbouring pages of the same profile share its stream.
    EXPECT_EQ(facts.pages[0].profileObject, facts.pages[1].profileObject);
    // The fourth and fifth pages carry the sRGB and the wide RGB profile. Both have three
    // components, so a stream shared on the strength of that number alone would be caught here.
    EXPECT_NE(facts.pages[3].profileObject, facts.pages[4].profileObject);
}

// A profile that does not fit the image, or cannot be read, does not stop the document: the page
// keeps its device colour space and one note says why.
TEST_F(PdfWriterTest, ProfilesOfAnotherColourAreLeftOutWithANote) {
    struct MismatchCase {
        uint32_t bitsPerPixel;
        std::vector<uint8_t> profile;
        const char* space;
        const char* note;
    };
    const MismatchCase cases[] = {
        {8, icc_profiles::Bytes(icc_profiles::Kind::kSrgb), "/DeviceGray", "page 1's ICC profile is for RGB colour"},
        {24, icc_profiles::Bytes(icc_profiles::Kind::kGrey), "/DeviceRGB", "page 1's ICC profile is for GRAY colour"},
        {24, icc_profiles::Bytes(icc_profiles::Kind::kBroken), "/DeviceRGB", "page 1's ICC profile is left out"},
    };
    for (const MismatchCase& c : cases) {
        SCOPED_TRACE(c.note);
        ImageDetails details;
        details.iccProfile = c.profile;
        const std::string path = PathOf("mismatch.pdf");
        const std::vector<std::string> notes = WritePdf(path, {{Pattern(4, 4, c.bitsPerPixel, 1), details}});
        ASSERT_EQ(notes.size(), 1u);
        // rfind with position 0 tests whether the note begins with the text, which leaves the rest
        // of its wording free.
        EXPECT_EQ(notes[0].rfind(c.note, 0), 0u) << notes[0];
        const DocumentFacts facts = ReadPdf(path);
        ASSERT_EQ(facts.pages.size(), 1u);
        EXPECT_EQ(facts.pages[0].colourSpace, c.space);
    }
}

// The first page's tags fill the document's information: Artist becomes the author,
// ImageDescription the subject, Software the creator and DateTime the creation date. The second
// page's Artist must not appear. Orientation is different, as it belongs to a page and is taken
// from both.
TEST_F(PdfWriterTest, TheFirstPagesMetadataDescribesTheDocument) {
    ImageDetails first = k300Dpi;
    first.metadata.Set("Artist", "Ada Lovelace");
    // A letter outside ASCII checks that the text is encoded so that a PDF reader decodes it
    // again.
    first.metadata.Set("ImageDescription", "Rechnung März");
    first.metadata.Set("Software", "ScanApp 2.1");
    first.metadata.Set("DateTime", "2024:03:09 17:05:59");
    first.metadata.Set("Make", "Scanner Co");
    first.metadata.xmp = {'<', 'x', ':', 'x', 'm', 'p', 'm', 'e', 't', 'a', '/', '>'};
    first.metadata.orientation = 6;
    ImageDetails second = k300Dpi;
    second.metadata.Set("Artist", "someone else");
    second.metadata.orientation = 2;
    const std::string path = PathOf("described.pdf");
    const std::vector<std::string> notes =
        WritePdf(path, {{Pattern(8, 8, 8, 1), first}, {Pattern(8, 8, 8, 2), second}});
    ExpectQpdfCheckPasses(path);
    const DocumentFacts facts = ReadPdf(path);
    EXPECT_EQ(facts.producer, "scanfx " SCANFX_VERSION);
    EXPECT_EQ(facts.author, "Ada Lovelace");
    EXPECT_EQ(facts.subject, "Rechnung März");
    EXPECT_EQ(facts.creator, "ScanApp 2.1");
    // The date keeps its digits in order behind "D:", with no time zone, since the tag does not
    // state one.
    EXPECT_EQ(facts.creationDate, "D:20240309170559");
    EXPECT_EQ(facts.metadataType, "/Metadata");
    EXPECT_EQ(facts.metadataSubtype, "/XML");
    EXPECT_EQ(facts.xmp, "<x:xmpmeta/>");
    ASSERT_EQ(facts.pages.size(), 2u);
    // Orientation 6 is turned a quarter clockwise; 2 mirrors, which a page cannot.
    EXPECT_EQ(facts.pages[0].rotate, 90);
    EXPECT_EQ(facts.pages[1].rotate, 0);
    ASSERT_EQ(notes.size(), 2u);
    // Make has no entry in the information dictionary, and the image's own packet is embedded byte
    // for byte rather than extended with it, so the note says what is lost.
    EXPECT_EQ(notes[0], "the image's own XMP packet is kept as the PDF's, without Make");
    EXPECT_EQ(notes[1].rfind("page 2's orientation 2 mirrors the image", 0), 0u) << notes[1];
}

TEST_F(PdfWriterTest, DatesNotOfTheTiffFormAreLeftOut) {
    // Wrong separators, a thirteenth month, an hour of 24 and plain words: both the form and the
    // ranges are checked.
    for (const char* date : {"2024-03-09 17:05:59", "2024:13:09 17:05:59", "2024:03:09 24:00:00", "yesterday"}) {
        SCOPED_TRACE(date);
        ImageDetails details;
        details.metadata.Set("DateTime", date);
        const std::string path = PathOf("dated.pdf");
        const std::vector<std::string> notes = WritePdf(path, {{Pattern(2, 2, 8, 1), details}});
        EXPECT_FALSE(ReadPdf(path).hasCreationDate);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("is not a date and time as YYYY:MM:DD HH:MM:SS"), std::string::npos) << notes[0];
    }
}

// A PDF image has no maxval, so samples are scaled to the full range of their depth, or the page
// would come out too dark.
TEST_F(PdfWriterTest, SamplesBelowAFullRangeMaxvalAreStretched) {
    Image grey = MakeImage(3, 1, 8, 100);
    grey.Row(0)[0] = 0;
    grey.Row(0)[1] = 50;
    grey.Row(0)[2] = 100;
    Image deep = MakeImage(2, 1, 16, 1000);
    // The image keeps 16-bit samples low byte first: 500 is 0x01F4, stored as F4 01. The PDF has
    // the high byte first, as the expected bytes below show.
    deep.Row(0)[0] = 0xF4; // 500
    deep.Row(0)[1] = 0x01;
    deep.Row(0)[2] = 0xE8; // 1000
    deep.Row(0)[3] = 0x03;
    const std::string path = PathOf("stretched.pdf");
    WritePdf(path, {{grey, kNoResolution}, {deep, kNoResolution}});
    const DocumentFacts facts = ReadPdf(path);
    ASSERT_EQ(facts.pages.size(), 2u);
    // 50 of 100 gives 50 * 255 / 100 = 127.5, rounded up to 128 or 0x80.
    EXPECT_EQ(Hex(facts.pages[0].samples), "00 80 ff");
    // 500 of 1000 gives 500 * 65535 / 1000 = 32767.5, rounded up to 32768 or 0x8000, and 1000
    // gives 0xFFFF.
    EXPECT_EQ(Hex(facts.pages[1].samples), "80 00 ff ff");
}

// A compression and depth that do not go together in a PDF. The message is the beginning of what
// must follow the path and a colon.
struct RefusalCase {
    Compression compression;
    uint32_t bitsPerPixel;
    const char* message;
};

// Two kinds of refusal: LZW and G3 are turned down for the format as a whole, whereas JPEG and G4
// are turned down for a page of unsuitable depth, which the message then names.
TEST_F(PdfWriterTest, CompressionsAPdfImageHasNotAreRefusedWithNothingWritten) {
    const RefusalCase cases[] = {
        {Compression::kJpeg, 1, "page 1 is bilevel: JPEG (DCT) holds 8-bit grey and 24-bit RGB"},
        {Compression::kJpeg, 16, "page 1 is 16-bit grey: JPEG (DCT) holds 8-bit grey and 24-bit RGB"},
        {Compression::kJpeg, 48, "page 1 is 48-bit RGB: JPEG (DCT) holds 8-bit grey and 24-bit RGB"},
        {Compression::kG4, 8, "page 1 is 8-bit grey: CCITT G4 is for bilevel images"},
        {Compression::kLzw, 8, "PDF images are Flate, G4 or JPEG compressed"},
        {Compression::kG3, 1, "PDF images are Flate, G4 or JPEG compressed"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.message);
        WriteOptions options;
        options.compression = c.compression;
        const std::string path = PathOf("refused.pdf");
        try {
            WritePdf(path, {{Pattern(4, 4, c.bitsPerPixel, 1), kNoResolution}}, options);
            // Reached when nothing was thrown. An exception of another type than ToolError is not
            // caught here and fails the test by itself.
            ADD_FAILURE() << "written";
        } catch (const ToolError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(path + ": " + c.message, 0), 0u) << error.what();
        }
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // CompressionProblem judges the format without seeing an image, and an empty string means no
    // objection. G4 and JPEG therefore pass here, although a page's depth can still rule them out
    // later.
    EXPECT_EQ(CompressionProblem(ImageFormat::kPdf, Compression::kLzw), "PDF images are Flate, G4 or JPEG compressed");
    EXPECT_EQ(CompressionProblem(ImageFormat::kPdf, Compression::kG3), "PDF images are Flate, G4 or JPEG compressed");
    for (Compression taken :
         {Compression::kDefault, Compression::kNone, Compression::kDeflate, Compression::kG4, Compression::kJpeg}) {
        EXPECT_EQ(CompressionProblem(ImageFormat::kPdf, taken), "");
    }
}

TEST_F(PdfWriterTest, ADocumentPastTheBudgetIsRefusedAtThePageThatPassesItWithNothingWritten) {
    // Uncompressed pages of 10000 bytes: into a stream (a device here) the document
    // holds them, and writing it takes two more copies of the largest; 30000 bytes for
    // one page, 40000 for two.
    MemoryBudget budget(35000);
    WriteOptions options;
    // Needed because /dev/null has no extension to tell the format by.
    options.format = ImageFormat::kPdf;
    options.compression = Compression::kNone;
    std::vector<Page> pages;
    for (uint32_t i = 1; i <= 3; ++i) pages.push_back({Pattern(100, 100, 8, i), kNoResolution});
    try {
        WritePdf("/dev/null", pages, options, &budget);
        ADD_FAILURE() << "written";
    } catch (const ToolError& error) {
        EXPECT_EQ(std::string(error.what()), "/dev/null: the PDF document up to page 2 needs 39 KiB of memory, more "
                                             "than the limit of 34 KiB (--max-memory)");
    }
    // Into a file they are put aside in its scratch file: only the two copies of the
    // largest count, 20000 bytes however many pages, and nothing else is left behind.
    const std::string path = PathOf("big.pdf");
    for (uint32_t i = 4; i <= 8; ++i) pages.push_back({Pattern(100, 100, 8, i), kNoResolution});
    // The same budget serves again after the refusal, so what the first attempt counted must not
    // weigh on this one.
    WritePdf(path, pages, options, &budget);
    EXPECT_EQ(ReadPdf(path).pages.size(), 8u);
    EXPECT_EQ(List(), std::vector<std::string>{"big.pdf"});
    // Just under the 20000 bytes that two copies of a page take, so even a file is refused, and at
    // its first page.
    MemoryBudget smaller(19000);
    try {
        WritePdf(PathOf("small.pdf"), pages, options, &smaller);
        ADD_FAILURE() << "written";
    } catch (const ToolError& error) {
        EXPECT_EQ(std::string(error.what()).rfind(PathOf("small.pdf") + ": the PDF document up to page 1 needs ", 0),
                  0u)
            << error.what();
    }
    EXPECT_EQ(List(), std::vector<std::string>{"big.pdf"});
}

TEST_F(PdfWriterTest, SingleImagesAreWrittenAsOnePageDocuments) {
    const Image image = Pattern(12, 7, 24, 3);
    {
        // The inner block ends the OutputFile's life before ReadPdf opens the path.
        OutputFile out(PathOf("one.pdf"));
        EXPECT_TRUE(WriteImageFile(image, k300Dpi, out).empty());
        out.Commit();
    }
    const DocumentFacts facts = ReadPdf(PathOf("one.pdf"));
    ASSERT_EQ(facts.pages.size(), 1u);
    EXPECT_EQ(facts.pages[0].samples, PdfSamples(image));
    EXPECT_NEAR(facts.pages[0].mediaBox[2], 2.88, 0.001);

    // And by the tool, which names the format by the extension.
    WriteFile("in.pgm", PnmOf(Picture{3, 2, 8, {1, 2, 3, 4, 5, 6}}));
    // The upper-case extension must be recognised, and at 100 percent the six samples have to
    // arrive unchanged.
    const ToolResult result = Run({"scale", "in.pgm", "out.PDF", "--percent", "100"});
    ASSERT_EQ(result.status, 0) << result.err;
    ExpectQpdfCheckPasses(PathOf("out.PDF"));
    const DocumentFacts scaled = ReadPdf(PathOf("out.PDF"));
    ASSERT_EQ(scaled.pages.size(), 1u);
    EXPECT_EQ(Hex(scaled.pages[0].samples), "01 02 03 04 05 06");
}

// A file's pages are put aside in its scratch file until the document is written, a
// stream's held in memory: the same pages make the same bytes either way, at every
// compression, and nothing is left beside the file.
TEST_F(PdfWriterTest, PagesPutAsideMakeTheSameDocumentAsPagesHeld) {
    WriteTiffFile(PathOf("pages.tif"),
                  {PageOf(PictureOf(Pattern(40, 30, 8, 1))), PageOf(PictureOf(Pattern(50, 20, 24, 2))),
                   PageOf(PictureOf(Pattern(70, 40, 1, 3)))});
    // The JPEG case takes pages 1 and 2 because the third is bilevel, which JPEG refuses.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--compress", "none"}, {"--compress", "deflate"}, {"--compress", "jpeg", "--pages", "1-2"}};
    for (const std::vector<std::string>& options : cases) {
        SCOPED_TRACE(options.empty() ? "default" : options[1]);
        std::vector<std::string> file{"scale", "pages.tif", "out.pdf", "--percent", "100", "--description", "d"};
        file.insert(file.end(), options.begin(), options.end());
        std::vector<std::string> stream = file;
        // Element 2 is the output's name, so the order of the arguments above matters here.
        // Standard output has no extension, hence the --format added next.
        stream[2] = "-";
        stream.insert(stream.end(), {"--format", "pdf"});
        const ToolResult written = Run(file);
        ASSERT_EQ(written.status, 0) << written.err;
        const ToolResult streamed = Run(stream);
        ASSERT_EQ(streamed.status, 0) << streamed.err;
        // Equal bytes also mean that the document holds nothing that differs between the two runs,
        // such as the time of writing or the output's name.
        EXPECT_EQ(ReadFile("out.pdf"), streamed.out);
        // The case with four options is the one that chooses two pages; the others write the three
        // of the input.
        EXPECT_EQ(ReadPdf(PathOf("out.pdf")).pages.size(), options.size() == 4 ? 2u : 3u);
        EXPECT_EQ(List(), (std::vector<std::string>{"out.pdf", "pages.tif"}));
    }
}

// What a document of several pages holds while it is built: into a file, the page
// being encoded and, as qpdf writes it, two copies of the largest; into a stream every
// page's image too. Four uncompressed pages of 3 MB.
TEST_F(PdfWriterTest, PagesPutAsideAreNotHeldInMemory) {
    // 1000 * 1000 pixels of 3 bytes make 3000000 bytes a page, large enough to stand out against
    // the rest of the process's memory.
    ASSERT_EQ(Run({"chart", "page.ppm", "--width", "1000", "--height", "1000", "--depth", "24"}).status, 0);
    ASSERT_EQ(Run({"scale", "page.ppm", "page.ppm", "page.ppm", "page.ppm", "--join", "pages.tif", "--percent", "100",
                   "--compress", "none"})
                  .status,
              0);
    // Compression is off in both runs so that a page's data keeps its full size in the document
    // and the difference in memory can be foreseen.
    const ToolResult file = Run({"scale", "pages.tif", "out.pdf", "--percent", "100", "--compress", "none"});
    ASSERT_EQ(file.status, 0) << file.err;
    const ToolResult stream =
        Run({"scale", "pages.tif", "-", "--format", "pdf", "--percent", "100", "--compress", "none"});
    ASSERT_EQ(stream.status, 0) << stream.err;
    // Both runs must have built documents of the same size for their peaks to be comparable. Where
    // no peak was measured, and PeakKiB gives 0, the comparison below asks for a difference of 0
    // instead of 6000.
    EXPECT_EQ(stream.out.size(), ReadFile("out.pdf").size());
    // Three pages' images (9 MB) more into the stream; 6 MB at the least.
    EXPECT_GE(PeakKiB(stream) - PeakKiB(file), PeakKiB(file) == 0 ? 0 : 6000) << PeakKiB(file);
}

// The extension is matched without regard to case, and a folder in front of the name does not
// disturb it. OutputFormatFor gets no explicit format here, so the name alone decides.
TEST(PdfFormat, IsNamedByItsExtension) {
    EXPECT_EQ(OutputFormatFor("scan.pdf", std::nullopt), ImageFormat::kPdf);
    EXPECT_EQ(OutputFormatFor("SCAN.PDF", std::nullopt), ImageFormat::kPdf);
    EXPECT_EQ(ExtensionFor(ImageFormat::kPdf, 1), ".pdf");
    EXPECT_TRUE(HasExtensionOf("a/scan.Pdf", ImageFormat::kPdf, 24));
    EXPECT_FALSE(HasExtensionOf("scan.tif", ImageFormat::kPdf, 24));
    EXPECT_TRUE(HoldsPages(ImageFormat::kPdf));
}

} // namespace
