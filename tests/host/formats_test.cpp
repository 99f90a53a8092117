// SPDX-License-Identifier: MIT
// scanfx's TIFF and PNG files end to end: the same picture as PNM, TIFF and PNG gives
// the same pixels through scale whatever the formats in and out; bilevel bits keep
// their meaning in every convention; the compressions, tiles, strips and pages libtiff
// writes are read; resolution and profiles are carried; other layouts are refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/core/memory_budget.h"
#include "host/formats/formats.h"
#include "host/library/icc_profile.h"
#include "host/library/scaler.h"
#include "image_files.h"
#include "tool_runner.h"

namespace {

// The pictures of the hand-worked scale cases (see scale_test.cpp), as samples.
const Picture kGrey8{4, 2, 8, {10, 20, 30, 40, 50, 60, 70, 81}};
// Each sample is the mean of a 2 x 2 block of kGrey8 with the fraction dropped: (10 + 20 + 50 +
// 60) / 4 = 35, and (30 + 40 + 70 + 81) / 4 = 55.25, which gives 55.
const Picture kGrey8Halved{2, 1, 8, {35, 55}};
const Picture kBits10{10, 1, 1, {1, 1, 1, 0, 0, 0, 0, 1, 1, 1}};
// The pairs of kBits10 are 11, 10, 00, 01 and 11, with 1 as black. A pair that is half black comes
// out white whichever pixel is the black one.
const Picture kBits10Halved{5, 1, 1, {1, 0, 0, 0, 1}};
const Picture kGrey16{2, 1, 16, {0x0100, 0x0003}};
// (256 + 3) / 2 = 129.5 gives 129, 0x0081, so an exact half goes down here. Samples read with
// their bytes swapped would give another mean.
const Picture kGrey16Merged{1, 1, 16, {0x0081}};
const Picture kRgb24{2, 2, 24, {10, 20, 30, 20, 30, 40, 30, 40, 50, 41, 51, 61}};
// The channels are averaged apart: red is (10 + 20 + 30 + 41) / 4 = 25.25, green 35.25 and blue
// 45.25, each cut to a whole number.
const Picture kRgb24Merged{1, 1, 24, {25, 35, 45}};
const Picture kRgb48{2, 1, 48, {0x0100, 0x0200, 0x0300, 0x0003, 0x0005, 0x0007}};
// The three means are 129.5, 258.5 and 387.5; as in the 16-bit grey case the halves go down, to
// 129, 258 and 387.
const Picture kRgb48Merged{1, 1, 48, {0x0081, 0x0102, 0x0183}};

struct RoundTripCase {
    const char* name;
    Picture input;
    // One option and its value. The test relies on this pair starting at args[3], where it puts
    // --percent for its second run.
    std::vector<std::string> size;
    Picture expected;
};

// gtest finds this overload by argument-dependent lookup and describes a failing case with its
// name, where it would otherwise dump the struct's bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public ToolTest, public testing::WithParamInterface<RoundTripCase> {
  public:
    // Picks the writer by the ending of the name, so a test's list of file names is also its list
    // of formats. A name with neither ending, such as in.pnm, becomes a PNM file.
    void Write(const std::string& name, const Picture& picture) {
        if (name.ends_with(".tif")) {
            WriteTiffFile(PathOf(name), {PageOf(picture)});
        } else if (name.ends_with(".png")) {
            WritePngFile(PathOf(name), PngOf(picture));
        } else {
            WriteFile(name, PnmOf(picture));
        }
    }
};

// Goes through nine pairs of formats for each case, with two runs for each pair: one that resizes
// and one at 100 percent. Comparing decoded samples instead of file bytes lets one expected
// picture serve the three formats.
TEST_P(RoundTrip, EveryFormatInAndOutGivesTheSamePixels) {
    const RoundTripCase& c = GetParam();
    for (const char* in : {"in.pnm", "in.tif", "in.png"}) {
        Write(in, c.input);
        for (const char* out : {"out.pnm", "out.tif", "out.png"}) {
            SCOPED_TRACE(std::string(in) + " to " + out);
            std::vector<std::string> args{"scale", in, out};
            args.insert(args.end(), c.size.begin(), c.size.end());
            const ToolResult result = Run(args);
            // The output names are used again for the next input, so a failed run could leave an
            // older result in place. ASSERT ends the test here, before such a file is compared.
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(PictureInFile(PathOf(out)), c.expected);
            // Equal sizes pass the pixels through.
            args[3] = "--percent";
            // args holds the command, the two names, the option and its value. With index 3
            // already replaced, cutting to four elements drops the old value, so that "--width 5"
            // becomes "--percent 100".
            args.resize(4);
            args.push_back("100");
            ASSERT_EQ(Run(args).status, 0);
            EXPECT_EQ(PictureInFile(PathOf(out)), c.input);
        }
    }
}

// Three of the pictures are a single row and are sized by width. Half of one row is still written
// as one row, as the heights of the expected pictures show.
INSTANTIATE_TEST_SUITE_P(Depths, RoundTrip,
                         testing::Values(RoundTripCase{"Bilevel", kBits10, {"--width", "5"}, kBits10Halved},
                                         RoundTripCase{"Grey8", kGrey8, {"--percent", "50"}, kGrey8Halved},
                                         RoundTripCase{"Grey16", kGrey16, {"--width", "1"}, kGrey16Merged},
                                         RoundTripCase{"Rgb24", kRgb24, {"--percent", "50"}, kRgb24Merged},
                                         RoundTripCase{"Rgb48", kRgb48, {"--width", "1"}, kRgb48Merged}),
                         [](const auto& p) { return std::string(p.param.name); });

