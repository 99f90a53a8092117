// What an archive keeps besides the pixels: text fields, XMP, EXIF and the orientation,
// carried from input to output where the output's format has a place for them.
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "host/formats/image_file.h"
#include "host/formats/output_file.h"
#include "tool_runner.h"

namespace {

// Sample values are x * 16 + y, so in the 16 x 8 image that Write makes each pixel differs from
// the rest and the largest is 15 * 16 + 7 = 247. A wider image would wrap in the cast to 8 bits.
Image Grey(uint32_t width, uint32_t height) {
    Image image = MakeImage(width, height, 8, 255);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) image.Row(y)[x] = static_cast<uint8_t>(x * 16 + y);
    }
    return image;
}

// Software is left out on purpose, as the scaling test adds it to its expectation. The info line
// expected there lists the fields in the order they are set here.
Metadata Archived() {
    Metadata metadata;
    metadata.Set("Make", "Flatbed Works");
    metadata.Set("Model", "FB-9000");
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
    // Makes the input through the library's own writer, without running the tool. Commit has to
    // come last: an OutputFile destroyed without it leaves no new file.
    void Write(const std::string& name, const Metadata& metadata) {
        ImageDetails details;
        details.metadata = metadata;
        OutputFile out(PathOf(name));
        WriteImageFile(Grey(16, 8), details, out);
        out.Commit();
    }
    Metadata Read(const std::string& name) { return ReadImageFile(PathOf(name)).details.metadata; }
};

TEST_F(Metadatas, PngKeepsTextAndXmpThroughScaling) {
    // Every file the tool writes names it as the Software, unless it names another.
    Metadata expected = Archived();
    expected.Set("Software", "scanfx " SCANFX_VERSION);
    Write("in.png", Archived());
    // The Software field is expected here already, before any run of the tool, so it is not
    // scaling that adds it.
    EXPECT_EQ(Read("in.png").text, expected.text);
    const ToolResult result = Run({"scale", "in.png", "out.png", "--percent", "50"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Metadata out = Read("out.png");
    EXPECT_EQ(out.text, expected.text);
    EXPECT_EQ(out.xmp, expected.xmp);
    const ToolResult info = Run({"info", "out.png"});
    // The leading comma and the closing newline pin the whole list: a further name before Make or
    // after XMP would fail the search.
    EXPECT_NE(info.out.find(", metadata Make, Model, Artist, ImageDescription, Copyright, DateTime, Comment, "
                            "Software, XMP\n"),
              std::string::npos)
        << info.out;
}

TEST_F(Metadatas, SoftwareIsKeptWhenTheInputNamesIt) {
    Metadata metadata;
    metadata.Set("Software", "ScanStation 2.1");
    Write("in.png", metadata);
    ASSERT_EQ(Run({"scale", "in.png", "out.png", "--percent", "50"}).status, 0);
    // Find returns a pointer, null for a missing field, so it is checked before it is
    // dereferenced.
    ASSERT_NE(Read("out.png").Find("Software"), nullptr);
    EXPECT_EQ(*Read("out.png").Find("Software"), "ScanStation 2.1");
}

/* A PNG written by another program: Latin-1 tEXt with PNG's own keywords. */
TEST_F(Metadatas, PngKeywordsAreReadAsTheTagsTheyMatch) {
    FILE* file = fopen(PathOf("other.png").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_text texts[3] = {};
    char author[] = "Author", description[] = "Description", when[] = "Creation Time";
    char zoe[] = "Zo\xeb", letter[] = "A letter", date[] = "2026:01:02 03:04:05";
    // The lengths count bytes: "Zo\xeb" is 3, since Latin-1 holds the last letter in one byte.
    texts[0] = {PNG_TEXT_COMPRESSION_NONE, author, zoe, 3, 0, nullptr, nullptr};
    // Compressed, so that both zTXt and tEXt chunks are read.
    texts[1] = {PNG_TEXT_COMPRESSION_zTXt, description, letter, 8, 0, nullptr, nullptr};
    texts[2] = {PNG_TEXT_COMPRESSION_NONE, when, date, 19, 0, nullptr, nullptr};
    // Must precede png_write_info, which writes the text chunks set so far ahead of the pixels.
    png_set_text(png, info, texts, 3);
    png_write_info(png, info);
    png_byte row[2] = {1, 2};
    png_write_row(png, row);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Closing flushes what stdio still buffers, so it must come before Read opens the file.
    fclose(file);

    const Metadata metadata = Read("other.png");
    ASSERT_NE(metadata.Find("Artist"), nullptr);
    // The text comes back as UTF-8: the single byte EB becomes the pair C3 AB.
    EXPECT_EQ(*metadata.Find("Artist"), "Zo\xc3\xab");
    ASSERT_NE(metadata.Find("ImageDescription"), nullptr);
    EXPECT_EQ(*metadata.Find("ImageDescription"), "A letter");
    ASSERT_NE(metadata.Find("DateTime"), nullptr);
    EXPECT_EQ(*metadata.Find("DateTime"), "2026:01:02 03:04:05");
}

TEST_F(Metadatas, PnmHasNoPlaceForIt) {
    Write("in.png", Archived());
    // Status 0 is part of the test: the fields are dropped without failing the run.
    ASSERT_EQ(Run({"scale", "in.png", "out.pgm", "--percent", "50"}).status, 0);
    EXPECT_TRUE(Read("out.pgm").empty());
}

} // namespace
