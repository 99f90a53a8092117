// SPDX-License-Identifier: MIT
// What an archive keeps besides the pixels: text fields, XMP, EXIF and the orientation,
// carried from input to output where the output's format has a place for them.
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host/formats/image_file.h"
#include "host/formats/output_file.h"
#include "image_files.h"
#include "tool_runner.h"

namespace {

// Metadata tests that run an image through the writer, the tool and the reader, then compare what
// survives. A test writes a small grey input with Write, which calls the library directly, or with
// libpng where the file must look foreign; it then runs a tool command on it and inspects the
// result with Read, pdfinfo or the EXIF and chunk helpers. Archived supplies the common set of
// fields, and TaggedFields the part of it that TIFF and EXIF can hold. The tests that call pdfinfo
// skip their remaining checks where it is not installed.
Image Grey(uint32_t width, uint32_t height) {
    Image image = MakeImage(width, height, 8, 255);
    for (uint32_t y = 0; y < height; ++y) {
        // For the 16 x 8 image used here the largest sample is 15 * 16 + 7 = 247, so each value
        // fits a byte and no two pixels are equal; a width above 16 would wrap.
        for (uint32_t x = 0; x < width; ++x) image.Row(y)[x] = static_cast<uint8_t>(x * 16 + y);
    }
    return image;
}

// The order of the Set calls matters, because text is compared whole as a list of name and value
// pairs. No Software is set, so a test that finds one knows that the writer added it.
Metadata Archived() {
    Metadata metadata;
    metadata.Set("Make", "Flatbed Works");
    metadata.Set("Model", "FB-9000");
    // The accented letters take two bytes each in UTF-8, so a field passed through a Latin-1 step
    // without conversion would come back different.
    metadata.Set("Artist", "Zoë Åkesson");
    metadata.Set("ImageDescription", "Letter, 3 March 1921");
    metadata.Set("Copyright", "Public domain");
    metadata.Set("DateTime", "2026:12:25 10:00:00");
    metadata.Set("Comment", "second scan");
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
    metadata.xmp.assign(xmp.begin(), xmp.end());
    return metadata;
}

class Metadatas : public ToolTest {
  protected:
    // Goes through WriteImageFile rather than a command, so an input can hold metadata that no
    // option of the tool would set. The picture is the same 16 x 8 grey one each time; only the
    // details differ.
    void Write(const std::string& name, const Metadata& metadata, const Resolution& resolution = {}) {
        ImageDetails details;
        details.metadata = metadata;
        details.resolution = resolution;
        OutputFile out(PathOf(name));
        WriteImageFile(Grey(16, 8), details, out);
        out.Commit();
    }
    // Reads in process and keeps only the metadata, so a test sees the parsed fields and not the
    // tool's own description of them.
    Metadata Read(const std::string& name) { return ReadImageFile(PathOf(name)).details.metadata; }
};

TEST_F(Metadatas, PngKeepsTextAndXmpThroughScaling) {
    // Every file the tool writes names it as the Software, unless it names another.
    Metadata expected = Archived();
    // Set after the archived fields, so it is expected last in the list, behind Comment.
    expected.Set("Software", "scanfx " SCANFX_VERSION);
    Write("in.png", Archived());
    // No command has run yet: the Software field is already there because the writing code adds
    // it, not the scale command.
    EXPECT_EQ(Read("in.png").text, expected.text);
    const ToolResult result = Run({"scale", "in.png", "out.png", "--percent", "50"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Metadata out = Read("out.png");
    EXPECT_EQ(out.text, expected.text);
    EXPECT_EQ(out.xmp, expected.xmp);
    const ToolResult info = Run({"info", "out.png"});
    // The leading comma and the closing newline pin the whole list, so an extra or missing entry
    // fails as well as a changed order.
    EXPECT_NE(info.out.find(", metadata Make, Model, Artist, ImageDescription, Copyright, DateTime, Comment, "
                            "Software, XMP\n"),
              std::string::npos)
        << info.out;
}

// --artist, --copyright and --description replace the input's fields in every format
// that has a place for them, the others kept.
TEST_F(Metadatas, FieldOptionsSetTheirFieldsInEveryFormat) {
    Write("in.tif", Archived());
    for (const char* name : {"out.tif", "out.png", "out.jpg"}) {
        const ToolResult result = Run({"scale", "in.tif", name, "--percent", "50", "--artist", "Bea Ndiaye",
                                       "--copyright", "© 2027 Bea", "--description", "Letter, page 1"});
        ASSERT_EQ(result.status, 0) << name << ": " << result.err;
        const Metadata out = Read(name);
        // Find gives a null pointer for a field that is absent. The ASSERT leaves the test there,
        // before the next line would dereference it.
        ASSERT_NE(out.Find("Artist"), nullptr) << name;
        EXPECT_EQ(*out.Find("Artist"), "Bea Ndiaye") << name;
        ASSERT_NE(out.Find("Copyright"), nullptr) << name;
        EXPECT_EQ(*out.Find("Copyright"), "© 2027 Bea") << name;
        ASSERT_NE(out.Find("ImageDescription"), nullptr) << name;
        EXPECT_EQ(*out.Find("ImageDescription"), "Letter, page 1") << name;
        ASSERT_NE(out.Find("Make"), nullptr) << name;
        EXPECT_EQ(*out.Find("Make"), "Flatbed Works") << name;
    }
    const ToolResult pdf = Run({"scale", "in.tif", "out.pdf", "--percent", "50", "--artist", "Bea Ndiaye",
                                "--description", "Letter, page 1", "--quiet"});
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    // Comes after the three image formats and the PDF run, so those checks still count on a
    // machine without pdfinfo; only reading the PDF back is skipped.
    if (system("command -v pdfinfo > /dev/null 2>&1") != 0) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
    const std::string command = "pdfinfo '" + PathOf("out.pdf") + "' > '" + PathOf("info.txt") + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    const std::string info = ReadFile("info.txt");
    // pdfinfo pads its labels to a common column, hence ten spaces after Author and nine after
    // Subject. The newline in the pattern refuses a longer value that merely starts the same.
    EXPECT_NE(info.find("Author:          Bea Ndiaye\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Subject:         Letter, page 1\n"), std::string::npos) << info;
}

// A PDF's XMP metadata carries what its document information has no place for, the
// device and the copyright, beside the same author, description and date; a PDF/A's
// as well, stating its part.
TEST_F(Metadatas, ThePdfsXmpMetadataCarriesTheDeviceAndTheCopyright) {
    if (system("command -v pdfinfo > /dev/null 2>&1") != 0) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
    Metadata fields = Archived();
    // Without the archived packet the input has text fields only, so the XMP found in the PDF must
    // have been made from those.
    fields.xmp.clear();
    Write("in.tif", fields);
    for (const bool pdfa : {false, true}) {
        SCOPED_TRACE(pdfa ? "PDF/A" : "PDF");
        std::vector<std::string> args{"scale", "in.tif",      "out.pdf",      "--percent",
                                      "50",    "--copyright", "© 2027 <Bea>", "--quiet"};
        if (pdfa) args.push_back("--pdfa");
        const ToolResult result = Run(args);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string out = "'" + PathOf("out.pdf") + "'";
        // With -meta pdfinfo prints the XMP packet, without it the document information; the two
        // are kept in separate files so that a value found in one cannot pass for the other.
        ASSERT_EQ(system(("pdfinfo -meta " + out + " > '" + PathOf("meta.txt") + "'").c_str()), 0);
        ASSERT_EQ(system(("pdfinfo " + out + " > '" + PathOf("info.txt") + "'").c_str()), 0);
        const std::string meta = ReadFile("meta.txt");
        // The date changes form on the way: the TIFF style 2026:12:25 10:00:00 becomes
        // 2026-12-25T10:00:00, with no time zone, since the field names none.
        for (const char* expected : {
                 "<tiff:Make>Flatbed Works</tiff:Make>",
                 "<tiff:Model>FB-9000</tiff:Model>",
                 "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">© 2027 &lt;Bea&gt;</rdf:li></rdf:Alt></dc:rights>",
                 "<dc:creator><rdf:Seq><rdf:li>Zoë Åkesson</rdf:li></rdf:Seq></dc:creator>",
                 "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Letter, 3 March 1921</rdf:li></rdf:Alt>",
                 "<xmp:CreateDate>2026-12-25T10:00:00</xmp:CreateDate>",
             }) {
            EXPECT_NE(meta.find(expected), std::string::npos) << expected << "\n" << meta;
        }
        // Compares presence with the flag, so the mark must be there for PDF/A and must be absent
        // from a plain PDF.
        EXPECT_EQ(meta.find("<pdfaid:part>2</pdfaid:part>") != std::string::npos, pdfa) << meta;
        const std::string info = ReadFile("info.txt");
        EXPECT_NE(info.find("Author:          Zoë Åkesson\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Subject:         Letter, 3 March 1921\n"), std::string::npos) << info;
    }
}

TEST_F(Metadatas, FieldOptionsTakeTextWithoutControlCharacters) {
    Write("in.png", Archived());
    // The value holds an escape character, 0x1b. The C++ hex escape ends at the bracket, which is
    // not a hex digit.
    const ToolResult result = Run({"convert", "in.png", "out.png", "--artist", "Bea\x1b[2J"});
    // The input is a good file, so the status and the message come from the option's value alone.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "scanfx convert: --artist needs text in UTF-8 without control characters (but new lines) "
                          "(see 'scanfx convert --help')\n");
    EXPECT_FALSE(Exists("out.png"));
}

TEST_F(Metadatas, SoftwareIsKeptWhenTheInputNamesIt) {
    Metadata metadata;
    metadata.Set("Software", "ScanStation 2.1");
    Write("in.png", metadata);
    // The name passes through two writes, the one that makes the input and the one after scaling,
    // and neither may replace it.
    ASSERT_EQ(Run({"scale", "in.png", "out.png", "--percent", "50"}).status, 0);
    ASSERT_NE(Read("out.png").Find("Software"), nullptr);
    EXPECT_EQ(*Read("out.png").Find("Software"), "ScanStation 2.1");
}

/* A PNG written by another program: Latin-1 tEXt with PNG's own keywords. */
TEST_F(Metadatas, PngKeywordsAreReadAsTheTagsTheyMatch) {
    // Uses libpng directly, because Write would store the fields in the tool's own way and not
    // with foreign keywords.
    FILE* file = fopen(PathOf("other.png").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_text texts[3] = {};
    // Arrays and not literals, because png_text takes pointers to non-const char.
    char author[] = "Author", description[] = "Description", when[] = "Creation Time";
    // In Latin-1 the last letter is the single byte 0xEB, so the text length given below is 3; as
    // UTF-8 it must be read back as the two bytes 0xC3 0xAB.
    char zoe[] = "Zo\xeb", letter[] = "A letter", date[] = "2026:01:02 03:04:05";
    texts[0] = {PNG_TEXT_COMPRESSION_NONE, author, zoe, 3, 0, nullptr, nullptr};
    // This one is stored compressed, in a zTXt chunk, so both kinds of Latin-1 text chunk are
    // read.
    texts[1] = {PNG_TEXT_COMPRESSION_zTXt, description, letter, 8, 0, nullptr, nullptr};
    texts[2] = {PNG_TEXT_COMPRESSION_NONE, when, date, 19, 0, nullptr, nullptr};
    // Has to come before png_write_info, which writes the text chunks ahead of the pixels.
    png_set_text(png, info, texts, 3);
    png_write_info(png, info);
    png_byte row[2] = {1, 2};
    png_write_row(png, row);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // libpng does not close the stream it was given. Closing it flushes the buffered bytes, which
    // Read needs as it opens the path anew.
    fclose(file);

    const Metadata metadata = Read("other.png");
    ASSERT_NE(metadata.Find("Artist"), nullptr);
    EXPECT_EQ(*metadata.Find("Artist"), "Zo\xc3\xab");
    ASSERT_NE(metadata.Find("ImageDescription"), nullptr);
    EXPECT_EQ(*metadata.Find("ImageDescription"), "A letter");
    ASSERT_NE(metadata.Find("DateTime"), nullptr);
    EXPECT_EQ(*metadata.Find("DateTime"), "2026:01:02 03:04:05");
}

/* The text fields TIFF and EXIF both have tags for, in the order of their tags. */
std::vector<std::pair<std::string, std::string>> TaggedFields() {
    const Metadata archived = Archived();
    std::vector<std::pair<std::string, std::string>> fields;
    for (const char* name : {"ImageDescription", "Make", "Model", "Software", "DateTime", "Artist", "Copyright"}) {
        // Archived has no Software, so Find would return null for it; the condition keeps that
        // pointer from being dereferenced. Comparing with a std::string compares the characters,
        // not the addresses.
        fields.emplace_back(name, name == std::string("Software") ? "scanfx " SCANFX_VERSION : *archived.Find(name));
    }
    return fields;
}

TEST_F(Metadatas, TiffFieldsGoIntoAJpegsExifAndBack) {
    Metadata tiff = Archived();
    tiff.orientation = 6;
    Write("in.tif", tiff);
    const ToolResult toJpeg = Run({"scale", "in.tif", "out.jpg", "--percent", "50"});
    ASSERT_EQ(toJpeg.status, 0) << toJpeg.err;
    EXPECT_EQ(toJpeg.err, "");
    const Metadata jpeg = Read("out.jpg");
    // The whole list is compared, so the fields must come back in tag order, not in the order in
    // which Archived set them.
    EXPECT_EQ(jpeg.text, TaggedFields());
    EXPECT_EQ(jpeg.orientation, 6);
    EXPECT_EQ(jpeg.xmp, tiff.xmp);
    const ToolResult info = Run({"info", "out.jpg"});
    EXPECT_NE(info.out.find(", metadata ImageDescription, Make, Model, Software, DateTime, Artist, Copyright, XMP, "
                            "EXIF, orientation 6\n"),
              std::string::npos)
        << info.out;

    // The block holds nothing TIFF's tags do not: no note of it.
    const ToolResult toTiff = Run({"scale", "out.jpg", "back.tif", "--percent", "100"});
    ASSERT_EQ(toTiff.status, 0) << toTiff.err;
    EXPECT_EQ(toTiff.err, "");
    const Metadata back = Read("back.tif");
    EXPECT_EQ(back.text, TaggedFields());
    EXPECT_EQ(back.orientation, 6);

    // A camera's block holds more.
    Metadata camera;
    // The first list holds the make (0x010F, text), which TIFF has a tag for; the second holds an
    // exposure time of 1/60 (0x829A, a rational), which is what makes the block more than the text
    // fields.
    camera.exif = ExifBlock(false, {{0x010F, 2, 0, 1, 0, "Lens Co"}}, {{0x829A, 5, 1, 60}});
    Write("camera.jpg", camera);
    const ToolResult fromCamera = Run({"scale", "camera.jpg", "camera.tif", "--percent", "100"});
    ASSERT_EQ(fromCamera.status, 0) << fromCamera.err;
    // Leaving the block out is a note on standard error and not a failure, so the status above
    // stays 0. The make still arrives, as a field of its own.
    EXPECT_EQ(fromCamera.err, "scanfx: camera.tif: TIFF has no place for the EXIF block; left out\n");
    ASSERT_NE(Read("camera.tif").Find("Make"), nullptr);
    EXPECT_EQ(*Read("camera.tif").Find("Make"), "Lens Co");
}

/* After --percent 50 of a 150 dpi JPEG, its EXIF block says 75 dpi and half the size,
   as its JFIF header does; so does the eXIf chunk of a PNG made of it. */
TEST_F(Metadatas, ScalingStatesTheNewResolutionAndSizeInExif) {
    Metadata metadata;
    // Tags 0x011A and 0x011B are the two resolutions, 0x0128 their unit with 2 for inches, and
    // 0xA002 and 0xA003 the pixel width and height, here those of the 16 x 8 picture.
    metadata.exif =
        ExifBlock(false, {{0x011A, 5, 150}, {0x011B, 5, 150}, {0x0128, 3, 2}}, {{0xA002, 4, 16}, {0xA003, 4, 8}});
    Write("in.jpg", metadata, Resolution{true, 150, 150, ResolutionUnit::kInch});
    for (const char* out : {"out.jpg", "out.png"}) {
        SCOPED_TRACE(out);
        const ToolResult result = Run({"scale", "in.jpg", out, "--percent", "50"});
        ASSERT_EQ(result.status, 0) << result.err;
        const LoadedImage loaded = ReadImageFile(PathOf(out));
        const std::vector<uint8_t>& exif = loaded.details.metadata.exif;
        // Halving the pixels over the same paper halves the density: 150 becomes 75 and 16 x 8
        // becomes 8 x 4, while the unit stays 2.
        EXPECT_EQ(ExifValueOf(exif, 0x011A).number, 75);
        EXPECT_EQ(ExifValueOf(exif, 0x011B).number, 75);
        EXPECT_EQ(ExifValueOf(exif, 0x0128).number, 2);
        EXPECT_EQ(ExifValueOf(exif, 0xA002).number, 8);
        EXPECT_EQ(ExifValueOf(exif, 0xA003).number, 4);
        // Only the JPEG is compared exactly. PNG states whole pixels per metre, and the nearest to
        // 75 dpi, 2953, is about 75.006 dpi.
        if (loaded.kind == ImageFormat::kJpeg) {
            EXPECT_EQ(loaded.details.resolution.x, 75);
        }
    }
}

/* libpng writes the eXIf chunk again after the pixels when asked to; PNG allows one,
   before them. */
TEST_F(Metadatas, PngHoldsOneExifChunkBeforeThePixels) {
    Metadata metadata;
    // The orientation is given only inside the block, as tag 0x0112, so the 6 read at the end must
    // have come out of the chunk.
    metadata.exif = ExifBlock(false, {{0x0112, 3, 6}});
    Write("in.png", metadata);
    const ToolResult result = Run({"scale", "in.png", "out.png", "--percent", "50"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* name : {"in.png", "out.png"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> types = PngChunkTypes(ReadFile(name));
        EXPECT_EQ(std::count(types.begin(), types.end(), "eXIf"), 1);
        // With the count above at one, this places that single chunk ahead of the first IDAT.
        EXPECT_LT(std::find(types.begin(), types.end(), "eXIf"), std::find(types.begin(), types.end(), "IDAT"));
    }
    EXPECT_EQ(Read("out.png").orientation, 6);
}

TEST_F(Metadatas, PnmHasNoPlaceForIt) {
    Write("in.png", Archived());
    ASSERT_EQ(Run({"scale", "in.png", "out.pgm", "--percent", "50"}).status, 0);
    // Empty means that not even the Software name is there, and the status above shows that losing
    // the fields is no error.
    EXPECT_TRUE(Read("out.pgm").empty());
}

} // namespace