// 10 pixels 1110000111 with 1 = black, in every convention files use; padding bits are
// set in every file and must come out 0.
struct PolarityCase {
    const char* name;
    const char* input;
    const char* output;
    uint16_t storedPhotometric;     // of the TIFF output; 0 for others
    std::vector<uint8_t> storedRow; // the output's first row as the file stores it
};

void PrintTo(const PolarityCase& c, std::ostream* os) { *os << c.name; }

class BilevelPolarity : public ToolTest, public testing::WithParamInterface<PolarityCase> {
  protected:
    // Stores the same ten pixels in four files, of which each case reads one. The two TIFFs differ
    // in which bit value means black, so a reader that ignored the photometric tag would get one
    // of them reversed.
    void WriteInputs() {
        WriteTiffFile(PathOf("white.tif"), {PageOf(kBits10, PHOTOMETRIC_MINISWHITE)});
        WriteTiffFile(PathOf("black.tif"), {PageOf(kBits10, PHOTOMETRIC_MINISBLACK)});
        WritePngFile(PathOf("in.png"), PngOf(kBits10));
        // 0xE1 is 11100001, the first eight pixels. 0xFF holds the last two, both black, and six
        // set padding bits, which a copy of whole bytes would carry into the output.
        WriteFile("in.pbm", "P4\n10 1\n" + Bytes({0xE1, 0xFF}));
    }
};

