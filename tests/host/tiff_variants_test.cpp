// SPDX-License-Identifier: MIT
// The TIFF layouts scanners write, read as ImageMagick reads them: palette images,
// grey of 2 and 4 bits, RGB in separate planes, JPEG-compressed grey, RGB and YCbCr;
// the compressions written (CCITT G3 and G4 for bilevel pages, JPEG for 8-bit grey and
// 24-bit RGB) and those refused; documents of several pages; the text fields, the
// orientation and the XMP packet carried through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "colour_files.h"
#include "host/core/memory_budget.h"
#include "host/core/problem.h"
#include "host/formats/image_file.h"
#include "host/formats/output_file.h"
#include "image_files.h"
#include "tool_runner.h"

namespace {

// Checks TIFF reading and writing by setting the host code against outside witnesses. For reading,
// pages are laid out through libtiff from computed samples, read with ReadImageFile and compared
// with what ImageMagick makes of the same file, or with values worked out by hand. For writing,
// computed images go through an OutputFile and either WriteImageFile or a PageWriter, are
// committed, and are then inspected by libtiff's tags and read back. Output to a file and output
// to a named pipe are also compared with each other. Tests that need an outside command look for
// it first and skip when it is absent.
bool HasCommand(const char* command) {
    return system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0;
}

/* What ImageMagick reads from the first page of path: the samples of its pixels as
   grey ("gray") or RGB ("rgb"), of 8 or 16 bits. Empty when convert fails. */
std::vector<uint32_t> ImageMagickSamples(const std::string& path, const char* kind, int depth) {
    // The [0] picks the first page, and -endian MSB makes 16-bit samples come high byte first,
    // which the loop below counts on. The single quotes keep the path one word for the shell, so
    // the path must hold no single quote itself.
    const std::string command =
        "convert '" + path + "[0]' -depth " + std::to_string(depth) + " -endian MSB " + kind + ":- 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string bytes;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) bytes.append(chunk, got);
    // The exit status is known only once the pipe is closed, after all output has been read. A
    // failed convert may have written part of its samples, so these are dropped and the caller
    // sees a size that does not match.
    if (pclose(pipe) != 0) return {};
    std::vector<uint32_t> samples;
    // At 16 bits the bound is i + 1 < size, so an odd byte at the end is left out rather than read
    // past. The bytes 0x12 0x34 give one sample, 0x1234 = 4660, at 16 bits and two samples, 18 and
    // 52, at 8.
    for (size_t i = 0; i + (depth == 16 ? 1 : 0) < bytes.size(); i += depth == 16 ? 2 : 1) {
        const uint32_t high = static_cast<uint8_t>(bytes[i]);
        samples.push_back(depth == 16 ? high << 8 | static_cast<uint8_t>(bytes[i + 1]) : high);
    }
    return samples;
}

/* A page written through libtiff directly, sample by sample from Value. */
struct Variant {
    // The odd sizes exercise the padding. A row of 37 pixels of 2 bits is 74 bits and ends inside
    // its tenth byte; 23 rows in strips of 8 leave a last strip of 7; tiles of 16 make 3 across
    // and 2 down, with the right and bottom ones partly filled.
    uint32_t width = 37;
    uint32_t height = 23;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    // Counts only when tileSize is 0. JPEG needs a multiple of its block height here, which is why
    // Jpeg() sets 16.
    uint32_t rowsPerStrip = 8;
    uint32_t tileSize = 0;    /* not 0: square tiles instead of strips */
    uint16_t subsampling = 1; /* YCbCr: on both axes */
    bool greyMap = false;     /* a palette of grey colours only */
    bool smooth = false;      /* samples that change slowly, for JPEG */
};

/* Sample s of pixel (x, y): every value of the depth turns up, or a slow ramp. */
uint32_t Value(const Variant& v, uint32_t x, uint32_t y, uint32_t s) {
    // The modulus keeps smooth samples between 20 and 219. Sample 1 of pixel (10, 4) is (50 + 12 +
    // 40) % 200 + 20 = 122.
    if (v.smooth) return (x * 5 + y * 3 + s * 40) % 200 + 20;
    // For the default 37 x 23 page with three samples this reaches 3638 at most, well short of 16
    // bits.
    const uint32_t mixed = x * 37 + y * 91 + s * 53 + ((x * y) >> 2);
    // At 16 bits the product wraps modulo 2^32 and its upper half is kept, so that both bytes of
    // the sample vary. Smaller depths keep the low bits: pixel (3, 1) of a 2-bit page has mixed =
    // 111 + 91 = 202, and 202 % 4 = 2.
    return v.bitsPerSample == 16 ? (mixed * 2654435761u) >> 16 : mixed % (1u << v.bitsPerSample);
}

/* The stored row y of plane (all samples when contiguous), packed as TIFF packs it. */
std::vector<uint8_t> StoredRow(const Variant& v, uint32_t y, uint16_t plane) {
    const bool separate = v.planar == PLANARCONFIG_SEPARATE;
    const uint32_t samples = separate ? 1 : v.samplesPerPixel;
    // Each row is rounded up to whole bytes: 37 pixels of 4 bits are 148 bits, so 19 bytes. It
    // starts as zeros because depths below 8 are ORed in, and the padding bits at the end then
    // stay 0.
    std::vector<uint8_t> row((static_cast<size_t>(v.width) * samples * v.bitsPerSample + 7) / 8, 0);
    for (uint32_t x = 0; x < v.width; ++x) {
        for (uint32_t s = 0; s < samples; ++s) {
            // With separate planes s stays 0, so the plane number stands in for the sample. With
            // contiguous samples the plane is ignored.
            const uint32_t value = Value(v, x, y, separate ? plane : s);
            const size_t i = static_cast<size_t>(x) * samples + s;
            if (v.bitsPerSample == 16) {
                const uint16_t sample = static_cast<uint16_t>(value);
                // libtiff takes 16-bit samples in the byte order of the host, so the value is
                // copied as it lies in memory. memcpy also spares a cast of the byte buffer to a
                // wider type.
                memcpy(row.data() + 2 * i, &sample, 2);
            } else if (v.bitsPerSample == 8) {
                row[i] = static_cast<uint8_t>(value);
            } else {
                const size_t bit = i * v.bitsPerSample;
                // The first sample goes into the highest bits of a byte. For 2 bits and i = 5, bit
                // is 10, so the value is shifted left by 8 - 2 - 2 = 4 into bits 5 and 4 of byte
                // 1.
                row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | value << (8 - v.bitsPerSample - bit % 8));
            }
        }
    }
    return row;
}

