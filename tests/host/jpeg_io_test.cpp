// SPDX-License-Identifier: MIT
// JPEG files through libjpeg-turbo: grey and RGB pictures come back within JPEG's
// error at each quality and subsampling; progressive files read as their baseline
// twins; resolution (JFIF, else EXIF), ICC profiles over several markers, EXIF and
// XMP blocks and the orientation are carried; files scanfx does not read, damaged
// ones and depths JPEG cannot hold are refused by name. Fixtures are made with
// libjpeg directly.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "host/core/memory_budget.h"
#include "host/core/problem.h"
#include "host/formats/chart.h"
#include "host/formats/image_file.h"
#include "host/formats/input_file.h"
#include "host/formats/jpeg_io.h"
#include "host/formats/output_file.h"
#include "image_files.h"
#include "tool_runner.h"

namespace {

using Bytes = std::vector<uint8_t>;

/* An APP marker as written or found: its number (JPEG_APP0 + n) and its data. */
struct Marker {
    // A full code such as JPEG_APP0 + 1, not the bare 1, so it can go straight to
    // jpeg_write_marker and be compared with what jpeg_save_markers hands back.
    int code = 0;
    Bytes data;
};

/* A JPEG written by libjpeg as described, of a picture's samples (rows of width x
   components). */
struct JpegFixture {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 3;
    J_COLOR_SPACE colourSpace = JCS_RGB;
    Bytes samples;
    bool progressive = false;
    // Takes effect over progressive: MakeJpeg sets the script after jpeg_simple_progression, and
    // libjpeg gets a pointer into this vector, not a copy.
    std::vector<jpeg_scan_info> scans; /* not empty: this scan script */
    bool arithmetic = false;
    bool jfif = true;
    // Unit 0 with densities 1 and 1 is JFIF's way of stating no resolution, so a fixture left at
    // these defaults reads back without one unless its EXIF block gives it.
    UINT8 densityUnit = 0;
    UINT16 xDensity = 1;
    UINT16 yDensity = 1;
    std::vector<Marker> markers;
};

// Runs libjpeg's compressor into memory and returns the finished file. The order of the calls
// matters: jpeg_set_defaults resets most of the parameters, so it follows the colour space and
// comes before every override. samples must hold height rows of width x components bytes. The
// error manager is libjpeg's standard one, which prints its message and ends the process, so a
// fixture libjpeg rejects stops the whole test program rather than failing one test.
Bytes MakeJpeg(const JpegFixture& fixture) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows this buffer with malloc. data and size are final once
    // jpeg_finish_compress has run, and the caller frees the buffer.
    jpeg_mem_dest(&cinfo, &data, &size);
    cinfo.image_width = fixture.width;
    cinfo.image_height = fixture.height;
    cinfo.input_components = fixture.components;
    cinfo.in_color_space = fixture.colourSpace;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    // The defaults halve the chroma of a colour picture in both directions. One sample per pixel
    // for each component gives 4:4:4, so fixtures lose nothing to subsampling.
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    if (fixture.progressive) jpeg_simple_progression(&cinfo);
    if (!fixture.scans.empty()) {
        cinfo.scan_info = fixture.scans.data();
        cinfo.num_scans = static_cast<int>(fixture.scans.size());
    }
    // These overrides follow jpeg_set_defaults because it sets the same fields: Huffman coding,
    // the JFIF header according to the colour space, and density 1:1 without a unit.
    cinfo.arith_code = fixture.arithmetic;
    cinfo.write_JFIF_header = fixture.jfif;
    cinfo.density_unit = fixture.densityUnit;
    cinfo.X_density = fixture.xDensity;
    cinfo.Y_density = fixture.yDensity;
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg accepts extra markers between jpeg_start_compress and the first scanline. They land
    // after the JFIF header, in the vector's order, which the tests on chunk order and on EXIF
    // before XMP depend on.
    for (const Marker& marker : fixture.markers) {
        jpeg_write_marker(&cinfo, marker.code, marker.data.data(), static_cast<unsigned int>(marker.data.size()));
    }
    const size_t rowBytes = size_t{fixture.width} * fixture.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        // JSAMPROW is not const, but the compressor just reads the row, so casting away the
        // fixture's const changes nothing in it.
        JSAMPROW row = const_cast<JSAMPROW>(fixture.samples.data() + cinfo.next_scanline * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The copy is made after jpeg_finish_compress, when the last buffered bytes and the end marker
    // are in. Destroying the compressor leaves this buffer alone, hence the free below.
    Bytes bytes(data, data + size);
    free(data);
    return bytes;
}

/* The APP markers of a JPEG, in file order, as libjpeg reads them. */
std::vector<Marker> MarkersOf(const Bytes& jpeg) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    // libjpeg drops most APP markers unless told to save them, and this must be set before the
    // header is read. The limit 0xFFFF is above the 65533 bytes a marker's data can have, so none
    // is cut.
    for (int n = 0; n < 16; ++n) jpeg_save_markers(&cinfo, JPEG_APP0 + n, 0xFFFF);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    // Reading the header goes as far as the first scan, so markers placed later in a file would
    // not be listed.
    jpeg_read_header(&cinfo, TRUE);
    std::vector<Marker> markers;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        // The saved data lives in the decompressor's own memory and goes with
        // jpeg_destroy_decompress, so it is copied first.
        markers.push_back(Marker{m->marker, Bytes(m->data, m->data + m->data_length)});
    }
    jpeg_destroy_decompress(&cinfo);
    return markers;
}

/* The samples of an image's rows, without padding. */
Bytes SamplesOf(const Image& image) {
    Bytes samples;
    // Counts just the bytes that hold pixels: a 96-pixel row takes 96 bytes at 8 bits and 288 at
    // 24. Anything between that and the stride is skipped, so padding cannot make two equal
    // pictures differ.
    const size_t rowBytes = size_t{image.width} * image.bitsPerPixel / 8;
    for (uint32_t y = 0; y < image.height; ++y) samples.insert(samples.end(), image.Row(y), image.Row(y) + rowBytes);
    return samples;
}