// Checks the output twice: decoded, and as the bits stored in the file. Decoding alone would
// accept either TIFF convention, since tag and bits reversed together give the same picture, and
// it would not show stray padding bits. At 100 percent the pixels stay as they are, so a
// difference comes from the conversion.
TEST_P(BilevelPolarity, BlackStaysBlackAndPaddingIsZero) {
    const PolarityCase& c = GetParam();
    WriteInputs();
    const ToolResult result = Run({"scale", c.input, c.output, "--percent", "100"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(PictureInFile(PathOf(c.output)), kBits10);
    const std::string output = c.output;
    std::vector<uint8_t> stored;
    if (output.ends_with(".tif")) {
        const TiffFacts facts = ReadTiffFacts(PathOf(c.output));
        EXPECT_EQ(facts.photometric, c.storedPhotometric);
        stored = facts.firstRow;
    } else if (output.ends_with(".png")) {
        stored = ReadPngFile(PathOf(c.output)).rows;
    } else {
        const std::string bytes = ReadFile(c.output);
        // Ten pixels take two bytes and the picture has one row, so the last two bytes are the
        // whole row, however long the header is.
        stored.assign(bytes.end() - 2, bytes.end());
    }
    EXPECT_EQ(Hex(std::string(stored.begin(), stored.end())), Hex(std::string(c.storedRow.begin(), c.storedRow.end())));
}

// With 1 as black the row is 11100001 11000000, or 0xE1 0xC0. With 0 as black the ten pixels turn
// into 00011110 00 while the six padding bits stay 0, which gives 0x1E 0x00 and not 0x1E 0x3F. A
// TIFF output keeps the convention of a TIFF input; from PBM or PNG it is min-is-white.
INSTANTIATE_TEST_SUITE_P(
    Conventions, BilevelPolarity,
    testing::Values(PolarityCase{"MinIsWhiteToPbm", "white.tif", "out.pbm", 0, {0xE1, 0xC0}},
                    PolarityCase{"MinIsBlackToPbm", "black.tif", "out.pbm", 0, {0xE1, 0xC0}},
                    PolarityCase{"PngToPbm", "in.png", "out.pbm", 0, {0xE1, 0xC0}},
                    PolarityCase{"MinIsWhiteKept", "white.tif", "out.tif", PHOTOMETRIC_MINISWHITE, {0xE1, 0xC0}},
                    PolarityCase{"MinIsBlackKept", "black.tif", "out.tif", PHOTOMETRIC_MINISBLACK, {0x1E, 0x00}},
                    PolarityCase{"PbmToTiffIsMinIsWhite", "in.pbm", "out.tif", PHOTOMETRIC_MINISWHITE, {0xE1, 0xC0}},
                    PolarityCase{"PngToTiffIsMinIsWhite", "in.png", "out.tif", PHOTOMETRIC_MINISWHITE, {0xE1, 0xC0}},
                    PolarityCase{"MinIsBlackToPng", "black.tif", "out.png", 0, {0x1E, 0x00}},
                    PolarityCase{"PbmToPng", "in.pbm", "out.png", 0, {0x1E, 0x00}}),
    [](const auto& p) { return std::string(p.param.name); });

// A 20 x 3 picture with something in every column, for layouts libtiff writes.
Picture Ramp(uint32_t bitsPerPixel) {
    Picture picture{20, 3, bitsPerPixel, {}};
    // The loop counts samples, not pixels: 60 for bilevel and grey, 180 for RGB, so that the
    // channels of one pixel differ too and a swap of channels shows.
    const uint32_t perPixel = bitsPerPixel >= 24 ? 3 : 1;
    for (uint32_t i = 0; i < 20 * 3 * perPixel; ++i) {
        // As 37 is odd, the values cut to 256 do not repeat within 256 samples, so exchanged rows,
        // strips or tiles change the picture. For 16-bit samples the factor 251 spreads the value
        // over both bytes; the largest product, (179 * 37 + 11) * 251 = 1665134, is far from
        // overflowing.
        const uint32_t value = i * 37 + 11;
        // The bilevel pattern is runs of three: i from 0 to 2 gives 0, from 3 to 5 gives 1. It
        // repeats after 6 samples and a row has 20, so the three rows start at different points of
        // it and cannot be taken for each other.
        picture.samples.push_back(bitsPerPixel == 1                          ? (i * 7 / 3) % 2
                                  : bitsPerPixel == 16 || bitsPerPixel == 48 ? value * 251 % 65536
                                                                             : value % 256);
    }
    return picture;
}

struct LayoutCase {
    const char* name;
    uint32_t bitsPerPixel;
    uint16_t compression;
    // With three rows in the picture, 1 makes a strip of each row and 2 leaves a last strip that
    // is one row short. The cases that ask for no strip height have 0 here.
    uint32_t rowsPerStrip;
    // The side of a square tile, or 0 for a picture stored in strips. Tiles of 16 cut the 20 x 3
    // picture in two: the right tile has just 4 columns of it, and the rest of both tiles is
    // filling that must not reach the output.
    uint32_t tileSize;
    // For the samples, byte order matters only at 16 bits each, and the cases set this just there.
    bool bigEndian;
    bool minIsWhite = false; // grey stored with 0 as white
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class TiffLayouts : public ToolTest, public testing::WithParamInterface<LayoutCase> {};

// Writes one page in the layout of the case, converts it at 100 percent and compares whole PNM
// files, header included. The expected file is made from the same Ramp picture and knows nothing
// of the layout, so a layout that leaks into the pixels shows as a difference.
TEST_P(TiffLayouts, AreReadToTheSamePixels) {
    const LayoutCase& c = GetParam();
    // libtiff can be built without some of its codecs. The input could not be written then, so the
    // case is skipped and not failed.
    if (!TIFFIsCODECConfigured(c.compression)) GTEST_SKIP() << "libtiff is built without compression " << c.compression;
    const Picture picture = Ramp(c.bitsPerPixel);
    TiffPage page = PageOf(picture);
    page.compression = c.compression;
    page.rowsPerStrip = c.rowsPerStrip;
    page.tileSize = c.tileSize;
    if (c.minIsWhite) {
        page.photometric = PHOTOMETRIC_MINISWHITE;
        // The values are reversed along with the tag, so the picture stays the same: the first
        // sample, 11, is stored as 244 and must be read as 11 again. Changing the tag alone would
        // store the negative.
        for (uint8_t& sample : page.rows) sample = static_cast<uint8_t>(255 - sample);
    }
    WriteTiffFile(PathOf("in.tif"), {page}, c.bigEndian);
    const ToolResult result = Run({"scale", "in.tif", "out.pnm", "--percent", "100"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Hex(ReadFile("out.pnm")), Hex(PnmOf(picture)));
}

// The bilevel cases have rows of 20 bits, which end within a byte, so the codecs and tiles are
// also tried with padding at the end of a row.
INSTANTIATE_TEST_SUITE_P(Variants, TiffLayouts,
                         testing::Values(LayoutCase{"BilevelNone", 1, COMPRESSION_NONE, 0, 0, false},
                                         LayoutCase{"BilevelPackBits", 1, COMPRESSION_PACKBITS, 0, 0, false},
                                         LayoutCase{"BilevelG3", 1, COMPRESSION_CCITTFAX3, 0, 0, false},
                                         LayoutCase{"BilevelG4", 1, COMPRESSION_CCITTFAX4, 0, 0, false},
                                         LayoutCase{"BilevelG4StripPerRow", 1, COMPRESSION_CCITTFAX4, 1, 0, false},
                                         LayoutCase{"BilevelTiles", 1, COMPRESSION_NONE, 0, 16, false},
                                         LayoutCase{"Grey8Lzw", 8, COMPRESSION_LZW, 2, 0, false},
                                         LayoutCase{"Grey8MinIsWhite", 8, COMPRESSION_NONE, 0, 0, false, true},
                                         LayoutCase{"Grey8DeflateTiles", 8, COMPRESSION_ADOBE_DEFLATE, 0, 16, false},
                                         LayoutCase{"Grey16BigEndian", 16, COMPRESSION_NONE, 1, 0, true},
                                         LayoutCase{"Rgb24PackBits", 24, COMPRESSION_PACKBITS, 0, 0, false},
                                         LayoutCase{"Rgb24LzwTiles", 24, COMPRESSION_LZW, 0, 16, false},
                                         LayoutCase{"Rgb48DeflateBigEndian", 48, COMPRESSION_ADOBE_DEFLATE, 2, 0, true},
                                         LayoutCase{"Rgb48Tiles", 48, COMPRESSION_NONE, 0, 16, false}),
                         [](const auto& p) { return std::string(p.param.name); });

class PngLayouts : public ToolTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(PngLayouts, InterlacedIsReadToTheSamePixels) {
    const Picture picture = Ramp(GetParam());
    PngFile png = PngOf(picture);
    // An interlaced PNG spreads its pixels over seven passes, so rows are complete only after the
    // last one and the reader must keep the picture until then. With three rows the third pass,
    // which starts at the fifth row, is empty and has to be passed over.
    png.interlaced = true;
    WritePngFile(PathOf("in.png"), png);
    const ToolResult result = Run({"scale", "in.png", "out.pnm", "--percent", "100"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Hex(ReadFile("out.pnm")), Hex(PnmOf(picture)));
}

INSTANTIATE_TEST_SUITE_P(Depths, PngLayouts, testing::Values(1u, 8u, 16u, 24u, 48u),
                         [](const auto& p) { return "Bits" + std::to_string(p.param); });

class FormatStreams : public ToolTest {};

TEST_F(FormatStreams, TiffAndPngComeFromStandardInput) {
    WriteTiffFile(PathOf("in.tif"), {PageOf(kRgb48)});
    WritePngFile(PathOf("in.png"), PngOf(kRgb48));
    for (const char* in : {"in.tif", "in.png"}) {
        // Run's second argument names the file fed to standard input. The tool sees only "-",
        // without an ending to go by, so it must know the format from the data.
        const ToolResult result = Run({"scale", "-", "out.ppm", "--width", "1"}, in);
        ASSERT_EQ(result.status, 0) << in << ": " << result.err;
        EXPECT_EQ(Hex(ReadFile("out.ppm")), Hex(PnmOf(kRgb48Merged))) << in;
    }
}

// TIFF and PNG have no field for a maxval as PNM has, so the samples are stretched to the full
// range of their depth. 500 of 1000 becomes 500 * 65535 / 1000 = 32767.5 and is stored as 32768;
// 50 of 100 becomes 127.5 and is stored as 128. Halves go up here, unlike in the means of the
// scaled pictures.
TEST_F(FormatStreams, AMaxvalBelowFullIsStretchedForTiffAndPng) {
    // The samples are big-endian, as PNM has them above maxval 255: 0x01F4 is 500 and 0x03E8 is
    // 1000.
    WriteFile("in16.pgm", "P5\n3 1\n1000\n" + Bytes({0, 0, 0x01, 0xF4, 0x03, 0xE8}));
    WriteFile("in8.pgm", "P5\n3 1\n100\n" + Bytes({0, 50, 100}));
    for (const char* out : {"out.tif", "out.png"}) {
        ASSERT_EQ(Run({"scale", "in16.pgm", out, "--percent", "100"}).status, 0);
        EXPECT_EQ(PictureInFile(PathOf(out)), (Picture{3, 1, 16, {0, 32768, 65535}})) << out;
        ASSERT_EQ(Run({"scale", "in8.pgm", out, "--percent", "100"}).status, 0);
        EXPECT_EQ(PictureInFile(PathOf(out)), (Picture{3, 1, 8, {0, 128, 255}})) << out;
    }
}

class TiffWriting : public ToolTest {};

TEST_F(TiffWriting, CompressesAsAsked) {
    WriteFile("in.ppm", PnmOf(Ramp(24)));
    // The case without options fixes the default, which is LZW. The runs share one output name and
    // must give equal pixels, so the compression tag is what tells them apart.
    const struct {
        std::vector<std::string> options;
        uint16_t compression;
    } cases[] = {{{}, COMPRESSION_LZW},
                 {{"--compress", "none"}, COMPRESSION_NONE},
                 {{"--compress", "lzw"}, COMPRESSION_LZW},
                 {{"--compress", "deflate"}, COMPRESSION_ADOBE_DEFLATE}};
    for (const auto& c : cases) {
        std::vector<std::string> args{"scale", "in.ppm", "out.tif", "--percent", "100"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(Run(args).status, 0);
        EXPECT_EQ(ReadTiffFacts(PathOf("out.tif")).compression, c.compression);
        EXPECT_EQ(PictureInFile(PathOf("out.tif")), Ramp(24));
    }
}

TEST_F(TiffWriting, FormatOptionOverridesTheNameAndStandardOutputIsPnm) {
    WriteFile("in.pgm", PnmOf(kGrey8));
    ASSERT_EQ(Run({"scale", "in.pgm", "out.pgm", "--percent", "100", "--format", "tiff"}).status, 0);
    // II is how a little-endian TIFF begins, where a PGM would have P5: --format wins over the
    // ending .pgm.
    EXPECT_EQ(ReadFile("out.pgm").substr(0, 2), "II");
    const ToolResult piped = Run({"scale", "in.pgm", "-", "--percent", "50"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(Hex(piped.out), Hex(PnmOf(kGrey8Halved)));
    const ToolResult png = Run({"scale", "in.pgm", "-", "--percent", "50", "--format", "png"});
    ASSERT_EQ(png.status, 0) << png.err;
    // A PNG begins with one byte that is not a letter, so its name is looked for from the second
    // byte on.
    EXPECT_EQ(png.out.substr(1, 3), "PNG");
}

// A TIFF into a file is written into its temporary as it is encoded; into a stream it
// is built in memory first. The job holds the encoded file only for a stream: a limit
// just above what a file's job needs writes the file, and the same limit refuses the
// same job into standard output before anything is written, each figure as held.
TEST_F(TiffWriting, HoldsTheEncodedFileOnlyForAStream) {
    Picture picture{200, 150, 8, {}};
    for (uint32_t i = 0; i < 200 * 150; ++i) picture.samples.push_back(i * 37 % 256);
    WriteFile("in.pgm", PnmOf(picture));
    ImageShape input;
    input.width = 200;
    input.height = 150;
    input.bitsPerPixel = 8;
    input.maxval = 255;
    const ImageShape output = ResizedShape(input, 400, 300, BilevelScale::kThreshold);
    // The figures come from the library's own functions, so the limits below follow when its
    // accounting changes; what the test fixes is how they relate. The shape must match in.pgm
    // exactly, since the expected messages are built from it.
    const uint64_t scaling = ScaleMemoryBytes(input, 400, 300, "in.pgm");
    // The need is the larger of two figures and not their sum: that of scaling, and that of the
    // output's pixels together with writing them. Only the second depends on where the output
    // goes.
    const auto need = [&](OutputKind kind) {
        return std::max(scaling, ImageBytes(400, 300, 8) + WriteMemoryBytes(ImageFormat::kTiff, output, kind));
    };
    const uint64_t fileNeed = need(OutputKind::kFile);
    const uint64_t streamNeed = need(OutputKind::kStream);
    // The file's need is no more than the scaling's; the stream's holds the file.
    EXPECT_EQ(fileNeed, scaling);
    // The output has 400 * 300 = 120000 bytes of pixels. More than twice ImageBytes means that the
    // encoded file is counted at more than the pixels themselves: the figure is made from the
    // shape alone, before anything is encoded, so it cannot count on compression.
    EXPECT_GT(streamNeed, ImageBytes(400, 300, 8) * 2);
    // The limit must lie between the two needs, or the runs below would not differ. Raising the
    // margin of 1024 to the stream's need or beyond would let the refused runs through.
    const std::string limit = std::to_string(fileNeed + 1024);
    // Builds the expected message with the tool's own MemoryText, so that the figures are rounded
    // in the same way on both sides.
    const auto refusal = [&](uint64_t needed, uint64_t limitBytes) {
        return "scanfx: in.pgm: scaling 200 x 150 to 400 x 300 needs " + MemoryText(needed) +
               " of memory, more than the limit of " + MemoryText(limitBytes) + " (--max-memory)\n";
    };

    // Only the width is given. The height follows from the input's proportions, 150 * 400 / 200 =
    // 300, which is the size the figures above were made for.
    const ToolResult file = Run({"scale", "in.pgm", "out.tif", "--width", "400", "--max-memory", limit});
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.err, "");
    EXPECT_EQ(PictureInFile(PathOf("out.tif")).width, 400u);
    const ToolResult stream =
        Run({"scale", "in.pgm", "-", "--width", "400", "--format", "tiff", "--max-memory", limit});
    EXPECT_EQ(stream.status, 1);
    EXPECT_EQ(stream.err, refusal(streamNeed, fileNeed + 1024));
    // Bytes sent into a stream cannot be taken back, so the refusal has to come before the first
    // of them.
    EXPECT_EQ(stream.out, "");
    // A named pipe likewise, opened for reading first so that the tool's open does not
    // wait.
    ASSERT_EQ(mkfifo(PathOf("pipe").c_str(), 0600), 0);
    // Without O_NONBLOCK this open would itself wait for a writer, and the run that brings one
    // comes only afterwards.
    const int reader = open(PathOf("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const ToolResult pipe =
        Run({"scale", "in.pgm", "pipe", "--width", "400", "--format", "tiff", "--max-memory", limit});
    char byte = 0;
    // The reader stays open during the run, so anything written would still be in the pipe. read
    // gives 0 when no writer is left and -1 when there is nothing to read yet; 1 would mean that
    // output got out.
    EXPECT_LE(read(reader, &byte, 1), 0);
    close(reader);
    EXPECT_EQ(pipe.status, 1);
    EXPECT_EQ(pipe.err, refusal(streamNeed, fileNeed + 1024));
    // One byte less than the file's need is refused, so the figure is a real bound and the success
    // above did not come from a check that files escape.
    const ToolResult tight =
        Run({"scale", "in.pgm", "tight.tif", "--width", "400", "--max-memory", std::to_string(fileNeed - 1)});
    EXPECT_EQ(tight.status, 1);
    EXPECT_EQ(tight.err, refusal(fileNeed, fileNeed - 1));
    EXPECT_FALSE(Exists("tight.tif"));
}

class TiffPages : public ToolTest {
  protected:
    // gtest calls only the overriding SetUp, so the base class's has to be called from here, and
    // before the file is written.
    void SetUp() override {
        ToolTest::SetUp();
        // The pages differ in size or depth, 4 x 2 grey, 2 x 1 grey and 2 x 2 RGB, so a wrong page
        // shows already in the header of the PNM written from it.
        WriteTiffFile(PathOf("pages.tif"), {PageOf(kGrey8), PageOf(kGrey8Halved), PageOf(kRgb24)});
    }
};

TEST_F(TiffPages, IntoAOnePageFormatNeedAPageOrSplit) {
    const ToolResult refused = Run({"scale", "pages.tif", "out.pnm", "--percent", "100"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "scanfx: pages.tif: has 3 pages to write and PNM holds one: choose one with --page N, "
                           "write them into one TIFF or PDF, or each into its own file with --split (out-001.pnm, "
                           "...)\n");
    // The pages are counted before writing starts: the refusal must not leave a file with the
    // first page.
    EXPECT_FALSE(Exists("out.pnm"));

    // The number goes between name and ending, with three digits and starting at 1.
    const ToolResult split = Run({"scale", "pages.tif", "out.pnm", "--percent", "100", "--split"});
    ASSERT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(Hex(ReadFile("out-001.pnm")), Hex(PnmOf(kGrey8)));
    EXPECT_EQ(Hex(ReadFile("out-002.pnm")), Hex(PnmOf(kGrey8Halved)));
    EXPECT_EQ(Hex(ReadFile("out-003.pnm")), Hex(PnmOf(kRgb24)));

    // A selection numbers the files by the pages chosen.
    const ToolResult chosen = Run({"scale", "pages.tif", "sel.pnm", "--percent", "100", "--split", "--pages", "2-"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    // "2-" runs from page 2 to the last. The files keep the numbers of the pages in the input, so
    // page 3 is sel-003 although it is the second one written, and there is no sel-001.
    EXPECT_FALSE(Exists("sel-001.pnm"));
    EXPECT_EQ(Hex(ReadFile("sel-003.pnm")), Hex(PnmOf(kRgb24)));
}

TEST_F(TiffPages, PageChoosesAnother) {
    // Only the first element names its type; the braced ones after it take the same pair type from
    // the list.
    for (const auto& [page, picture] : {std::pair{"1", kGrey8}, {"2", kGrey8Halved}, {"3", kRgb24}}) {
        const ToolResult result = Run({"scale", "pages.tif", "out.pnm", "--percent", "100", "--page", page});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(Hex(ReadFile("out.pnm")), Hex(PnmOf(picture))) << "page " << page;
    }
}

// Page 4 is the first number past the end, where a count that is off by one would show. The
// message tells how many pages there are, and no output is made.
TEST_F(TiffPages, APageThatIsNotThereIsRefused) {
    const ToolResult result = Run({"scale", "pages.tif", "out.pnm", "--percent", "100", "--page", "4"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "scanfx: pages.tif: has no page 4 (it has 3 pages)\n");
    EXPECT_FALSE(Exists("out.pnm"));
}

// An 8 x 4 scan at 300 x 200 dpi scaled to 4 x 1: 150 x 50 dpi.
struct ResolutionCase {
    const char* name;
    const char* input;
    const char* output;
    // The line that info prints for the file, without its line end; the test joins the two in the
    // order of the arguments.
    std::string inputInfo;
    std::string outputInfo;
};

void PrintTo(const ResolutionCase& c, std::ostream* os) { *os << c.name; }

class Resolutions : public ToolTest, public testing::WithParamInterface<ResolutionCase> {};

// The width goes from 8 to 4 and the height from 4 to 1, so the axes shrink by different factors:
// 300 / 2 = 150 and 200 / 4 = 50. Exchanged axes or one factor for both would give other figures,
// while the printed size of the picture stays the same.
TEST_P(Resolutions, ScaleWithTheSizePerAxis) {
    const ResolutionCase& c = GetParam();
    const Picture picture{8, 4, 8, std::vector<uint32_t>(32, 100)};
    TiffPage page = PageOf(picture);
    page.xResolution = 300;
    page.yResolution = 200;
    WriteTiffFile(PathOf("dpi.tif"), {page});
    // Only the unit changes, the numbers stay 300 and 200. The second file must therefore be
    // reported in dots per cm, not converted to dpi.
    page.resolutionUnit = RESUNIT_CENTIMETER;
    WriteTiffFile(PathOf("cm.tif"), {page});
    PngFile png = PngOf(picture);
    png.xPixelsPerUnit = 11811; // 300 dpi to the nearest pixel per metre
    png.yPixelsPerUnit = 7874;  // 200 dpi
    WritePngFile(PathOf("dpi.png"), png);
    ASSERT_EQ(Run({"scale", c.input, c.output, "--width", "4", "--height", "1"}).status, 0);
    const ToolResult info = Run({"info", c.input, c.output});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, c.inputInfo + "\n" + c.outputInfo + "\n");
}

const std::string kIn84 =
    ": format TIFF, width 8, height 4, bits per pixel 8, stride 8, maxval 255, compression none, 1 page";
// The stride of 4 is that of the output's own width; the input's is 8.
const std::string kOut41 = ", width 4, height 1, bits per pixel 8, stride 4, maxval 255";

// The Software entry stands on the TIFF and PNG outputs and not on the inputs, which the test
// writes without one. The PNM output has neither resolution nor metadata, as its header has no
// field for them. The PNG cases expect whole dpi again, although the file stores whole pixels per
// metre.
INSTANTIATE_TEST_SUITE_P(
    Files, Resolutions,
    testing::Values(ResolutionCase{"TiffToTiff", "dpi.tif", "out.tif", "dpi.tif" + kIn84 + ", resolution 300 x 200 dpi",
                                   "out.tif: format TIFF" + kOut41 +
                                       ", compression LZW, 1 page, resolution 150 x 50 dpi, metadata Software"},
                    ResolutionCase{"TiffToPng", "dpi.tif", "out.png", "dpi.tif" + kIn84 + ", resolution 300 x 200 dpi",
                                   "out.png: format PNG" + kOut41 +
                                       ", compression Deflate, 1 page, resolution 150 x 50 dpi, metadata Software"},
                    ResolutionCase{"PngToTiff", "dpi.png", "out.tif",
                                   "dpi.png: format PNG, width 8, height 4, bits per pixel 8, stride 8, maxval 255, "
                                   "compression Deflate, 1 page, resolution 300 x 200 dpi",
                                   "out.tif: format TIFF" + kOut41 +
                                       ", compression LZW, 1 page, resolution 150 x 50 dpi, metadata Software"},
                    ResolutionCase{"Centimetres", "cm.tif", "out.tif",
                                   "cm.tif" + kIn84 + ", resolution 300 x 200 dots per cm",
                                   "out.tif: format TIFF" + kOut41 +
                                       ", compression LZW, 1 page, resolution 150 x 50 dots per cm, metadata Software"},
                    ResolutionCase{"ToPnmDropsIt", "dpi.tif", "out.pgm",
                                   "dpi.tif" + kIn84 + ", resolution 300 x 200 dpi",
                                   "out.pgm: format P5" + kOut41 + ", compression none, 1 page"}),
    [](const auto& p) { return std::string(p.param.name); });

class EmbeddedProfiles : public ToolTest {};

// Tries both inputs with both outputs and compares the profile byte for byte, so a profile that
// was rebuilt or converted on the way would fail even if it described the same colours.
TEST_F(EmbeddedProfiles, ScaleKeepsTheEmbeddedProfile) {
    const std::vector<uint8_t> wide = MakeWideRgbProfile();
    const std::string profile(wide.begin(), wide.end());
    TiffPage page = PageOf(kRgb24);
    page.iccProfile = profile;
    WriteTiffFile(PathOf("in.tif"), {page});
    PngFile png = PngOf(kRgb24);
    png.iccProfile = profile;
    WritePngFile(PathOf("in.png"), png);
    for (const char* in : {"in.tif", "in.png"}) {
        ASSERT_EQ(Run({"scale", in, "out.tif", "--percent", "50"}).status, 0) << in;
        EXPECT_EQ(ReadTiffFacts(PathOf("out.tif")).iccProfile, profile) << in;
        ASSERT_EQ(Run({"scale", in, "out.png", "--percent", "50"}).status, 0) << in;
        EXPECT_EQ(ReadPngFile(PathOf("out.png")).iccProfile, profile) << in;
    }
    // info must name the profile by the description inside it. Only that part of the line is
    // looked for, as the test does not fix the rest.
    const ToolResult info = Run({"info", "in.tif"});
    EXPECT_NE(info.out.find(std::string(", profile '") + kWideRgbProfileDescription + "'"), std::string::npos)
        << info.out;
}

// Layouts the library does not take, and sizes and memory the tool will not hold:
// refused with what the file is, before anything is written.
struct RefusalCase {
    const char* name;
    std::string file; // a name in the working directory, made by MakeFile
    std::vector<std::string> options;
    // What follows "scanfx: ", the file's name and a colon on the standard error output; the test
    // adds these and the line end.
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public ToolTest, public testing::WithParamInterface<RefusalCase> {
  protected:
    /* A 2 x 1 PNG of the given layout. */
    static PngFile Png(int bitDepth, int colourType, std::vector<uint8_t> rows) {
        PngFile png;
        png.width = 2;
        png.height = 1;
        png.bitDepth = bitDepth;
        png.colourType = colourType;
        png.rows = std::move(rows);
        return png;
    }

    // Writes the whole set of files for each case, though a case reads just one. The layouts start
    // from a valid page and change the tags and the size of rows together, so the files are well
    // formed and are refused for what they hold, not for being damaged.
    void MakeFiles() {
        TiffPage alpha = PageOf(kRgb24);
        alpha.samplesPerPixel = 4;
        alpha.extraSample = EXTRASAMPLE_UNASSALPHA;
        // 2 x 2 pixels of 4 one-byte samples: the size must follow samplesPerPixel, or the page
        // would have too few bytes.
        alpha.rows.assign(2 * 2 * 4, 0);
        WriteTiffFile(PathOf("alpha.tif"), {alpha});
        TiffPage palette = PageOf(kGrey8);
        palette.photometric = PHOTOMETRIC_PALETTE;
        palette.bitsPerSample = 16;
        palette.rows.assign(4 * 2 * 2, 0);
        WriteTiffFile(PathOf("palette.tif"), {palette});
        TiffPage floats = PageOf(kGrey8);
        floats.bitsPerSample = 32;
        floats.sampleFormat = SAMPLEFORMAT_IEEEFP;
        // 4 x 2 pixels of 4 bytes each, for one 32-bit number per pixel.
        floats.rows.assign(4 * 2 * 4, 0);
        WriteTiffFile(PathOf("float.tif"), {floats});
        TiffPage cmyk = PageOf(kGrey8);
        cmyk.photometric = PHOTOMETRIC_SEPARATED;
        cmyk.samplesPerPixel = 4;
        cmyk.rows.assign(4 * 2 * 4, 0);
        WriteTiffFile(PathOf("cmyk.tif"), {cmyk});
        WriteTiffFile(PathOf("big.tif"), {PageOf(Picture{64, 64, 8, std::vector<uint32_t>(64 * 64, 0)})});

        WritePngFile(PathOf("rgba.png"), Png(8, PNG_COLOR_TYPE_RGB_ALPHA, std::vector<uint8_t>(8, 0)));
        WritePngFile(PathOf("ga.png"), Png(16, PNG_COLOR_TYPE_GRAY_ALPHA, std::vector<uint8_t>(8, 0)));
        WritePngFile(PathOf("palette.png"), Png(1, PNG_COLOR_TYPE_PALETTE, {0x40}));
        WritePngFile(PathOf("grey4.png"), Png(4, PNG_COLOR_TYPE_GRAY, {0x1F}));
        WritePngFile(PathOf("big.png"), PngOf(Picture{64, 64, 8, std::vector<uint32_t>(64 * 64, 0)}));
        PngFile good = PngOf(kRgb24);
        WritePngFile(PathOf("cut.png"), good);
        const std::string whole = ReadFile("cut.png");
        // The closing IEND chunk of a PNG takes 12 bytes, so cutting 20 also removes the 8 bytes
        // before it and the file ends inside an earlier chunk.
        WriteFile("cut.png", whole.substr(0, whole.size() - 20));

        // Headers of 20000 x 20000 pixels with next to no data after them.
        TIFF* empty = TIFFOpen(PathOf("empty.tif").c_str(), "w");
        TIFFSetField(empty, TIFFTAG_IMAGEWIDTH, 20000);
        TIFFSetField(empty, TIFFTAG_IMAGELENGTH, 20000);
        TIFFSetField(empty, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(empty, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        // One strip holds the whole picture, so the single strip written below is all that the
        // header promises, with 1 byte in place of 400000000.
        TIFFSetField(empty, TIFFTAG_ROWSPERSTRIP, 20000);
        const uint8_t row[1] = {0};
        // The cast is needed because libtiff takes the data through a pointer that is not const.
        TIFFWriteEncodedStrip(empty, 0, const_cast<uint8_t*>(row), 1);
        TIFFClose(empty);
        // 0x4E20 is 20000, for width and height; 8 is the bit depth and the 0 after it means grey.
        // The IDAT chunk has 2 bytes of data, which with its 4-byte checksum are the 6 bytes that
        // the expected message counts as left.
        WriteFile("empty.png", PngChunk("IHDR", Bytes({0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20, 8, 0, 0, 0, 0})) +
                                   PngChunk("IDAT", Bytes({0x78, 0x01})));
        WriteFile("huge.ppm", "P6\n100000 100000\n65535\n");
        WriteFile("big.pgm", "P5\n64 64\n255\n" + std::string(64 * 64, '\0'));
        // The length is given because the text has a zero byte inside, at which a plain string
        // would end. II*\0 is a valid start of a TIFF, so the file is taken for one; the letters
        // after it are then read as the position of the first directory, far past the end.
        WriteFile("fake.tif", std::string("II*\0garbage", 11));
    }
};

TEST_P(Refusals, SayWhatTheFileIsAndWriteNothing) {
    const RefusalCase& c = GetParam();
    MakeFiles();
    std::vector<std::string> args{"scale", c.file, "out.tif"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // A case that brings its own --percent keeps it; the others are halved.
    if (std::find(args.begin(), args.end(), "--percent") == args.end()) args.insert(args.end(), {"--percent", "50"});
    const ToolResult result = Run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "scanfx: " + c.file + ": " + c.message + "\n");
    EXPECT_FALSE(Exists("out.tif"));
    // Besides the output itself, no file whose name starts with a dot may remain, so an abandoned
    // temporary with such a name fails the case too.
    for (const std::string& name : List()) EXPECT_NE(name[0], '.') << name;
}

const std::string kTiffTakes =
    " pixels; scanfx takes bilevel, 8- or 16-bit grey and 8- or 16-bit RGB images without alpha";
const std::string kPngTakes = " pixels; scanfx takes 1-, 8- or 16-bit grey and 8- or 16-bit RGB images without alpha";

// The damaged files must be refused from their headers and length, before memory for the claimed
// size is taken: 100000 * 100000 * 6 bytes is the 60000000000 of the message. The limits show the
// ways to write a size: 4000 bytes is 3.9 KiB, and k, K and KiB all count 1024. In the last case
// the scaled picture alone has 256 * 256 = 65536 bytes, the entire 64 KiB, so the need must
// include more than the input.
INSTANTIATE_TEST_SUITE_P(
    Files, Refusals,
    testing::Values(
        RefusalCase{"TiffAlpha", "alpha.tif", {}, "holds 8-bit RGB with alpha" + kTiffTakes},
        RefusalCase{"TiffPalette", "palette.tif", {}, "holds 16-bit palette" + kTiffTakes},
        RefusalCase{"TiffFloat", "float.tif", {}, "holds 32-bit floating-point min-is-black grey" + kTiffTakes},
        RefusalCase{"TiffCmyk", "cmyk.tif", {}, "holds 8-bit CMYK" + kTiffTakes},
        RefusalCase{"PngAlpha", "rgba.png", {}, "holds 8-bit RGB with alpha" + kPngTakes},
        RefusalCase{"PngGreyAlpha", "ga.png", {}, "holds 16-bit grey with alpha" + kPngTakes},
        RefusalCase{"PngPalette", "palette.png", {}, "holds 1-bit palette" + kPngTakes},
        RefusalCase{"Png4BitGrey", "grey4.png", {}, "holds 4-bit grey" + kPngTakes},
        RefusalCase{"PngTruncated", "cut.png", {}, "damaged PNG (truncated file)"},
        RefusalCase{
            "TiffDamaged", "fake.tif", {}, "cannot read TIFF (TIFFFetchDirectory: Can not read TIFF directory count)"},
        RefusalCase{"TiffHeaderPastItsData",
                    "empty.tif",
                    {},
                    "truncated data (the file has 112 bytes, its pixels need 400000000)"},
        RefusalCase{"PngHeaderPastItsData",
                    "empty.png",
                    {},
                    "damaged PNG (20000 x 20000 pixels cannot come from the 6 bytes left in the file)"},
        RefusalCase{
            "PnmHeaderPast4GiB",
            "huge.ppm",
            {},
            "size 100000 x 100000 at 48 bits per pixel is too large to hold (60000000000 bytes, more than 4 GiB)"},
        RefusalCase{"PnmOverMaxMemory",
                    "big.pgm",
                    {"--max-memory", "4000"},
                    "scaling 64 x 64 to 32 x 32 needs 11 KiB of memory, more than the limit of 3.9 KiB (--max-memory)"},
        RefusalCase{"PngOverMaxMemory",
                    "big.png",
                    {"--max-memory", "1k"},
                    "scaling 64 x 64 to 32 x 32 needs 11 KiB of memory, more than the limit of 1.0 KiB (--max-memory)"},
        RefusalCase{"TiffOverMaxMemory",
                    "big.tif",
                    {"--max-memory", "8K"},
                    "scaling 64 x 64 to 32 x 32 needs 11 KiB of memory, more than the limit of 8.0 KiB (--max-memory)"},
        RefusalCase{"ScaledOverMaxMemory",
                    "big.pgm",
                    {"--max-memory", "64KiB", "--percent", "400"},
                    "scaling 64 x 64 to 256 x 256 needs 223 KiB of memory, more than the limit of 64 KiB "
                    "(--max-memory)"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