// Returns void because the ASSERT macros leave a function with a plain return. The tags that shape
// the data come first: libtiff works out strip and tile sizes from them and does not let them
// change once pixels are being written.
void WriteVariant(const std::string& path, const Variant& v) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, v.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, v.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, v.bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, v.samplesPerPixel);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, v.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, v.planar);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, v.compression);
    if (v.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, v.subsampling, v.subsampling);
        // Lets libtiff take plain RGB rows and do the conversion to YCbCr and the subsampling
        // itself. Without it the strips would have to be handed over already subsampled, which
        // StoredRow does not do. This tag belongs to the JPEG codec, so the compression must be
        // set before it.
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // Known to libtiff only after the JPEG codec has been chosen above. It steers the encoder and
    // is not stored in the file.
    if (v.compression == COMPRESSION_JPEG) TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
    if (v.photometric == PHOTOMETRIC_PALETTE) {
        // Colours of every 16-bit value, not only multiples of 257, so that their
        // rounding to 8 bits counts.
        const size_t entries = size_t{1} << v.bitsPerSample;
        // libtiff reads 2^bitsPerSample entries from each of the three arrays, so they must be
        // exactly that long or longer.
        std::vector<uint16_t> red(entries), green(entries), blue(entries);
        for (size_t i = 0; i < entries; ++i) {
            // The casts keep the low 16 bits, so the colours jump about instead of rising evenly:
            // red is 1000 for entry 0, 41503 for entry 1 and 82006 - 65536 = 16470 for entry 2.
            // With greyMap the three channels are equal, and the reader is expected to give 8-bit
            // grey.
            red[i] = static_cast<uint16_t>(i * 40503 + 1000);
            green[i] = v.greyMap ? red[i] : static_cast<uint16_t>(65535 - i * 3001);
            blue[i] = v.greyMap ? red[i] : static_cast<uint16_t>(i * i * 131 + 128);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    // Contiguous pages go through the plane loops once, with all samples of a pixel together;
    // separate ones once per sample.
    const uint16_t planes = v.planar == PLANARCONFIG_SEPARATE ? v.samplesPerPixel : 1;
    if (v.tileSize != 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, v.tileSize);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, v.tileSize);
        const size_t rowBytes = StoredRow(v, 0, 0).size();
        const size_t tileRowBytes = static_cast<size_t>(TIFFTileRowSize(tiff));
        // Bits that one pixel takes within a single plane, used to turn a tile's left edge into a
        // byte offset in the stored row.
        const uint32_t pixelBits = v.bitsPerSample * (planes == 1 ? v.samplesPerPixel : 1);
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tiff)));
        for (uint16_t plane = 0; plane < planes; ++plane) {
            for (uint32_t y = 0; y < v.height; y += v.tileSize) {
                for (uint32_t x = 0; x < v.width; x += v.tileSize) {
                    // Tiles are stored whole even where they hang over the page. Clearing the
                    // buffer keeps pixels of the tile before from turning up in that overhang.
                    std::fill(tile.begin(), tile.end(), 0);
                    // Comes out as a whole byte because tile edges lie at multiples of the tile
                    // size: at 4 bits, x = 32 is byte 16.
                    const size_t offset = static_cast<size_t>(x) * pixelBits / 8;
                    // The rightmost tile gets what is left of the row. For 37 pixels of 4 bits in
                    // tiles of 16, a tile row is 8 bytes and the page row 19, so the tile at x =
                    // 32 copies min(8, 19 - 16) = 3 bytes.
                    const size_t bytes = std::min(tileRowBytes, rowBytes - offset);
                    // Stops at the bottom of the page: the tile at y = 16 of 23 rows gets 7 rows
                    // and leaves 9 as zeros.
                    for (uint32_t r = 0; r < v.tileSize && y + r < v.height; ++r) {
                        memcpy(tile.data() + tileRowBytes * r, StoredRow(v, y + r, plane).data() + offset, bytes);
                    }
                    ASSERT_GE(TIFFWriteTile(tiff, tile.data(), x, y, 0, plane), 0);
                }
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, v.rowsPerStrip);
        // Rounded up, so that a short last strip counts: (23 + 8 - 1) / 8 = 3.
        const uint32_t perPlane = (v.height + v.rowsPerStrip - 1) / v.rowsPerStrip;
        for (uint16_t plane = 0; plane < planes; ++plane) {
            for (uint32_t strip = 0; strip < perPlane; ++strip) {
                std::vector<uint8_t> data;
                // Gathers the rows of one strip, fewer in the last: strip 2 of 23 rows by 8 holds
                // rows 16 to 22. The data given to libtiff is exactly as long as those rows.
                for (uint32_t y = strip * v.rowsPerStrip; y < v.height && y < (strip + 1) * v.rowsPerStrip; ++y) {
                    const std::vector<uint8_t> row = StoredRow(v, y, plane);
                    data.insert(data.end(), row.begin(), row.end());
                }
                // Strips are numbered through the whole of one plane before the next begins. With
                // 3 strips to a plane, strip 1 of plane 2 is number 2 * 3 + 1 = 7.
                ASSERT_GE(TIFFWriteEncodedStrip(tiff, plane * perPlane + strip, data.data(),
                                                static_cast<tmsize_t>(data.size())),
                          0);
            }
        }
    }
    // The directory records where the strips or tiles ended up, so it follows the data. It is
    // written and checked here because TIFFClose returns nothing to check.
    ASSERT_TRUE(TIFFWriteDirectory(tiff));
    TIFFClose(tiff);
}

// One row of the table below, filled by position, so a new field belongs at the end or every row
// must change. The name becomes part of the test's name and must be unique and made of letters,
// digits and underscores.
struct VariantCase {
    const char* name;
    Variant variant;
    uint32_t bitsPerPixel; /* as scanfx reads it */
    /* The most a sample may differ from ImageMagick's: 1 for palettes, whose 16-bit
       colours ImageMagick truncates to 8 bits where scanfx rounds them. */
    int tolerance;
    /* ImageMagick 6 takes grey of 2 and 4 bits min-is-white as min-is-black: for
       those, it reads what libtiff's own RGBA reading (tiff2rgba) makes of the file. */
    bool throughRgba = false;
};

// googletest finds this by its name and argument type. Without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

Variant Grey(uint16_t bits, uint16_t photometric) {
    Variant v;
    v.bitsPerSample = bits;
    v.photometric = photometric;
    return v;
}

// A tileSize of 0 leaves the page in strips. greyMap makes every entry's red, green and blue
// equal, which changes the depth the reader should give from 24 to 8 bits.
Variant Palette(uint16_t bits, bool greyMap, uint32_t tileSize = 0) {
    Variant v;
    v.bitsPerSample = bits;
    v.photometric = PHOTOMETRIC_PALETTE;
    v.greyMap = greyMap;
    v.tileSize = tileSize;
    return v;
}

// Always three samples, each stored as a plane of its own, so WriteVariant goes through its strips
// or tiles three times.
Variant Planes(uint16_t bits, uint16_t compression, uint32_t tileSize = 0) {
    Variant v;
    v.bitsPerSample = bits;
    v.samplesPerPixel = 3;
    v.photometric = PHOTOMETRIC_RGB;
    v.planar = PLANARCONFIG_SEPARATE;
    v.compression = compression;
    v.tileSize = tileSize;
    return v;
}