// The average over all samples of the distance between the two pictures, in levels. Pictures of
// different size, or empty ones, give 1e9, which is above any limit a test sets, so a wrong size
// fails instead of dividing by zero or reading past the end.
double MeanAbsoluteError(const Image& a, const Image& b) {
    const Bytes x = SamplesOf(a);
    const Bytes y = SamplesOf(b);
    if (x.size() != y.size() || x.empty()) return 1e9;
    double sum = 0;
    // The samples are widened to int before the subtraction. Taking the larger first keeps each
    // term positive: 10 against 13 adds 3.
    for (size_t i = 0; i < x.size(); ++i) sum += x[i] > y[i] ? x[i] - y[i] : y[i] - x[i];
    return sum / static_cast<double>(x.size());
}

// Joins an identifier and its payload. withZero adds the zero byte that ends the XMP and
// ICC_PROFILE identifiers, which a std::string made from a literal leaves out.
Bytes Concat(const std::string& text, const Bytes& bytes, bool withZero = false) {
    Bytes all(text.begin(), text.end());
    if (withZero) all.push_back(0);
    all.insert(all.end(), bytes.begin(), bytes.end());
    return all;
}

// The length 6 is given because the identifier holds two zero bytes. Built from the plain literal,
// the string would stop after the four letters.
Bytes ExifMarkerData(const Bytes& block) { return Concat(std::string("Exif\0\0", 6), block); }
Bytes XmpMarkerData(const Bytes& packet) { return Concat("http://ns.adobe.com/xap/1.0/", packet, true); }

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kMakeTag = 0x010F;

/* A chart of the tool's, small: ramps, fine lines, flat patches. */
Image Chart(uint32_t bitsPerPixel) { return MakeChart(96, 64, bitsPerPixel); }

// Suits 8-bit and 24-bit images, since any depth other than 24 is described as one grey component.
// The rest of the fixture keeps its defaults: baseline, Huffman-coded, a JFIF header without a
// resolution, no extra markers.
JpegFixture FixtureOf(const Image& image) {
    JpegFixture fixture;
    fixture.width = image.width;
    fixture.height = image.height;
    fixture.components = image.bitsPerPixel == 24 ? 3 : 1;
    fixture.colourSpace = image.bitsPerPixel == 24 ? JCS_RGB : JCS_GRAYSCALE;
    fixture.samples = SamplesOf(image);
    return fixture;
}

class JpegTest : public ToolTest {
  protected:
    std::string WriteBytes(const std::string& name, const Bytes& bytes) {
        WriteFile(name, std::string(bytes.begin(), bytes.end()));
        return PathOf(name);
    }
    Bytes FileBytes(const std::string& name) {
        const std::string text = ReadFile(name);
        return Bytes(text.begin(), text.end());
    }
    /* Writes image with details as name through WriteJpeg; the notes. */
    std::vector<std::string> Write(const std::string& name, const Image& image, const ImageDetails& details = {},
                                   const JpegSettings& settings = {}) {
        std::vector<std::string> notes;
        OutputFile out(PathOf(name));
        // When WriteJpeg throws, Commit is not reached. ImagesJpegCannotHoldAreRefused checks that
        // no file is then left under the name.
        WriteJpeg(image, details, settings, out, &notes);
        out.Commit();
        return notes;
    }
    LoadedImage Read(const std::string& name, const ReadOptions& options = {}) {
        InputFile in(PathOf(name));
        LoadedImage loaded;
        ReadJpeg(in, options, loaded);
        return loaded;
    }
    /* The EXIF block of a written JPEG's APP1 marker; empty when there is none. */
    Bytes WrittenExif(const std::string& name) {
        const std::string id("Exif\0\0", 6);
        for (const Marker& marker : MarkersOf(FileBytes(name))) {
            // EXIF and XMP share the APP1 code, so the six identifier bytes tell them apart. The
            // size test comes first because std::equal would otherwise read past a shorter marker.
            if (marker.code == JPEG_APP0 + 1 && marker.data.size() >= 6 &&
                std::equal(id.begin(), id.end(), marker.data.begin())) {
                return Bytes(marker.data.begin() + 6, marker.data.end());
            }
        }
        return Bytes();
    }
    LoadedImage ReadBytes(const Bytes& bytes) {
        // The fixed name matters: tests that compare whole notes expect the path of in.jpg in
        // them, as those on refused files expect bad.jpg from ReadError.
        WriteBytes("in.jpg", bytes);
        return Read("in.jpg");
    }
    /* The message of the ToolError that reading bytes throws; empty when none. */
    std::string ReadError(const Bytes& bytes, const ReadOptions& options = {}) {
        WriteBytes("bad.jpg", bytes);
        try {
            Read("bad.jpg", options);
        } catch (const ToolError& error) {
            return error.what();
        }
        return std::string();
    }
};

struct RoundTripCase {
    const char* name;
    uint32_t bitsPerPixel;
    int quality;
    ChromaSubsampling subsampling;
    double maxError; /* mean absolute error, in levels of 255 */
};

// GoogleTest finds this by overload and prints the case's name on a failure, where it would
// otherwise dump the raw bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class JpegRoundTrip : public JpegTest, public testing::WithParamInterface<RoundTripCase> {};