// Smooth samples keep the JPEG loss low, and both readers decode the same stored data in any case.
// Strips of 16 rows fit the 16-row units that 2 x 2 subsampling needs; the subsampling has an
// effect only for YCbCr.
Variant Jpeg(uint16_t photometric, uint16_t subsampling, uint32_t tileSize = 0) {
    Variant v;
    v.samplesPerPixel = photometric == PHOTOMETRIC_MINISBLACK ? 1 : 3;
    v.photometric = photometric;
    v.compression = COMPRESSION_JPEG;
    v.subsampling = subsampling;
    v.rowsPerStrip = 16;
    v.tileSize = tileSize;
    v.smooth = true;
    return v;
}

class TiffVariants : public ToolTest, public testing::WithParamInterface<VariantCase> {};

// Runs once per row of the table below. The page is written through libtiff, read by ReadImageFile
// and by convert, and the two lists of samples are compared one by one.
TEST_P(TiffVariants, AreReadAsImageMagickReadsThem) {
    const VariantCase& c = GetParam();
    if (!HasCommand("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
    if (c.throughRgba && !HasCommand("tiff2rgba")) GTEST_SKIP() << "libtiff's tiff2rgba is not installed";
    WriteVariant(PathOf("in.tif"), c.variant);
    std::string reference = PathOf("in.tif");
    if (c.throughRgba) {
        // convert is then given the RGBA copy, while scanfx still reads in.tif, so the file under
        // test stays the one WriteVariant made.
        reference = PathOf("rgba.tif");
        ASSERT_EQ(system(("tiff2rgba '" + PathOf("in.tif") + "' '" + reference + "'").c_str()), 0);
    }
    const LoadedImage loaded = ReadImageFile(PathOf("in.tif"));
    // Stops the test on a wrong depth, since the kind and depth asked of convert below follow from
    // the expected one and the samples would not line up.
    ASSERT_EQ(loaded.image.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(loaded.image.width, c.variant.width);
    EXPECT_EQ(loaded.image.height, c.variant.height);
    const Picture ours = PictureOf(loaded.image);
    // The four depths map to gray at 8 bits, gray at 16, rgb at 8 (for 24) and rgb at 16 (for 48).
    const std::vector<uint32_t> theirs = ImageMagickSamples(reference, c.bitsPerPixel >= 24 ? "rgb" : "gray",
                                                            c.bitsPerPixel == 48 || c.bitsPerPixel == 16 ? 16 : 8);
    // Must hold before the loop, which indexes both lists by the length of one. A failed convert
    // gives an empty list and stops here too.
    ASSERT_EQ(ours.samples.size(), theirs.size());
    int most = 0;
    for (size_t i = 0; i < theirs.size(); ++i) {
        // Both samples are made signed first: as unsigned values 3 - 4 would wrap to a huge number
        // instead of giving 1.
        const int difference = std::abs(static_cast<int>(ours.samples[i]) - static_cast<int>(theirs[i]));
        // Keeping the largest difference gives one failure with a telling figure, not one per
        // sample.
        most = std::max(most, difference);
    }
    EXPECT_LE(most, c.tolerance);
}

// After the name and the layout come the expected bits per pixel, the tolerance and, for the two
// min-is-white greys, throughRgba. The last argument names each test after its case instead of a
// running number.
INSTANTIATE_TEST_SUITE_P(Layouts, TiffVariants,
                         testing::Values(VariantCase{"Palette1", Palette(1, false), 24, 1},
                                         VariantCase{"Palette2", Palette(2, false), 24, 1},
                                         VariantCase{"Palette4", Palette(4, false), 24, 1},
                                         VariantCase{"Palette8", Palette(8, false), 24, 1},
                                         VariantCase{"Palette4Tiled", Palette(4, false, 16), 24, 1},
                                         VariantCase{"GreyPalette8", Palette(8, true), 8, 1},
                                         VariantCase{"Grey2MinIsBlack", Grey(2, PHOTOMETRIC_MINISBLACK), 8, 0},
                                         VariantCase{"Grey2MinIsWhite", Grey(2, PHOTOMETRIC_MINISWHITE), 8, 0, true},
                                         VariantCase{"Grey4MinIsBlack", Grey(4, PHOTOMETRIC_MINISBLACK), 8, 0},
                                         VariantCase{"Grey4MinIsWhite", Grey(4, PHOTOMETRIC_MINISWHITE), 8, 0, true},
                                         VariantCase{"Planes8", Planes(8, COMPRESSION_NONE), 24, 0},
                                         VariantCase{"Planes8Lzw", Planes(8, COMPRESSION_LZW), 24, 0},
                                         VariantCase{"Planes16", Planes(16, COMPRESSION_ADOBE_DEFLATE), 48, 0},
                                         VariantCase{"Planes16Tiled", Planes(16, COMPRESSION_NONE, 16), 48, 0},
                                         VariantCase{"JpegYcbcr444", Jpeg(PHOTOMETRIC_YCBCR, 1), 24, 0},
                                         VariantCase{"JpegYcbcr420", Jpeg(PHOTOMETRIC_YCBCR, 2), 24, 0},
                                         VariantCase{"JpegYcbcr420Tiled", Jpeg(PHOTOMETRIC_YCBCR, 2, 16), 24, 0},
                                         VariantCase{"JpegRgb", Jpeg(PHOTOMETRIC_RGB, 1), 24, 0},
                                         VariantCase{"JpegGrey", Jpeg(PHOTOMETRIC_MINISBLACK, 1), 8, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

class TiffReading : public ToolTest {};

TEST_F(TiffReading, WhatTiffcpMakesWithJpegIsReadAsImageMagickReadsIt) {
    if (!HasCommand("convert") || !HasCommand("tiffcp")) GTEST_SKIP() << "convert or tiffcp is not installed";
    Variant v;
    v.samplesPerPixel = 3;
    v.photometric = PHOTOMETRIC_RGB;
    v.smooth = true;
    // tiffcp is given strips of a height that JPEG blocks divide evenly.
    v.rowsPerStrip = 16;
    WriteVariant(PathOf("rgb.tif"), v);
    ASSERT_EQ(system(("tiffcp -c jpeg '" + PathOf("rgb.tif") + "' '" + PathOf("jpeg.tif") + "'").c_str()), 0);
    const LoadedImage loaded = ReadImageFile(PathOf("jpeg.tif"));
    EXPECT_EQ(loaded.compression, "JPEG");
    // Compared without a tolerance: both sides decode the same JPEG data, so its loss against
    // rgb.tif does not matter here.
    EXPECT_EQ(PictureOf(loaded.image).samples, ImageMagickSamples(PathOf("jpeg.tif"), "rgb", 8));
}

TEST_F(TiffReading, PaletteColoursAreTheirSixteenBitsRoundedToEight) {
    // One pixel per colour of a 2-bit palette.
    TIFF* tiff = TIFFOpen(PathOf("palette.tif").c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 2);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    // Many entries sit next to a rounding edge, a step being 257 wide. 128 / 257 = 0.498 gives 0
    // and 129 / 257 = 0.502 gives 1; 385 gives 1 and 386 gives 2; 65406 gives 254 and 65407 gives
    // 255. Taking the high byte instead would turn 129 into 0.
    uint16_t red[4] = {128, 129, 1000, 65535};
    uint16_t green[4] = {56973, 385, 386, 0};
    uint16_t blue[4] = {257, 0, 65406, 65407};
    TIFFSetField(tiff, TIFFTAG_COLORMAP, red, green, blue);
    // 0x1B is 00 01 10 11 in binary: the four pixels use entries 0, 1, 2 and 3, the first in the
    // highest bits.
    uint8_t indices[1] = {0x1B};
    ASSERT_EQ(TIFFWriteEncodedStrip(tiff, 0, indices, 1), 1);
    TIFFClose(tiff);
    // The samples run pixel by pixel, so entry 0 gives 128, 56973 and 257 as 0, 222 and 1: 56973 /
    // 257 = 221.7 rounds up, and 257 is exactly 1.
    EXPECT_EQ(PictureInFile(PathOf("palette.tif")), (Picture{4, 1, 24, {0, 222, 1, 1, 1, 0, 4, 2, 254, 255, 0, 255}}));
}

TEST_F(TiffReading, JpegStripsTooShortForTheirRowsAreRefused) {
    // A strip of 100 bytes cannot hold the 8 x 8 blocks of 4000 x 4000 RGB pixels.
    TIFF* tiff = TIFFOpen(PathOf("short.tif").c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4000);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 4000);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    // Puts the whole page into strip 0, which therefore declares 4000 * 4000 * 3 = 48000000 bytes.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4000);
    std::vector<uint8_t> junk(100, 0);
    // A raw write stores the bytes as they are, past the JPEG encoder. That is how the tags and
    // the stored data can be made to disagree.
    ASSERT_EQ(TIFFWriteRawStrip(tiff, 0, junk.data(), 100), 100);
    TIFFClose(tiff);
    try {
        ReadImageFile(PathOf("short.tif"));
        FAIL() << "read";
    } catch (const ToolError& error) {
        // Looks for the part of the message that carries the strip number and both sizes, whatever
        // comes before or after it.
        EXPECT_NE(std::string(error.what())
                      .find("strip 0 stores 100 bytes, which JPEG data cannot expand to the "
                            "48000000 bytes it declares"),
                  std::string::npos)
            << error.what();
    }
}

TEST_F(TiffReading, TextInLatin1IsReadAsUtf8) {
    Variant v;
    WriteVariant(PathOf("in.tif"), v);
    // Opened for update, so that the text tags join the directory WriteVariant has already
    // written.
    TIFF* tiff = TIFFOpen(PathOf("in.tif").c_str(), "r+");
    ASSERT_NE(tiff, nullptr);
    // A lone 0xE9 at the end of a string is not valid UTF-8, so the reader is expected to take it
    // as Latin-1 and give C3 A9. The next tag is valid UTF-8 already and must come back unchanged,
    // not encoded a second time.
    TIFFSetField(tiff, TIFFTAG_ARTIST, "Jos\xE9");
    TIFFSetField(tiff, TIFFTAG_MAKE, "Caf\xC3\xA9");
    // Writes the changed directory anew; the pixel data stays where it is.
    TIFFRewriteDirectory(tiff);
    TIFFClose(tiff);
    const LoadedImage loaded = ReadImageFile(PathOf("in.tif"));
    // Find gives a null pointer for a field that is absent, so this is an ASSERT before the value
    // is dereferenced.
    ASSERT_NE(loaded.details.metadata.Find("Artist"), nullptr);
    EXPECT_EQ(*loaded.details.metadata.Find("Artist"), "Jos\xC3\xA9");
    ASSERT_NE(loaded.details.metadata.Find("Make"), nullptr);
    EXPECT_EQ(*loaded.details.metadata.Find("Make"), "Caf\xC3\xA9");
}

/* An image of a depth with every pixel from value(x, y, sample). */
Image MakeFilled(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                 const std::function<uint32_t(uint32_t, uint32_t, uint32_t)>& value) {
    // The bilevel branch below sets bits and does not clear any, so it counts on the rows starting
    // as zeros.
    Image image = MakeImage(width, height, bitsPerPixel, DefaultMaxval(bitsPerPixel));
    const uint32_t samples = bitsPerPixel >= 24 ? 3 : 1;
    const bool twoBytes = bitsPerPixel == 16 || bitsPerPixel == 48;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = image.Row(y);
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t s = 0; s < samples; ++s) {
                const uint32_t v = value(x, y, s);
                const size_t i = static_cast<size_t>(x) * samples + s;
                if (bitsPerPixel == 1) {
                    // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte
                    // 1. Any value other than 0 marks the pixel.
                    if (v != 0) row[x / 8] = static_cast<uint8_t>(row[x / 8] | 0x80u >> (x % 8));
                } else if (twoBytes) {
                    // Two-byte samples are laid down low byte first whatever the host: 0x1234
                    // becomes 0x34 0x12. Bits above the sample's depth are dropped by the casts,
                    // here and in the one-byte branch.
                    row[2 * i] = static_cast<uint8_t>(v);
                    row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
                } else {
                    row[i] = static_cast<uint8_t>(v);
                }
            }
        }
    }
    return image;
}

/* A bilevel page of text-like marks: lines of words of letters 18 pixels tall and 6
   to 12 wide, each made of some of six strokes 2 pixels thick (two stems, three
   bars, a diagonal), inside a margin. */
Image TextPage() {
    Image page = MakeImage(400, 300, 1, 1);
    auto mark = [&](uint32_t x, uint32_t y) {
        page.Row(y)[x / 8] = static_cast<uint8_t>(page.Row(y)[x / 8] | 0x80u >> (x % 8));
    };
    // A fixed start gives the same page on each run, so the size comparison between G4 and LZW
    // cannot change from one run to the next.
    uint32_t seed = 12345;
    // The state wraps modulo 2^32 and the upper 16 bits are handed out. The order of the calls
    // decides the page, so another call put in between would change every letter after it.
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    // Nine lines, at rows 20, 50 and so on to 260; the last ends above row 278, inside the
    // 20-pixel margin.
    for (uint32_t top = 20; top + 18 < 280; top += 30) {
        // Goes on while the widest letter, 12 pixels, still fits before column 380. The step is
        // taken at the end of the body, as it depends on the width drawn.
        for (uint32_t left = 20; left + 12 < 380;) {
            const uint32_t width = 6 + next() % 7;
            // From 1 to 63, one bit for each of the six strokes. It is not 0, so no letter comes
            // out blank.
            const uint32_t strokes = next() % 63 + 1;
            for (uint32_t r = 0; r < 18; ++r) {
                for (uint32_t c = 0; c < width; ++c) {
                    // Bits 1 and 2 are the left and right stems, 4, 8 and 16 the top, middle and
                    // bottom bars, 32 the diagonal. The diagonal scales the column to the 18 rows:
                    // with width 9, column 4 gives 8 and marks rows 6 to 8.
                    const bool marked = ((strokes & 1) && c < 2) || ((strokes & 2) && c + 2 >= width) ||
                                        ((strokes & 4) && r < 2) || ((strokes & 8) && r >= 8 && r < 10) ||
                                        ((strokes & 16) && r >= 16) ||
                                        ((strokes & 32) && c * 18 / width >= r && c * 18 / width < r + 3);
                    if (marked) mark(left + c, top + r);
                }
            }
            // A gap of 3 pixels parts letters, and 11 pixels when the draw divides by 5, which
            // makes the words. After a letter 8 wide, left moves by 11 or by 19.
            left += width + 3 + (next() % 5 == 0 ? 8 : 0);
        }
    }
    return page;
}

/* A smooth picture of a depth, with a pattern of dots for bilevel. */
Image Gradient(uint32_t bitsPerPixel, uint32_t width = 45, uint32_t height = 33) {
    // At the default 45 x 33 the largest value is 20 + 88 + 64 + 40 = 212, so 8 bits hold the
    // ramp. On larger pages it passes 255 and MakeFilled keeps the low bits, so the ramp starts
    // over.
    return MakeFilled(width, height, bitsPerPixel, [bitsPerPixel](uint32_t x, uint32_t y, uint32_t s) {
        const uint32_t v = 20 + x * 2 + y * 2 + s * 20;
        // Multiplying by 257 puts the same value into both bytes of a 16-bit sample: 20 becomes
        // 5140, or 0x1414. Bilevel images are a checkerboard.
        return bitsPerPixel == 1 ? (x + y) % 2 : bitsPerPixel == 16 || bitsPerPixel == 48 ? v * 257 : v;
    });
}

class TiffWritingVariants : public ToolTest {
  protected:
    /* Writes image to name with compression; the notes the writer gives. */
    std::vector<std::string> Write(const std::string& name, const Image& image, Compression compression,
                                   const ImageDetails& details = ImageDetails(), JpegSettings jpeg = JpegSettings()) {
        OutputFile out(PathOf(name));
        WriteOptions options;
        options.compression = compression;
        options.jpeg = jpeg;
        const std::vector<std::string> notes = WriteImageFile(image, details, out, options);
        // Not reached when WriteImageFile throws. The refusal test relies on this when it expects
        // no file to be there.
        out.Commit();
        return notes;
    }
    /* What write puts into a direct output, a named pipe read to its end meanwhile:
       the TIFF built in memory, where a file's is written straight into its
       temporary. */
    std::string WrittenIntoAPipe(const std::function<void(OutputFile&)>& write) {
        const std::string fifo = PathOf("pipe.tif");
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::string bytes;
        // The reader has to run in a thread of its own and start before the output is opened,
        // since opening one end of a named pipe normally waits for the other. bytes belongs to
        // this thread until it is joined.
        std::thread reader([&fifo, &bytes] {
            const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
            char chunk[65536];
            // read gives 0 once the last writer has closed the pipe, which ends the loop. A failed
            // open skips the loop and leaves bytes empty.
            for (ssize_t got; fd >= 0 && (got = read(fd, chunk, sizeof(chunk))) > 0;) bytes.append(chunk, got);
            if (fd >= 0) close(fd);
        });
        {
            // The inner block ends the life of out before the join below, so that nothing here
            // still holds the writing end while the reader waits for the end of the data.
            OutputFile out(fifo);
            try {
                write(out);
            } catch (...) {
                // A std::thread destroyed while still joinable ends the whole program, so the
                // thread is joined before the exception goes on to the test.
                reader.join();
                remove(fifo.c_str());
                throw;
            }
        }
        reader.join();
        remove(fifo.c_str());
        return bytes;
    }
    // A file that is not there counts as 0 bytes.
    uint64_t SizeOf(const std::string& name) {
        struct stat status;
        return stat(PathOf(name).c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
    }
};

TEST_F(TiffWritingVariants, BilevelPagesAreG4ByDefaultSmallerThanLzwAndReadBackTheSame) {
    const Image page = TextPage();
    // No compression is named here, so the G4 found below is the writer's own choice for a bilevel
    // page.
    Write("g4.tif", page, Compression::kDefault);
    Write("lzw.tif", page, Compression::kLzw);
    EXPECT_EQ(ReadTiffFacts(PathOf("g4.tif")).compression, COMPRESSION_CCITTFAX4);
    EXPECT_LT(SizeOf("g4.tif"), SizeOf("lzw.tif"));
    const LoadedImage loaded = ReadImageFile(PathOf("g4.tif"));
    EXPECT_EQ(loaded.compression, "CCITT G4");
    EXPECT_EQ(PictureOf(loaded.image), PictureOf(page));
}

TEST_F(TiffWritingVariants, G3IsOneDimensionalWithAlignedEolsAndReadsBackTheSame) {
    const Image page = TextPage();
    for (const BilevelStorage storage : {BilevelStorage::kMinIsWhite, BilevelStorage::kMinIsBlack}) {
        ImageDetails details;
        details.bilevel = storage;
        Write("g3.tif", page, Compression::kG3, details);
        TIFF* tiff = TIFFOpen(PathOf("g3.tif").c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        // Starting from 0 means that a tag missing from the file fails the comparison below
        // instead of passing on leftover memory.
        uint16_t compression = 0;
        uint32_t options = 0;
        uint16_t photometric = 0;
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tiff, TIFFTAG_GROUP3OPTIONS, &options);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFClose(tiff);
        EXPECT_EQ(compression, COMPRESSION_CCITTFAX3);
        // The options are a set of bits. Fill bits alone means that the two-dimensional bit is
        // clear, and that zeros are put in before each end-of-line code so that it ends on a byte
        // boundary.
        EXPECT_EQ(options, static_cast<uint32_t>(GROUP3OPT_FILLBITS));
        EXPECT_EQ(photometric,
                  storage == BilevelStorage::kMinIsBlack ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
        const LoadedImage loaded = ReadImageFile(PathOf("g3.tif"));
        EXPECT_EQ(loaded.compression, "CCITT G3");
        // The pixels must be the same for both storages: which colour is stored as 0 is a matter
        // of the file, and is carried apart from the picture in details.bilevel.
        EXPECT_EQ(PictureOf(loaded.image), PictureOf(page));
        EXPECT_EQ(loaded.details.bilevel, storage);
    }
}

TEST_F(TiffWritingVariants, JpegKeepsThePicturesWithinItsErrorAtTheQualityAndSubsamplingAsked) {
    // across and down are the factors expected in the subsampling tag. They are 0 for grey, where
    // the tag is not checked.
    struct {
        uint32_t bitsPerPixel;
        ChromaSubsampling subsampling;
        uint16_t across;
        uint16_t down;
    } cases[] = {{8, ChromaSubsampling::k444, 0, 0},
                 {24, ChromaSubsampling::k444, 1, 1},
                 {24, ChromaSubsampling::k422, 2, 1},
                 {24, ChromaSubsampling::k420, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitsPerPixel) + " bits, subsampling " + std::to_string(c.across));
        const Image image = Gradient(c.bitsPerPixel);
        Write("high.tif", image, Compression::kJpeg, ImageDetails(), JpegSettings{95, c.subsampling});
        Write("low.tif", image, Compression::kJpeg, ImageDetails(), JpegSettings{20, c.subsampling});
        // The same picture at quality 95 and at 20 shows that the setting reaches the encoder.
        EXPECT_LT(SizeOf("low.tif"), SizeOf("high.tif"));
        TIFF* tiff = TIFFOpen(PathOf("high.tif").c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        uint16_t photometric = 0;
        uint16_t across = 0;
        uint16_t down = 0;
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        const bool subsampled = TIFFGetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, &across, &down) != 0;
        TIFFClose(tiff);
        // Colour is expected as YCbCr even at 4:4:4, where no chroma is dropped, and grey as a
        // single min-is-black channel.
        EXPECT_EQ(photometric, c.bitsPerPixel == 24 ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK);
        if (c.bitsPerPixel == 24) {
            ASSERT_TRUE(subsampled);
            EXPECT_EQ(across, c.across);
            EXPECT_EQ(down, c.down);
        }
        const LoadedImage loaded = ReadImageFile(PathOf("high.tif"));
        EXPECT_EQ(loaded.compression, "JPEG");
        const Picture expected = PictureOf(image);
        const Picture got = PictureOf(loaded.image);
        ASSERT_EQ(got.samples.size(), expected.samples.size());
        int most = 0;
        for (size_t i = 0; i < got.samples.size(); ++i) {
            most = std::max(most, std::abs(static_cast<int>(got.samples[i]) - static_cast<int>(expected.samples[i])));
        }
        // JPEG loses a little even at quality 95, so each sample may be off by up to 12 of 255
        // levels. The smooth gradient keeps the loss that low under 4:2:0 too.
        EXPECT_LE(most, 12);
    }
}

// The message is kept without the output's path, which the test puts in front.
struct RefusalCase {
    Compression compression;
    uint32_t bitsPerPixel;
    const char* message;
};

TEST_F(TiffWritingVariants, CompressionsAreRefusedForTheDepthsTheyDoNotHoldAndNothingIsWritten) {
    const RefusalCase cases[] = {
        {Compression::kG4, 8, "--compress g4 is for bilevel (1-bit) pages, not 8-bit grey"},
        {Compression::kG4, 24, "--compress g4 is for bilevel (1-bit) pages, not 24-bit RGB"},
        {Compression::kG3, 16, "--compress g3 is for bilevel (1-bit) pages, not 16-bit grey"},
        {Compression::kJpeg, 1, "--compress jpeg is for 8-bit grey and 24-bit RGB pages, not bilevel"},
        {Compression::kJpeg, 16, "--compress jpeg is for 8-bit grey and 24-bit RGB pages, not 16-bit grey"},
        {Compression::kJpeg, 48, "--compress jpeg is for 8-bit grey and 24-bit RGB pages, not 48-bit RGB"},
    };
    for (const RefusalCase& c : cases) {
        try {
            Write("out.tif", Gradient(c.bitsPerPixel), c.compression);
            ADD_FAILURE() << c.message << ": written";
        } catch (const ToolError& error) {
            // The whole text is compared, so the path, the option as the user types it and the
            // name of the depth are all pinned down.
            EXPECT_EQ(std::string(error.what()), PathOf("out.tif") + ": " + c.message);
        }
        // The exception left Write before Commit, and the OutputFile was destroyed on the way out.
        // Neither an empty nor a partial file may remain.
        EXPECT_FALSE(Exists("out.tif")) << c.message;
    }
}

/* The pages of the document test: each of its own size, depth, resolution and
   profile. */
struct DocumentPage {
    Image image;
    ImageDetails details;
};

// The pages differ in everything the document test checks, so a value carried over from one page
// to the next shows up. The first has no profile, and the second alone has a description.
std::vector<DocumentPage> DocumentPages() {
    std::vector<DocumentPage> pages(3);
    pages[0].image = TextPage();
    pages[0].details.resolution = Resolution{true, 300, 300, ResolutionUnit::kInch};
    pages[0].details.bilevel = BilevelStorage::kMinIsBlack;
    pages[1].image = Gradient(8);
    // Different figures across and down reveal a reader or writer that swaps the two.
    pages[1].details.resolution = Resolution{true, 100, 50, ResolutionUnit::kCentimetre};
    const std::string srgb = SrgbProfileBytes();
    pages[1].details.iccProfile.assign(srgb.begin(), srgb.end());
    pages[1].details.metadata.Set("ImageDescription", "the second page");
    pages[2].image = Gradient(48, 61, 17);
    pages[2].details.resolution = Resolution{true, 600, 1200, ResolutionUnit::kInch};
    const std::string wide = WideProfileBytes();
    pages[2].details.iccProfile.assign(wide.begin(), wide.end());
    return pages;
}

TEST_F(TiffWritingVariants, ADocumentOfPagesOfEveryKindReadsBackPageByPage) {
    const std::vector<DocumentPage> pages = DocumentPages();
    {
        OutputFile out(PathOf("doc.tif"));
        // 1 GiB, far more than these three small pages need, so the limit plays no part here.
        MemoryBudget budget(uint64_t{1} << 30);
        std::unique_ptr<PageWriter> writer = OpenPageWriter(out, WriteOptions(), &budget);
        std::vector<std::string> notes;
        for (const DocumentPage& page : pages) writer->AddPage(page.image, page.details, notes);
        // The order matters: all pages, then Finish to complete the TIFF, then Commit to put the
        // file in place.
        writer->Finish();
        out.Commit();
        EXPECT_TRUE(notes.empty());
    }
    // The defaults expected by depth: G4 for the bilevel page, LZW for 8-bit grey and 48-bit RGB.
    const uint16_t compressions[] = {COMPRESSION_CCITTFAX4, COMPRESSION_LZW, COMPRESSION_LZW};
    TIFF* tiff = TIFFOpen(PathOf("doc.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    for (uint16_t n = 0; n < 3; ++n) {
        SCOPED_TRACE("page " + std::to_string(n + 1));
        // libtiff counts directories from 0, while ReadOptions.page below counts from 1.
        ASSERT_TRUE(TIFFSetDirectory(tiff, n));
        uint32_t type = 0;
        uint16_t number = 99;
        uint16_t total = 99;
        uint16_t compression = 0;
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &type));
        EXPECT_EQ(type, static_cast<uint32_t>(FILETYPE_PAGE));
        ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &number, &total));
        EXPECT_EQ(number, n);
        // In TIFF a total of 0 says that the number of pages is not known. The writer gets its
        // pages one at a time and cannot tell how many will follow.
        EXPECT_EQ(total, 0);
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
        EXPECT_EQ(compression, compressions[n]);
    }
    TIFFClose(tiff);
    for (uint32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE("page " + std::to_string(n));
        ReadOptions options;
        options.page = n;
        const LoadedImage loaded = ReadImageFile(PathOf("doc.tif"), options);
        const DocumentPage& page = pages[n - 1];
        EXPECT_EQ(loaded.pages, 3u);
        EXPECT_EQ(PictureOf(loaded.image), PictureOf(page.image));
        EXPECT_TRUE(loaded.details.resolution.present);
        EXPECT_EQ(loaded.details.resolution.x, page.details.resolution.x);
        EXPECT_EQ(loaded.details.resolution.y, page.details.resolution.y);
        EXPECT_EQ(loaded.details.resolution.unit, page.details.resolution.unit);
        EXPECT_EQ(loaded.details.iccProfile, page.details.iccProfile);
        EXPECT_EQ(loaded.details.bilevel, page.details.bilevel);
        const std::string* description = loaded.details.metadata.Find("ImageDescription");
        EXPECT_EQ(description != nullptr, n == 2);
    }
}

TEST_F(TiffWritingVariants, AFileOfOnePageIsNotMarkedAsAPageOfADocument) {
    Write("one.tif", Gradient(8), Compression::kDefault);
    TIFF* tiff = TIFFOpen(PathOf("one.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint32_t type = 0;
    uint16_t number = 0;
    uint16_t total = 0;
    EXPECT_FALSE(TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &number, &total));
    // Gives the tag's default, 0, when the file does not carry it, so the check holds whether the
    // tag is absent or written as 0.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SUBFILETYPE, &type);
    EXPECT_EQ(type, 0u);
    TIFFClose(tiff);
}

TEST_F(TiffWritingVariants, PagesOfAnotherMaxvalAreStretchedToTheFullRange) {
    // Samples 0, 50 and 100 against a maxval of 100: the last is full white.
    Image image = MakeFilled(3, 1, 8, [](uint32_t x, uint32_t, uint32_t) { return x * 50; });
    image.maxval = 100;
    OutputFile out(PathOf("doc.tif"));
    std::unique_ptr<PageWriter> writer = OpenPageWriter(out, WriteOptions(), nullptr);
    std::vector<std::string> notes;
    writer->AddPage(image, ImageDetails(), notes);
    writer->AddPage(image, ImageDetails(), notes);
    writer->Finish();
    out.Commit();
    ReadOptions options;
    options.page = 2;
    // 50 * 255 / 100 = 127.5 rounds up to 128, and 100 becomes 255. The second page is the one
    // read, to show that pages after the first are stretched as well.
    EXPECT_EQ(PictureOf(ReadImageFile(PathOf("doc.tif"), options).image), (Picture{3, 1, 8, {0, 128, 255}}));
}

TEST_F(TiffWritingVariants, ADocumentPastTheMemoryLimitIsRefusedAtThePageThatPassesIt) {
    const Image page = Gradient(24);
    // Room for a page and its encoding, and a few pages more in the file built in
    // memory for a pipe.
    MemoryBudget budget(32 * 1024);
    std::vector<std::string> notes;
    WrittenIntoAPipe([&](OutputFile& out) {
        std::unique_ptr<PageWriter> writer = OpenPageWriter(out, WriteOptions(), &budget);
        // Outside the try block on purpose: one page has to fit. Its pixels are 45 * 33 * 3 = 4455
        // bytes, against a budget of 32768.
        writer->AddPage(page, ImageDetails(), notes);
        try {
            // Far more pages than the budget can hold, so the refusal must come somewhere inside
            // this loop.
            for (int i = 0; i < 200; ++i) writer->AddPage(page, ImageDetails(), notes);
            FAIL() << "200 pages written";
        } catch (const ToolError& error) {
            const std::string message = error.what();
            // rfind with position 0 can match at the very start only, so this asks whether the
            // message begins with the text.
            EXPECT_EQ(message.rfind(PathOf("pipe.tif") + ": the TIFF being built needs ", 0), 0u) << message;
            EXPECT_NE(message.find("more than the limit of 32 KiB (--max-memory)"), std::string::npos) << message;
        }
    });
    // A file's pages are written into it as they come, and hold no memory.
    OutputFile out(PathOf("doc.tif"));
    std::unique_ptr<PageWriter> writer = OpenPageWriter(out, WriteOptions(), &budget);
    // These pages come to 200 * 4455 = 891000 bytes of pixels under the same 32 KiB budget, so the
    // loop can finish only if written pages stop counting against it.
    for (int i = 0; i < 200; ++i) writer->AddPage(page, ImageDetails(), notes);
    writer->Finish();
    out.Commit();
    ReadOptions options;
    options.page = 200;
    EXPECT_EQ(PictureOf(ReadImageFile(PathOf("doc.tif"), options).image), PictureOf(page));
}

TEST_F(TiffWritingVariants, AFileIsWrittenByteForByteAsTheTiffBuiltInMemory) {
    // Every depth with each compression it takes, a page alone and a document of two
    // pages of other sizes: the file written into its temporary as libtiff goes back
    // and forth is the file built in memory for a pipe.
    struct {
        uint32_t bitsPerPixel;
        std::vector<Compression> compressions;
    } const cases[] = {
        {1, {Compression::kNone, Compression::kLzw, Compression::kDeflate, Compression::kG3, Compression::kG4}},
        {8, {Compression::kNone, Compression::kLzw, Compression::kDeflate, Compression::kJpeg}},
        {16, {Compression::kNone, Compression::kLzw, Compression::kDeflate}},
        {24, {Compression::kNone, Compression::kLzw, Compression::kDeflate, Compression::kJpeg}},
        {48, {Compression::kNone, Compression::kLzw, Compression::kDeflate}},
    };
    for (const auto& c : cases) {
        // The second page is the smaller one, so sizes kept from the first would change the bytes
        // or the picture.
        const Image first = Gradient(c.bitsPerPixel, 300, 200);
        const Image second = Gradient(c.bitsPerPixel, 45, 33);
        ImageDetails details;
        details.resolution = Resolution{true, 300, 300, ResolutionUnit::kInch};
        details.metadata.Set("ImageDescription", "a page");
        for (const Compression compression : c.compressions) {
            for (const size_t pages : {size_t{1}, size_t{2}}) {
                SCOPED_TRACE(std::to_string(c.bitsPerPixel) + " bits, compression " +
                             std::to_string(static_cast<int>(compression)) + ", " + std::to_string(pages) + " pages");
                WriteOptions options;
                options.compression = compression;
                // One lambda serves both outputs, so the two TIFFs come from the same calls and
                // can differ only by the kind of output.
                const auto write = [&](OutputFile& out) {
                    std::unique_ptr<PageWriter> writer = OpenPageWriter(out, options, nullptr);
                    std::vector<std::string> notes;
                    writer->AddPage(first, details, notes);
                    if (pages == 2) writer->AddPage(second, ImageDetails(), notes);
                    writer->Finish();
                    out.Commit();
                };
                const std::string inMemory = WrittenIntoAPipe(write);
                {
                    OutputFile out(PathOf("doc.tif"));
                    write(out);
                }
                // Two empty results would be equal as well; this makes sure there is a TIFF to
                // compare.
                ASSERT_GT(inMemory.size(), 100u);
                // EXPECT_TRUE keeps a failure short, where EXPECT_EQ would print both files as
                // text.
                EXPECT_TRUE(ReadFile("doc.tif") == inMemory);
            }
        }
    }
}

TEST_F(TiffWritingVariants, MetadataIsCarriedAndWhatTiffHasNoPlaceForIsNoted) {
    ImageDetails details;
    Metadata& metadata = details.metadata;
    metadata.Set("Make", "Scanner Co");
    metadata.Set("Model", "S-9");
    metadata.Set("Software", "ScanApp 2");
    metadata.Set("DateTime", "2026:12:25 13:48:26");
    metadata.Set("ImageDescription", "invoice \xE2\x84\x96 7");
    metadata.Set("Artist", "J. Doe");
    metadata.Set("Copyright", "(c) 2026");
    // Comment and Title have no TIFF tag of their own, unlike the seven fields above. With the
    // EXIF block they make up the single note expected below.
    metadata.Set("Comment", "from a PNG");
    metadata.Set("Title", "also from a PNG");
    metadata.orientation = 6;
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
    metadata.xmp.assign(xmp.begin(), xmp.end());
    metadata.exif = {'M', 'M', 0, 42};
    const std::vector<std::string> notes = Write("meta.tif", Gradient(24), Compression::kDefault, details);
    EXPECT_EQ(notes, std::vector<std::string>{PathOf("meta.tif") +
                                              ": TIFF has no place for Comment, Title and the EXIF block; left out"});
    const Metadata read = ReadImageFile(PathOf("meta.tif")).details.metadata;
    const std::vector<std::pair<std::string, std::string>> expected = {{"ImageDescription", "invoice \xE2\x84\x96 7"},
                                                                       {"Make", "Scanner Co"},
                                                                       {"Model", "S-9"},
                                                                       {"Software", "ScanApp 2"},
                                                                       {"DateTime", "2026:12:25 13:48:26"},
                                                                       {"Artist", "J. Doe"},
                                                                       {"Copyright", "(c) 2026"}};
    EXPECT_EQ(read.text, expected);
    EXPECT_EQ(read.orientation, 6);
    EXPECT_EQ(read.xmp, metadata.xmp);
    EXPECT_TRUE(read.exif.empty());
}

TEST_F(TiffWritingVariants, SoftwareNamesScanfxOnlyWhenThePageNamesNone) {
    Write("plain.tif", Gradient(8), Compression::kDefault);
    const LoadedImage plain = ReadImageFile(PathOf("plain.tif"));
    ASSERT_NE(plain.details.metadata.Find("Software"), nullptr);
    EXPECT_EQ(*plain.details.metadata.Find("Software"), std::string("scanfx ") + SCANFX_VERSION);
    // Software must be the one text field: nothing else may be added to a page that came without
    // metadata.
    EXPECT_EQ(plain.details.metadata.text.size(), 1u);
    EXPECT_EQ(plain.details.metadata.orientation, 0);
    ImageDetails named;
    named.metadata.Set("Software", "ScanApp 2");
    Write("named.tif", Gradient(8), Compression::kDefault, named);
    EXPECT_EQ(*ReadImageFile(PathOf("named.tif")).details.metadata.Find("Software"), "ScanApp 2");
}

TEST(TiffWriteMemory, BoundsWhatEachCompressionWritesOfNoise) {
    // Noise is what compresses worst; every compression a depth is written with stays
    // within the figure the job holds for writing it.
    for (const uint32_t bits : {1u, 8u, 24u}) {
        const Image noise = MakeFilled(200, 150, bits, [](uint32_t x, uint32_t y, uint32_t s) {
            // The products wrap modulo 2^32, which is well defined for unsigned values. The result
            // depends on the position alone, so each run compresses the same noise.
            const uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (s * 83492791u);
            // Gives just the two extremes, 0 and 255. MakeFilled takes 255 as a set bit on a
            // bilevel page, so one function serves all three depths.
            return ((h * 2654435761u) >> 13) % 256 < 128 ? 0u : 255u;
        });
        ImageShape shape;
        shape.width = noise.width;
        shape.height = noise.height;
        shape.bitsPerPixel = bits;
        shape.maxval = noise.maxval;
        // Asked for once per depth and without naming a compression, so the one figure has to
        // cover all five written below.
        const uint64_t bound = WriteMemoryBytes(ImageFormat::kTiff, shape, OutputKind::kStream);
        // G3 and G4 take bilevel pages only and JPEG does not take them, so the last two places
        // depend on the depth. The default fills the fifth place for grey and RGB.
        const Compression compressions[] = {Compression::kNone, Compression::kLzw, Compression::kDeflate,
                                            bits == 1 ? Compression::kG3 : Compression::kJpeg,
                                            bits == 1 ? Compression::kG4 : Compression::kDefault};
        for (const Compression compression : compressions) {
            const std::string path = testing::TempDir() + "/noise.tif";
            {
                OutputFile out(path);
                WriteOptions options;
                options.compression = compression;
                // The highest quality makes the largest JPEG, which is the case the bound has to
                // cover.
                options.jpeg.quality = 100;
                WriteImageFile(noise, ImageDetails(), out, options);
                out.Commit();
            }
            // Measured after the block above has committed and closed the output, so the size is
            // that of the complete file.
            struct stat status;
            ASSERT_EQ(stat(path.c_str(), &status), 0);
            EXPECT_LT(static_cast<uint64_t>(status.st_size), bound)
                << bits << " bits, " << static_cast<int>(compression);
            remove(path.c_str());
        }
    }
}

} // namespace