TEST_P(JpegRoundTrip, ComesBackWithinJpegsError) {
    const RoundTripCase& c = GetParam();
    const Image chart = Chart(c.bitsPerPixel);
    // No notes, resolution or metadata are involved here: the details are empty, so the checks
    // below are about pixels and the plain description of the file.
    Write("out.jpg", chart, ImageDetails(), JpegSettings{c.quality, c.subsampling});
    const LoadedImage loaded = Read("out.jpg");
    EXPECT_EQ(loaded.image.width, chart.width);
    EXPECT_EQ(loaded.image.height, chart.height);
    EXPECT_EQ(loaded.image.bitsPerPixel, chart.bitsPerPixel);
    EXPECT_EQ(loaded.image.maxval, 255u);
    EXPECT_EQ(loaded.image.stride, chart.stride);
    EXPECT_EQ(loaded.kind, ImageFormat::kJpeg);
    EXPECT_EQ(loaded.format, "JPEG");
    EXPECT_EQ(loaded.compression, "JPEG");
    EXPECT_EQ(loaded.pages, 1u);
    EXPECT_TRUE(loaded.notes.empty());
    const double error = MeanAbsoluteError(chart, loaded.image);
    EXPECT_LT(error, c.maxError);
    // Not a copy of the input: the encoder did quantise.
    if (c.quality < 100) {
        EXPECT_GT(error, 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(QualitiesAndSubsampling, JpegRoundTrip,
                         testing::Values(RoundTripCase{"Grey90", 8, 90, ChromaSubsampling::k444, 1.5},
                                         RoundTripCase{"Grey100", 8, 100, ChromaSubsampling::k444, 0.1},
                                         RoundTripCase{"Rgb90", 24, 90, ChromaSubsampling::k444, 2},
                                         RoundTripCase{"Rgb100", 24, 100, ChromaSubsampling::k444, 0.25},
                                         // The chart's small coloured patches lose most to halved chroma.
                                         RoundTripCase{"Rgb90Chroma422", 24, 90, ChromaSubsampling::k422, 3.5},
                                         RoundTripCase{"Rgb90Chroma420", 24, 90, ChromaSubsampling::k420, 8}),
                         [](const testing::TestParamInfo<RoundTripCase>& test) {
                             return std::string(test.param.name);
                         });

TEST_F(JpegTest, SubsamplingAndQualityShrinkTheFile) {
    const Image chart = MakeChart(256, 192, 24);
    // Each call writes over out.jpg and returns its length in bytes, so the sizes are kept in
    // variables and compared, not the files.
    auto size = [&](int quality, ChromaSubsampling subsampling) {
        Write("out.jpg", chart, ImageDetails(), JpegSettings{quality, subsampling});
        return ReadFile("out.jpg").size();
    };
    // The reference for the rest: quality 90 with full chroma. Halving chroma across must make the
    // file smaller, halving it down as well smaller again, and quality 50 and 100 must fall on
    // either side.
    const size_t full = size(90, ChromaSubsampling::k444);
    const size_t across = size(90, ChromaSubsampling::k422);
    const size_t both = size(90, ChromaSubsampling::k420);
    EXPECT_LT(across, full);
    EXPECT_LT(both, across);
    EXPECT_LT(size(50, ChromaSubsampling::k444), full);
    EXPECT_LT(full, size(100, ChromaSubsampling::k444));
    // Well under the raw samples at the default quality.
    EXPECT_LT(full, SamplesOf(chart).size() / 2);
}

TEST_F(JpegTest, ProgressiveFileReadsAsItsBaselineTwin) {
    for (uint32_t depth : {8u, 24u}) {
        SCOPED_TRACE(depth);
        JpegFixture fixture = FixtureOf(Chart(depth));
        const LoadedImage baseline = ReadBytes(MakeJpeg(fixture));
        // The one field that differs between the two files. Both come from the same samples at the
        // same quality, so any difference in the decoded pixels would come from reading the scans.
        fixture.progressive = true;
        const LoadedImage progressive = ReadBytes(MakeJpeg(fixture));
        EXPECT_EQ(baseline.compression, "JPEG");
        EXPECT_EQ(progressive.compression, "progressive JPEG");
        // The same quantised coefficients, sent in several scans.
        EXPECT_TRUE(progressive.image.pixels == baseline.image.pixels);
        EXPECT_EQ(progressive.image.bitsPerPixel, depth);
    }
}

struct ResolutionCase {
    const char* name;
    bool jfif;
    UINT8 unit;
    UINT16 x;
    UINT16 y;
    // The bare TIFF-style block. The test puts the Exif identifier before it with ExifMarkerData.
    Bytes exif; /* empty: none */
    Resolution expected;
};

TEST_F(JpegTest, ResolutionComesFromJfifElseExif) {
    const Resolution none;
    // An entry is a tag, a type and a value, then optionally a denominator and an offset to use
    // instead of the true one. Tags 0x011A and 0x011B are the horizontal and vertical resolution
    // as rationals (type 5), 0x0128 the unit as a short (type 3). With no unit entry, as here,
    // inches are expected.
    const Bytes inch72 = ExifBlock(false, {{0x011A, 5, 72}, {0x011B, 5, 72}});
    const Bytes inch200 = ExifBlock(false, {{0x011A, 5, 200}, {0x011B, 5, 200}});
    // The first value is 600/2 = 300 and the second 100, with unit 3 for centimetres. This block
    // is big-endian, so the fraction, the unit and the byte order are tested together.
    const Bytes cmFraction = ExifBlock(true, {{0x011A, 5, 600, 2}, {0x011B, 5, 100}, {0x0128, 3, 3}});
    const Bytes aspect = ExifBlock(false, {{0x011A, 5, 4}, {0x011B, 5, 3}, {0x0128, 3, 1}});
    // The horizontal value's offset points far outside the block, while the vertical one is sound.
    // One bad value is enough for no resolution to be reported, as with the zero denominator
    // below.
    const Bytes pastTheBlock = ExifBlock(false, {{0x011A, 5, 300, 1, 0xFFFFFFF0}, {0x011B, 5, 300}});
    const Bytes zeroDenominator = ExifBlock(false, {{0x011A, 5, 300, 0}, {0x011B, 5, 300}});
    const ResolutionCase cases[] = {
        {"JFIF inch", true, 1, 300, 300, {}, {true, 300, 300, ResolutionUnit::kInch}},
        {"JFIF cm", true, 2, 118, 59, {}, {true, 118, 59, ResolutionUnit::kCentimetre}},
        {"JFIF aspect", true, 0, 1, 2, {}, {true, 1, 2, ResolutionUnit::kNone}},
        {"JFIF 1:1 alone", true, 0, 1, 1, {}, none},
        {"JFIF zero density", true, 1, 0, 0, {}, none},
        {"JFIF over EXIF", true, 1, 300, 300, inch72, {true, 300, 300, ResolutionUnit::kInch}},
        {"EXIF after JFIF 1:1, inch by default", true, 0, 1, 1, inch200, {true, 200, 200, ResolutionUnit::kInch}},
        {"EXIF cm, big-endian", false, 0, 1, 1, cmFraction, {true, 300, 100, ResolutionUnit::kCentimetre}},
        {"EXIF aspect", false, 0, 1, 1, aspect, {true, 4, 3, ResolutionUnit::kNone}},
        {"EXIF rational past the block", false, 0, 1, 1, pastTheBlock, none},
        {"EXIF zero denominator", false, 0, 1, 1, zeroDenominator, none},
    };
    for (const ResolutionCase& c : cases) {
        SCOPED_TRACE(c.name);
        JpegFixture fixture = FixtureOf(Chart(8));
        fixture.jfif = c.jfif;
        fixture.densityUnit = c.unit;
        fixture.xDensity = c.x;
        fixture.yDensity = c.y;
        // An empty block means no marker at all, not an APP1 marker with an empty block in it.
        if (!c.exif.empty()) fixture.markers.push_back({JPEG_APP0 + 1, ExifMarkerData(c.exif)});
        const Resolution got = ReadBytes(MakeJpeg(fixture)).details.resolution;
        EXPECT_EQ(got.present, c.expected.present);
        // With no resolution expected, x, y and unit carry no meaning and are not compared.
        if (!c.expected.present) continue;
        EXPECT_DOUBLE_EQ(got.x, c.expected.x);
        EXPECT_DOUBLE_EQ(got.y, c.expected.y);
        EXPECT_EQ(got.unit, c.expected.unit);
    }
}

TEST_F(JpegTest, ResolutionIsWrittenAsWholeJfifDensities) {
    // JFIF holds each density as a 16-bit whole number. 299.6 becomes 300 and 47.24 becomes 47. A
    // bare ratio too large for that is scaled to fit: 200000:100000 becomes 65535 to 32767.5,
    // rounded to 32768, so the 2:1 shape is kept.
    const struct {
        Resolution written;
        Resolution read;
    } cases[] = {
        {{true, 299.6, 600.4, ResolutionUnit::kInch}, {true, 300, 600, ResolutionUnit::kInch}},
        {{true, 47.24, 47.24, ResolutionUnit::kCentimetre}, {true, 47, 47, ResolutionUnit::kCentimetre}},
        {{true, 2, 3, ResolutionUnit::kNone}, {true, 2, 3, ResolutionUnit::kNone}},
        {{true, 200000, 100000, ResolutionUnit::kNone}, {true, 65535, 32768, ResolutionUnit::kNone}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written.x);
        ImageDetails details;
        details.resolution = c.written;
        // Rounding or scaling a resolution is not reported: the notes stay empty in all of these
        // cases.
        EXPECT_TRUE(Write("out.jpg", Chart(8), details).empty());
        const Resolution got = Read("out.jpg").details.resolution;
        EXPECT_EQ(got.present, c.read.present);
        EXPECT_DOUBLE_EQ(got.x, c.read.x);
        EXPECT_DOUBLE_EQ(got.y, c.read.y);
        EXPECT_EQ(got.unit, c.read.unit);
    }
}

TEST_F(JpegTest, ProfileLargerThanAMarkerIsSplitAndReassembled) {
    Bytes profile(100 * 1024);
    // i * 7 alone repeats every 256 bytes. Adding i / 251 shifts the pattern as it goes on, so
    // chunks joined in the wrong order or at the wrong place would not compare equal.
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 7 + i / 251);
    ImageDetails details;
    details.iccProfile = profile;
    Write("out.jpg", Chart(24), details);
    int chunks = 0;
    // The comparison adds 1 for an APP2 marker and 0 for others. A marker holds 65533 bytes, of
    // which the identifier, its zero, the sequence number and the count take 14. That leaves 65519
    // for the profile, so 102400 bytes need two markers.
    for (const Marker& marker : MarkersOf(FileBytes("out.jpg"))) chunks += marker.code == JPEG_APP0 + 2;
    EXPECT_EQ(chunks, 2);
    const LoadedImage loaded = Read("out.jpg");
    EXPECT_TRUE(loaded.details.iccProfile == profile);
    EXPECT_TRUE(loaded.notes.empty());
}

TEST_F(JpegTest, ProfileChunksAreTakenInAnyOrderAndDroppedWhenIncomplete) {
    const Bytes parts[] = {{'a', 'b', 'c'}, {'d', 'e'}, {'f'}};
    auto chunk = [&](int sequence) {
        // After the identifier and its zero come the chunk's number, counted from 1, and the
        // total, which stays 3 even when a case leaves a chunk out. That is how the reader can
        // tell that {1, 3} is incomplete.
        Bytes data = Concat("ICC_PROFILE", {static_cast<uint8_t>(sequence), 3}, true);
        data.insert(data.end(), parts[sequence - 1].begin(), parts[sequence - 1].end());
        return Marker{JPEG_APP0 + 2, data};
    };
    const struct {
        std::vector<int> order;
        const char* profile; /* null: dropped with a note */
    } cases[] = {{{1, 2, 3}, "abcdef"}, {{3, 1, 2}, "abcdef"}, {{1, 3}, nullptr}, {{1, 2, 2, 3}, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.order));
        JpegFixture fixture = FixtureOf(Chart(24));
        for (int sequence : c.order) fixture.markers.push_back(chunk(sequence));
        const LoadedImage loaded = ReadBytes(MakeJpeg(fixture));
        if (c.profile != nullptr) {
            EXPECT_EQ(std::string(loaded.details.iccProfile.begin(), loaded.details.iccProfile.end()), c.profile);
            EXPECT_TRUE(loaded.notes.empty());
        } else {
            // A broken profile costs only the profile: the picture is still read, and one note
            // says what was left out.
            EXPECT_TRUE(loaded.details.iccProfile.empty());
            ASSERT_EQ(loaded.notes.size(), 1u);
            EXPECT_EQ(loaded.notes[0], PathOf("in.jpg") + ": the colour profile is left out: its ICC_PROFILE chunks "
                                                          "are missing, repeated or damaged");
        }
    }
}

/* A block that agrees with the image comes out as it went in. */
TEST_F(JpegTest, ExifAndXmpAreCarriedByteForByte) {
    // Orientation 6 and 300 per inch are what the reader takes into the details, since the
    // fixture's JFIF header states no resolution. The writer then restates the same values, and
    // the block stays identical. The Make tag as a short is an odd entry that must survive too.
    const Bytes exif = ExifBlock(
        true, {{kMakeTag, 3, 7}, {kOrientationTag, 3, 6}, {0x011A, 5, 300}, {0x011B, 5, 300}, {0x0128, 3, 2}});
    const std::string text = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
    const Bytes xmp(text.begin(), text.end());
    JpegFixture fixture = FixtureOf(Chart(24));
    fixture.markers = {{JPEG_APP0 + 1, ExifMarkerData(exif)}, {JPEG_APP0 + 1, XmpMarkerData(xmp)}};
    const LoadedImage loaded = ReadBytes(MakeJpeg(fixture));
    EXPECT_TRUE(loaded.details.metadata.exif == exif);
    EXPECT_TRUE(loaded.details.metadata.xmp == xmp);
    EXPECT_EQ(loaded.details.metadata.orientation, 6);

    EXPECT_TRUE(Write("out.jpg", loaded.image, loaded.details).empty());
    std::vector<Marker> app1;
    for (const Marker& marker : MarkersOf(FileBytes("out.jpg"))) {
        if (marker.code == JPEG_APP0 + 1) app1.push_back(marker);
    }
    // Two APP1 markers, the EXIF block first and the XMP packet second. The ASSERT stops the test
    // here if one is missing, before the indexing below.
    ASSERT_EQ(app1.size(), 2u);
    EXPECT_TRUE(app1[0].data == ExifMarkerData(exif));
    EXPECT_TRUE(app1[1].data == XmpMarkerData(xmp));
}

TEST_F(JpegTest, OrientationIsCarriedNotApplied) {
    const struct {
        const char* name;
        Bytes exif;
        uint16_t expected;
    } cases[] = {
        {"little-endian", ExifBlock(false, {{kMakeTag, 3, 1}, {kOrientationTag, 3, 6}}), 6},
        {"big-endian", ExifBlock(true, {{kOrientationTag, 3, 8}}), 8},
        {"out of range", ExifBlock(false, {{kOrientationTag, 3, 9}}), 0},
        {"not a short", ExifBlock(false, {{kOrientationTag, 5, 6}}), 0},
        {"none", ExifBlock(false, {{kMakeTag, 3, 1}}), 0},
        {"directory past the block", {'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0}, 0},
        {"cut entries", Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0xFF, 0xFF, 1, 0x12, 0, 3}, 0},
    };
    const Image chart = Chart(24);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JpegFixture fixture = FixtureOf(chart);
        fixture.markers = {{JPEG_APP0 + 1, ExifMarkerData(c.exif)}};
        const LoadedImage loaded = ReadBytes(MakeJpeg(fixture));
        EXPECT_EQ(loaded.details.metadata.orientation, c.expected);
        // Orientation 6 stands for a quarter turn, so applying it would have swapped 96 and 64.
        EXPECT_EQ(loaded.image.width, chart.width);
        EXPECT_EQ(loaded.image.height, chart.height);
    }
}

TEST_F(JpegTest, WrittenOrientationGoesIntoTheExifBlock) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        ImageDetails details;
        details.metadata.exif = ExifBlock(bigEndian, {{kMakeTag, 3, 5}, {kOrientationTag, 3, 1}});
        // The metadata's orientation and the block's disagree on purpose: 3 must win over the 1
        // already in the block, in either byte order.
        details.metadata.orientation = 3;
        EXPECT_TRUE(Write("out.jpg", Chart(8), details).empty());
        const Metadata read = Read("out.jpg").details.metadata;
        EXPECT_EQ(read.orientation, 3);
        // Only the orientation's value changed.
        EXPECT_TRUE(read.exif == ExifBlock(bigEndian, {{kMakeTag, 3, 5}, {kOrientationTag, 3, 3}}));
    }
}

TEST_F(JpegTest, NotesSayWhatJpegCannotKeep) {
    const std::string out = PathOf("out.jpg");
    const std::string tooLarge = out + ": the EXIF block is not kept: it is larger than a JPEG marker holds";
    const std::string damaged = out + ": the EXIF block is not kept: it is damaged (nothing in it can be read)";
    // Artist has an EXIF tag, so it finds a place in the block. Comment and Title below have none
    // and are named in a note.
    const std::pair<std::string, std::string> artist{"Artist", "A. Scanner"};
    const struct {
        const char* name;
        Bytes exif;
        uint16_t orientation;
        std::vector<std::pair<std::string, std::string>> text;
        std::vector<std::string> notes;
    } cases[] = {
        {"text fields with EXIF tags", {}, 0, {artist, {"Copyright", "none"}}, {}},
        {"text fields without",
         ExifBlock(false, {{kMakeTag, 3, 1}}),
         0,
         {{"Comment", "c"}, artist, {"Title", "t"}},
         {out + ": JPEG keeps no Comment, Title (text fields)"}},
        {"orientation without a block", {}, 6, {}, {}},
        {"block larger than a marker", Bytes(65528, 'I'), 6, {}, {tooLarge}},
        {"damaged block", {'M', 'M', 0, 42, 0, 0, 0xFF, 0xF0}, 0, {}, {damaged}},
        {"damaged block, replaced", {'I', 'I', 7}, 0, {artist}, {damaged}},
        {"text larger than a marker", {}, 0, {{"ImageDescription", std::string(65530, 'd')}}, {tooLarge}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageDetails details;
        details.metadata.exif = c.exif;
        details.metadata.orientation = c.orientation;
        details.metadata.text = c.text;
        EXPECT_EQ(Write("out.jpg", Chart(8), details), c.notes);
        // A block too large or damaged leaves none, unless a new one holds text.
        EXPECT_EQ(WrittenExif("out.jpg").empty(), c.notes == std::vector<std::string>{tooLarge} ||
                                                      (c.notes == std::vector<std::string>{damaged} && c.text.empty()));
    }
}

/* TIFF's text fields go into a new block's first directory, as UTF-8, and come back
   as the metadata's; an EXIF block's own are read so, Latin-1 too. */
TEST_F(JpegTest, TextFieldsAndOrientationGoIntoTheExifBlock) {
    // In the same order as tags below, which the loop pairs by index, and in ascending tag order.
    // The list read back is compared whole, so its order counts as well as its contents.
    const std::vector<std::pair<std::string, std::string>> text = {
        {"ImageDescription", "Letter, 3 March 1921"},
        {"Make", "Flatbed Works"},
        {"Model", "FB-9000"},
        {"Software", "ScanStation 2.1"},
        {"DateTime", "2026:12:25 10:00:00"},
        {"Artist", "Zo\xc3\xab \xc3\x85kesson"},
        {"Copyright", "Public domain"},
    };
    const uint16_t tags[] = {0x010E, 0x010F, 0x0110, 0x0131, 0x0132, 0x013B, 0x8298};
    ImageDetails details;
    details.metadata.text = text;
    details.metadata.orientation = 8;
    details.resolution = Resolution{true, 300, 300, ResolutionUnit::kInch};
    EXPECT_TRUE(Write("out.jpg", Chart(24), details).empty());
    const Bytes exif = WrittenExif("out.jpg");
    for (size_t i = 0; i < text.size(); ++i) {
        SCOPED_TRACE(text[i].first);
        // Type 2 is EXIF's text type.
        EXPECT_EQ(ExifValueOf(exif, tags[i]).type, 2);
        EXPECT_EQ(ExifValueOf(exif, tags[i]).text, text[i].second);
    }
    // Though no block was given, the new one also states the orientation, and the resolution as
    // 300 with unit 2, inches, next to the text.
    EXPECT_EQ(ExifValueOf(exif, kOrientationTag).number, 8);
    EXPECT_EQ(ExifValueOf(exif, 0x011A).number, 300);
    EXPECT_EQ(ExifValueOf(exif, 0x0128).number, 2);
    const Metadata read = Read("out.jpg").details.metadata;
    EXPECT_EQ(read.text, text);
    EXPECT_EQ(read.orientation, 8);

    // Written by another program: Latin-1, empty and non-text fields left out.
    JpegFixture fixture = FixtureOf(Chart(8));
    // Of the four entries two come back. Make is a short and not text, and 0x0110 is empty. The
    // Artist byte 0xEB is not valid UTF-8 here, so it is taken as Latin-1 and becomes the two
    // bytes 0xC3 0xAB.
    fixture.markers = {{JPEG_APP0 + 1, ExifMarkerData(ExifBlock(true, {{0x010E, 2, 0, 1, 0, "Plan"},
                                                                       {kMakeTag, 3, 7},
                                                                       {0x0110, 2, 0, 1, 0, ""},
                                                                       {0x013B, 2, 0, 1, 0, "Zo\xeb"}}))}};
    const std::vector<std::pair<std::string, std::string>> other = {{"ImageDescription", "Plan"},
                                                                    {"Artist", "Zo\xc3\xab"}};
    EXPECT_EQ(ReadBytes(MakeJpeg(fixture)).details.metadata.text, other);
}

/* The block states the image written: its resolution and size, its orientation as
   the metadata says (1 once applied); the rest is kept. */
TEST_F(JpegTest, WrittenExifStatesTheImageWritten) {
    constexpr uint16_t kExposureTime = 0x829A;
    // The block describes a picture of 192 x 128 at 150 per inch, to be turned. The image written
    // is 96 x 64, so each of these statements would be false if the block were copied as it is.
    // The exposure time says nothing about size or position and must stay.
    const Bytes block = ExifBlock(false, {{0x011A, 5, 150}, {0x011B, 5, 150}, {0x0128, 3, 2}, {kOrientationTag, 3, 6}},
                                  {{kExposureTime, 5, 1, 60}, {0xA002, 4, 192}, {0xA003, 3, 128}});
    const struct {
        const char* name;
        Resolution resolution;
        double x, y, unit; /* 0: not stated */
    } cases[] = {
        {"halved", {true, 75, 75, ResolutionUnit::kInch}, 75, 75, 2},
        {"dots per centimetre, in hundredths", {true, 29.53, 59.06, ResolutionUnit::kCentimetre}, 29.53, 59.06, 3},
        {"aspect", {true, 2, 1, ResolutionUnit::kNone}, 2, 1, 1},
        {"none", {}, 0, 0, 0},
    };
    const Image chart = Chart(24);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageDetails details;
        details.metadata.exif = block;
        // The metadata says 1, as after a turn has been applied, so the block's 6 must give way.
        // Left at 6, a viewer would turn the picture again.
        details.metadata.orientation = 1;
        details.resolution = c.resolution;
        Write("out.jpg", chart, details);
        const Bytes exif = WrittenExif("out.jpg");
        EXPECT_DOUBLE_EQ(ExifValueOf(exif, 0x011A).number, c.x);
        EXPECT_DOUBLE_EQ(ExifValueOf(exif, 0x011B).number, c.y);
        EXPECT_EQ(ExifValueOf(exif, 0x0128).number, c.unit);
        EXPECT_EQ(ExifValueOf(exif, 0xA002).number, chart.width);
        EXPECT_EQ(ExifValueOf(exif, 0xA003).number, chart.height);
        EXPECT_EQ(ExifValueOf(exif, kOrientationTag).number, 1);
        EXPECT_DOUBLE_EQ(ExifValueOf(exif, kExposureTime).number, 1.0 / 60);
    }
}

TEST_F(JpegTest, StrayBytesBeforeAMarkerAreANote) {
    Bytes bytes = MakeJpeg(FixtureOf(Chart(8)));
    // The last two bytes are the end marker 0xFF 0xD9, so the stray ones go between the scan and
    // it. libjpeg treats them as a warning and skips them, and the picture is complete.
    bytes.insert(bytes.end() - 2, {'x', 'y', 'z'});
    const LoadedImage loaded = ReadBytes(bytes);
    // The decoder may take the first of them as scan data.
    ASSERT_EQ(loaded.notes.size(), 1u);
    // The count in the middle of the message is left unchecked, because it depends on how many of
    // the three bytes the decoder has already taken.
    EXPECT_TRUE(loaded.notes[0].starts_with(PathOf("in.jpg") + ": Corrupt JPEG data: ")) << loaded.notes[0];
    EXPECT_TRUE(loaded.notes[0].ends_with(" extraneous bytes before marker 0xd9")) << loaded.notes[0];
    EXPECT_EQ(loaded.image.height, 64u);
}

TEST_F(JpegTest, EncodedDataForPdfHasNoMetadataMarkers) {
    ImageDetails details;
    details.iccProfile = Bytes(3000, 'p');
    details.metadata.exif = ExifBlock(false, {{kOrientationTag, 3, 6}});
    details.metadata.xmp = Bytes(100, 'x');
    const Image chart = Chart(24);
    // Null details ask for a bare stream. The JFIF header, APP0, is the one APP marker allowed in
    // it.
    const Bytes bare = EncodeJpeg(chart, nullptr, JpegSettings(), "page 1");
    for (const Marker& marker : MarkersOf(bare)) EXPECT_EQ(marker.code, JPEG_APP0) << "APP" << marker.code - JPEG_APP0;
    // APP0, one APP1 for the EXIF block, one for the XMP packet, and one APP2, as 3000 bytes of
    // profile fit in a single marker.
    EXPECT_EQ(MarkersOf(EncodeJpeg(chart, &details, JpegSettings(), "page 1")).size(), 4u);
    // The same pixels as the file written with its markers.
    Write("out.jpg", chart, details);
    EXPECT_TRUE(ReadBytes(bare).image.pixels == Read("out.jpg").image.pixels);
}

TEST_F(JpegTest, ImagesJpegCannotHoldAreRefused) {
    const std::string out = PathOf("out.jpg");
    const std::string holds = out + ": JPEG holds 8-bit grey and 24-bit RGB; write ";
    const struct {
        Image image;
        std::string message;
    } cases[] = {
        {Chart(1), holds + "bilevel images as PNG, TIFF (G4) or PDF, or scale with --bilevel grey"},
        {Chart(16), holds + "16-bit images as PNG, TIFF or PDF, or reduce them with --output-depth 8"},
        {Chart(48), holds + "48-bit images as PNG, TIFF or PDF, or reduce them with --output-depth 24"},
        {MakeImage(65501, 2, 8, 255), out + ": JPEG holds at most 65500 pixels a side, not 65501 x 2; write it as "
                                            "PNG or TIFF"},
    };
    for (const auto& c : cases) {
        try {
            Write("out.jpg", c.image);
            // Reached when Write did not throw. It does not leave the loop, so the remaining cases
            // still run.
            ADD_FAILURE() << c.message;
        } catch (const ToolError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
    EXPECT_FALSE(Exists("out.jpg"));
}

/* bytes with the frame header's precision, height and width replaced. */
Bytes WithFrame(Bytes bytes, int precision, uint16_t height, uint16_t width) {
    // Looks for the first frame header, baseline (0xC0) or progressive (0xC2), starting after the
    // two bytes of the start marker. The marker and its length take four bytes, then come
    // precision, height and width, the last two high byte first: 65500 is written as 0xFF 0xDC.
    // The bound keeps i + 8 inside the data. bytes is a copy, so the caller's file is unchanged,
    // and the scan data still belongs to the old size.
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            bytes[i + 4] = static_cast<uint8_t>(precision);
            bytes[i + 5] = static_cast<uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<uint8_t>(height);
            bytes[i + 7] = static_cast<uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<uint8_t>(width);
            return bytes;
        }
    }
    ADD_FAILURE() << "no frame header";
    return bytes;
}

/* A progressive scan script of more scans than scanfx reads: every AC coefficient of
   every component in its own scan, first at a point transform of 1, then refined. */
std::vector<jpeg_scan_info> ManyScans() {
    std::vector<jpeg_scan_info> scans;
    // The DC coefficients of all three components, at full precision in one scan. A progressive
    // file must send a component's DC before its AC.
    scans.push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0});
    // The outer loop runs over precision, so each coefficient's first pass comes before the scan
    // that refines it. That makes 1 + 2 x 3 x 63 = 379 scans, well over the 200 the reader
    // accepts.
    for (int al : {1, 0}) {
        for (int c = 0; c < 3; ++c) {
            for (int k = 1; k < 64; ++k) scans.push_back(jpeg_scan_info{1, {c, 0, 0, 0}, k, k, al == 1 ? 0 : 1, al});
        }
    }
    return scans;
}

TEST_F(JpegTest, FilesScanfxDoesNotReadAreRefusedByName) {
    const std::string name = PathOf("bad.jpg");
    const Bytes grey = MakeJpeg(FixtureOf(Chart(8)));
    JpegFixture cmyk;
    cmyk.width = 16;
    cmyk.height = 8;
    cmyk.components = 4;
    cmyk.colourSpace = JCS_CMYK;
    cmyk.samples.assign(16 * 8 * 4, 100);
    JpegFixture arithmetic = FixtureOf(Chart(24));
    arithmetic.arithmetic = true;
    JpegFixture progressive = FixtureOf(Chart(8));
    progressive.progressive = true;
    JpegFixture manyScans = FixtureOf(Chart(24));
    manyScans.scans = ManyScans();
    // Three quarters of the file, closed with an end marker. The data stops early but the file
    // ends properly, so this is reported as damaged, where the plain cuts below are reported as
    // truncated.
    Bytes cutScan(grey.begin(), grey.begin() + static_cast<long>(grey.size() * 3 / 4));
    cutScan.insert(cutScan.end(), {0xFF, 0xD9});
    // A start marker, then 0xFF followed by the letter A, which makes marker type 0x41.
    Bytes afterStart{0xFF, 0xD8, 0xFF};
    afterStart.resize(2000, 'A');
    // Less than the 96 x 64 = 6144 bytes of the grey chart's samples. limited holds a pointer to
    // this budget, so it must live until the loop is done.
    MemoryBudget small(5000);
    ReadOptions limited;
    limited.budget = &small;
    const struct {
        const char* name;
        Bytes bytes;
        std::string message; /* after "NAME: ", the whole message or its start */
        const ReadOptions* options;
    } cases[] = {
        {"CMYK", MakeJpeg(cmyk), "a CMYK JPEG; scanfx reads grey and RGB JPEG", nullptr},
        {"12-bit", WithFrame(grey, 12, 64, 96), "a 12-bit JPEG; scanfx reads 8-bit grey and RGB JPEG", nullptr},
        {"arithmetic", MakeJpeg(arithmetic),
         "an arithmetic-coded JPEG; scanfx reads Huffman-coded (baseline and progressive) JPEG", nullptr},
        {"many scans", MakeJpeg(manyScans), "a JPEG of more than 200 progressive scans; scanfx reads at most 200",
         nullptr},
        {"truncated in the scan", Bytes(grey.begin(), grey.end() - 200),
         "truncated JPEG (the file ends before the image does)", nullptr},
        {"truncated in the header", Bytes(grey.begin(), grey.begin() + 100),
         "truncated JPEG (the file ends before the image does)", nullptr},
        {"scan cut short", cutScan, "damaged JPEG (Corrupt JPEG data: ", nullptr},
        {"garbage after the start", afterStart, "damaged JPEG (Unsupported marker type 0x41)", nullptr},
        {"fill bytes to the end", Bytes(3000, 0xFF), "damaged JPEG (Not a JPEG file: starts with 0xff 0xff)", nullptr},
        // Found from the header, before anything is decoded.
        {"huge size", WithFrame(grey, 8, 65500, 65500),
         "truncated or damaged JPEG (65500 x 65500 pixels cannot come from the ", nullptr},
        {"huge progressive", WithFrame(MakeJpeg(progressive), 8, 65500, 65500),
         "truncated or damaged JPEG (65500 x 65500 pixels cannot come from the ", nullptr},
        {"over the budget", grey, "the image needs ", &limited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = ReadError(c.bytes, c.options != nullptr ? *c.options : ReadOptions());
        // Compares as much of the message as the case gives: the path, the two characters of ": "
        // and the expected text. The rest may vary, such as the byte counts. The full message is
        // printed on a mismatch.
        EXPECT_EQ(message.substr(0, name.size() + 2 + c.message.size()), name + ": " + c.message) << message;
    }
}

TEST_F(JpegTest, ImageFilesOfJpegNames) {
    // No format is asked for, so the name decides, and the case of its extension does not matter.
    EXPECT_EQ(OutputFormatFor("scan.JPG", std::nullopt), ImageFormat::kJpeg);
    EXPECT_EQ(OutputFormatFor("scan.jpeg", std::nullopt), ImageFormat::kJpeg);
    EXPECT_EQ(ExtensionFor(ImageFormat::kJpeg, 24), ".jpg");
    EXPECT_TRUE(HasExtensionOf("a.JPEG", ImageFormat::kJpeg, 8));
    EXPECT_FALSE(HasExtensionOf("a.png", ImageFormat::kJpeg, 8));
    EXPECT_EQ(CompressionProblem(ImageFormat::kJpeg, Compression::kDefault), "");
    EXPECT_EQ(CompressionProblem(ImageFormat::kJpeg, Compression::kJpeg),
              "JPEG files are always JPEG-compressed; --compress is for TIFF, PNG and PDF");

    // Samples of another maxval are stretched to 255 on the way, as for PNG and TIFF.
    Image grey = MakeImage(16, 16, 8, 100);
    // Each sample is at the maximum of 100, so stretching must give 255. A flat picture also comes
    // through the coding without loss, which lets the last check ask for exactly 255.
    for (uint32_t y = 0; y < 16; ++y) memset(grey.Row(y), 100, 16);
    {
        // The inner scope closes the output file before it is read back.
        OutputFile out(PathOf("page.jpeg"));
        EXPECT_TRUE(WriteImageFile(grey, ImageDetails(), out).empty());
        out.Commit();
    }
    const LoadedImage loaded = ReadImageFile(PathOf("page.jpeg"));
    EXPECT_EQ(loaded.kind, ImageFormat::kJpeg);
    EXPECT_EQ(loaded.image.maxval, 255u);
    EXPECT_EQ(loaded.image.Row(7)[7], 255);
}

} // namespace
