// SPDX-License-Identifier: MIT
// Files made to cost the tool time and memory, names made to rewrite a terminal, and
// special files where profiles belong: each refused or shown safely, with one line
// naming the file, and nothing left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tiffio.h>
#include <zlib.h>

#include "colour_files.h"
#include "host/core/problem.h"
#include "host/formats/image_file.h"
#include "image_files.h"
#include "tool_runner.h"

namespace {

/* A one-page TIFF that declares width x height at bitsPerSample bits of grey but
   stores only `stored` for each of its strips (or for its one tile of tileSize). */
void WriteTinyTiff(const std::string& path, uint32_t width, uint32_t height, uint16_t bitsPerSample,
                   uint16_t compression, const std::string& stored, uint32_t tileSize = 0) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    // One-bit pages are the CCITT G4 case, and fax data by custom stores white as 0; the deeper
    // greys take 0 as black.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, bitsPerSample == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    std::vector<char> bytes(stored.begin(), stored.end());
    if (tileSize != 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tileSize);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tileSize);
        // The raw write stores the bytes as they are, without running the codec that the
        // compression tag names, so a tile or strip can hold far less than its declared size
        // needs.
        ASSERT_GT(TIFFWriteRawTile(tiff, 0, bytes.data(), static_cast<tmsize_t>(bytes.size())), 0);
    } else {
        // As many rows to a strip as the page has makes the whole page strip 0: at 60000 x 60000
        // and 8 bits it declares 3600000000 bytes, the number the refusals quote.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
        ASSERT_GT(TIFFWriteRawStrip(tiff, 0, bytes.data(), static_cast<tmsize_t>(bytes.size())), 0);
    }
    ASSERT_TRUE(TIFFWriteDirectory(tiff));
    TIFFClose(tiff);
}

/* Runs the tool with the bytes of the file `name` fed to its standard input through a
   pipe (a FIFO in the working directory), as `cat name | scanfx ...` would. */
ToolResult RunFromPipe(ToolTest& test, const std::function<ToolResult(const std::string&)>& run,
                       const std::string& bytes, const std::string& fifo) {
    // With the signal ignored, a write to a pipe whose reader has gone returns -1, which ends the
    // loop below, instead of killing the test process. The setting holds for the whole process and
    // is not put back.
    signal(SIGPIPE, SIG_IGN); // the tool may stop reading early
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writing needs a thread of its own: run() returns only with the tool's result, and a pipe
    // holds too little for a large input to be written before the tool starts to read.
    std::thread writer([&] {
        // Without blocking until the tool opens its end, so that a tool that never
        // does cannot hang the test.
        int fd = -1;
        // A non-blocking open of a FIFO for writing fails while nobody has it open for reading, so
        // it is tried again after each millisecond, 30000 times: about 30 seconds before the
        // thread gives up.
        for (int tries = 0; fd < 0 && tries < 30000; ++tries) {
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) usleep(1000);
        }
        if (fd < 0) return;
        // Back to blocking for the data: a full pipe must make write() wait. Left non-blocking, it
        // would return -1 there, and the loop would take that for a reader that has gone and cut
        // the input short.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
            if (wrote <= 0) break;
            done += static_cast<size_t>(wrote);
        }
        // Closing the only writing end is what gives the tool its end of file.
        close(fd);
    });
    const ToolResult result = run(fifo);
    // Joined before the FIFO is removed and before returning, since the thread opens it by name
    // and borrows `bytes` and `fifo` by reference. The join ends even if the tool never opened its
    // input, because the tries are bounded.
    writer.join();
    unlink(fifo.c_str());
    (void)test;
    return result;
}

// One file and how it is fed to the tool. `file` is both the name on disk and the key by which
// MakeFile picks what to build, so a new case needs a branch there too.
struct BombCase {
    const char* name;
    const char* file;
    bool onStandardInput;
    std::string message; /* the start of the one line of the error, after the name */
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const BombCase& c, std::ostream* os) { *os << c.name; }

class Bombs : public ToolTest, public testing::WithParamInterface<BombCase> {
  protected:
    // Builds just the one file asked for; a name that matches no branch builds nothing. It returns
    // void because the ASSERT macros need that, and a failed one leaves only this function.
    void MakeFile(const std::string& file) {
        // The length matters: the refusals below quote these 12 bytes as what the strip or tile
        // stores.
        const std::string twelve(12, '\x01');
        if (file == "lzw.tif") WriteTinyTiff(PathOf(file), 60000, 60000, 8, COMPRESSION_LZW, twelve);
        if (file == "deflate.tif") WriteTinyTiff(PathOf(file), 60000, 60000, 8, COMPRESSION_ADOBE_DEFLATE, twelve);
        if (file == "packbits.tif") WriteTinyTiff(PathOf(file), 60000, 60000, 8, COMPRESSION_PACKBITS, twelve);
        if (file == "g4.tif") WriteTinyTiff(PathOf(file), 60000, 60000, 1, COMPRESSION_CCITTFAX4, twelve);
        if (file == "raw.tif") WriteTinyTiff(PathOf(file), 60000, 60000, 8, COMPRESSION_NONE, twelve);
        // Here the tile is huge and not the page: 10 x 10 pixels in one tile of 40000 x 40000,
        // which is 1600000000 bytes once decoded. A check of the page's size alone would let it
        // through.
        if (file == "tile.tif") WriteTinyTiff(PathOf(file), 10, 10, 8, COMPRESSION_LZW, twelve, 40000);
        // A header with no pixels after it, hence "0 of 3600000000 bytes" in the refusal.
        if (file == "huge.pgm") WriteFile(file, "P5 60000 60000 255\n");
        if (file == "bomb.png") {
            // 60000 x 60000 grey declared, and a deflate stream of a megabyte of zeros.
            std::vector<uint8_t> zeros(1 << 20, 0);
            // compressBound gives the room for the worst case; compress2 then overwrites
            // packedBytes with the size it used, and the resize below cuts the string to it.
            // Without that cut the chunk would carry padding after the stream.
            uLongf packedBytes = compressBound(zeros.size());
            std::string packed(packedBytes, '\0');
            ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packedBytes, zeros.data(), zeros.size(), 9),
                      Z_OK);
            packed.resize(packedBytes);
            // 0xEA60 is 60000, for width and then height, big-endian as PNG stores them; 8 bits of
            // grey follow. A row takes 60001 bytes with its filter byte, so the 1048576 zeros fill
            // 17 rows and part of an 18th: the data starts well and runs out early.
            WriteFile(file, PngChunk("IHDR", Bytes({0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 8, 0, 0, 0, 0})) +
                                PngChunk("IDAT", packed) + PngChunk("IEND", ""));
        }
    }
};

// Checks the refusal, that no output is left, and the memory it took. Every case must fail with
// status 1 and exactly one line on standard error.
TEST_P(Bombs, AreRefusedWithLittleMemoryUsed) {
    const BombCase& c = GetParam();
    MakeFile(c.file);
    const ToolResult result = c.onStandardInput
                                  ? RunFromPipe(
                                        *this,
                                        [&](const std::string& fifo) {
                                            // "-" makes the tool read its standard input, which is
                                            // the FIFO here, so it can neither seek nor learn the
                                            // size of the file beforehand.
                                            return Run({"scale", "-", "out.pgm", "--percent", "50"}, fifo);
                                        },
                                        ReadFile(c.file), PathOf("input.fifo"))
                                  : Run({"scale", c.file, "out.pgm", "--percent", "50"});
    EXPECT_EQ(result.status, 1);
    const std::string name = c.onStandardInput ? "standard input" : c.file;
    // rfind with position 0 matches only at the very start, so this compares a prefix; the cases
    // can leave out the end of a message, such as a count of bytes or a library's own words.
    EXPECT_EQ(result.err.rfind("scanfx: " + name + ": " + c.message, 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(Exists("out.pgm"));
    // 300 MiB lies below even the smallest decoded page here, the one-bit one: 60000 x 60000 / 8
    // is 450000000 bytes, about 429 MiB. Allocating any declared page or tile in full and touching
    // it would break this bound.
    EXPECT_LT(PeakKiB(result), 300 * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Bombs,
    testing::Values(
        BombCase{"Lzw", "lzw.tif", false,
                 "damaged TIFF: strip 0 stores 12 bytes, which LZW data cannot expand to the 3600000000 bytes it "
                 "declares"},
        BombCase{"Deflate", "deflate.tif", false,
                 "damaged TIFF: strip 0 stores 12 bytes, which Deflate data cannot expand to the 3600000000 bytes "
                 "it declares"},
        BombCase{"PackBits", "packbits.tif", false,
                 "damaged TIFF: strip 0 stores 12 bytes, which PackBits data cannot expand to the 3600000000 bytes "
                 "it declares"},
        BombCase{"G4", "g4.tif", false,
                 "damaged TIFF: strip 0 stores 12 bytes, which CCITT G4 data cannot expand to the 60000 rows it "
                 "declares"},
        BombCase{"Uncompressed", "raw.tif", false, "truncated data (the file has "},
        BombCase{"HugeTile", "tile.tif", false,
                 "damaged TIFF: tile 0 stores 12 bytes, which LZW data cannot expand to the 1600000000 bytes it "
                 "declares"},
        BombCase{"LzwOnAPipe", "lzw.tif", true,
                 "damaged TIFF: strip 0 stores 12 bytes, which LZW data cannot expand to the 3600000000 bytes it "
                 "declares"},
        BombCase{"PnmOnAPipe", "huge.pgm", true, "truncated data (0 of 3600000000 bytes of pixels)"},
        BombCase{"PngOnAPipe", "bomb.png", true, "damaged PNG ("}),
    [](const auto& p) { return std::string(p.param.name); });

/* A little-endian TIFF of 8-bit grey in square tiles of tileSize, which libtiff
   writes only in multiples of 16: built here, an entry of the directory at a time. */
std::string TiledTiff(const Picture& picture, uint32_t tileSize) {
    // Low byte first, whatever the byte order of the host: le(42, 2) gives 0x2A, 0x00.
    auto le = [](uint32_t value, int bytes) {
        std::string text;
        for (int i = 0; i < bytes; ++i) text.push_back(static_cast<char>((value >> (8 * i)) & 255));
        return text;
    };
    // Rounded up, so a partly covered tile counts: 20 x 3 pixels in tiles of 17 give (20 + 16) /
    // 17 = 2 across and (3 + 16) / 17 = 1 down.
    const uint32_t across = (picture.width + tileSize - 1) / tileSize;
    const uint32_t down = (picture.height + tileSize - 1) / tileSize;
    const uint32_t tiles = across * down;
    const uint32_t tileBytes = tileSize * tileSize;
    const uint32_t entries = 10;
    // Where the two arrays begin: after the 8-byte header, the 2-byte count of entries, ten
    // entries of 12 bytes and the 4-byte link to the next directory, so at 134. Each tile then
    // takes 4 bytes for its offset and 4 for its size; with two tiles the pixels start at 150.
    // Adding an entry means changing `entries` as well, or all offsets shift.
    const uint32_t arrays = 8 + 2 + entries * 12 + 4;
    const uint32_t data = arrays + 8 * tiles;
    // A 2-byte value (type 3) may be written through the 4-byte field because in little-endian
    // order its bytes come first and zeros fill the rest.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        return le(tag, 2) + le(type, 2) + le(count, 4) + le(value, 4);
    };
    std::string file = "II" + le(42, 2) + le(8, 4) + le(entries, 2);
    // The tags rise, as TIFF requires of a directory. The last two entries hold the places of the
    // arrays and not their contents: for two tiles each array is 8 bytes, more than the 4 that fit
    // in an entry.
    file += entry(256, 3, 1, picture.width) + entry(257, 3, 1, picture.height) + entry(258, 3, 1, 8) +
            entry(259, 3, 1, 1) + entry(262, 3, 1, 1) + entry(277, 3, 1, 1) + entry(322, 3, 1, tileSize) +
            entry(323, 3, 1, tileSize) + entry(324, 4, tiles, arrays) + entry(325, 4, tiles, arrays + 4 * tiles);
    // A link of zero ends the chain of directories: the file has one page.
    file += le(0, 4);
    // The order here must match the offsets computed above: all tile offsets, all tile sizes, then
    // the tiles row by row. With two tiles of 289 bytes, the offsets are 150 and 439.
    for (uint32_t t = 0; t < tiles; ++t) file += le(data + t * tileBytes, 4);
    for (uint32_t t = 0; t < tiles; ++t) file += le(tileBytes, 4);
    for (uint32_t ty = 0; ty < down; ++ty) {
        for (uint32_t tx = 0; tx < across; ++tx) {
            std::string tile(tileBytes, '\0');
            for (uint32_t r = 0; r < tileSize; ++r) {
                for (uint32_t c = 0; c < tileSize; ++c) {
                    const uint32_t x = tx * tileSize + c;
                    const uint32_t y = ty * tileSize + r;
                    // Tiles are stored whole, so places beyond the picture keep their zero. In the
                    // 20 x 3 picture the second tile covers columns 17 to 33, and only 17 to 19
                    // hold samples.
                    if (x < picture.width && y < picture.height) {
                        tile[r * tileSize + c] = static_cast<char>(picture.samples[y * picture.width + x]);
                    }
                }
            }
            file += tile;
        }
    }
    return file;
}

/* Tiles of 17 x 17, which libtiff decodes at 8 bits and more though baseline TIFF
   asks for multiples of 16. */
TEST_F(ToolTest, ReadsTilesOfAnyWidthAboveOneBit) {
    // Twenty columns cross the edge between two tiles, so a wrong stride or offset shows in the
    // pixels. The samples run from 0 to 59 * 4 = 236, all different and within 8 bits.
    Picture picture{20, 3, 8, {}};
    for (uint32_t i = 0; i < 60; ++i) picture.samples.push_back(i * 4);
    WriteFile("tiles.tif", TiledTiff(picture, 17));
    // At 100 percent the size stays, and the output is expected to equal the input sample for
    // sample.
    const ToolResult result = Run({"scale", "tiles.tif", "out.pgm", "--percent", "100"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(PictureInFile(PathOf("out.pgm")), picture);
}

// The input is a single pixel; only the size asked for is large. Packed at one bit, the output row
// would be 125000000 bytes, under the 1 GiB limit, so the refusal must count the work of scaling
// and not just the input or the packed result.
TEST_F(ToolTest, RefusesFromTheHeaderWhatTheWholeJobCannotHold) {
    WriteFile("one.pbm", "P4 1 1\n" + Bytes({0x80}));
    const ToolResult result =
        Run({"scale", "one.pbm", "w.pbm", "--width", "1000000000", "--height", "1", "--max-memory", "1G"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("scanfx: one.pbm: scaling 1 x 1 to 1000000000 x 1 needs "), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(" of memory, more than the limit of 1.0 GiB (--max-memory)\n"), std::string::npos)
        << result.err;
    // Far below the 1 GiB that was allowed, which shows that the refusal came before the memory
    // was taken.
    EXPECT_LT(PeakKiB(result), 300 * 1024);
    EXPECT_FALSE(Exists("w.pbm"));
}

/* Eight pages of 12 MiB each at -j 8 under a limit that holds the work of one: they
   wait for each other instead of all being held at once. */
TEST_F(ToolTest, BatchesStayWithinTheMemoryLimit) {
    const uint32_t side = 2048;
    std::string rows(static_cast<size_t>(side) * side * 3, '\0');
    // The second term shifts the pattern by one every 4093 bytes, so the rows are not plain
    // repeats of each other.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<char>(i * 7 + i / 4093);
    std::vector<std::string> args{"scale"};
    for (int i = 0; i < 8; ++i) {
        const std::string name = "page" + std::to_string(i) + ".ppm";
        WriteFile(name, "P6 2048 2048 255\n" + rows);
        args.push_back(name);
    }
    // Swapping with an empty string gives the 12 MiB back before the tool runs; clear() may keep
    // the buffer.
    std::string().swap(rows);
    ASSERT_EQ(mkdir(PathOf("out").c_str(), 0755), 0);
    for (const char* word : {"--output-dir", "out", "--percent", "50", "-j", "8", "--max-memory", "40M"}) {
        args.push_back(word);
    }
    const ToolResult result = Run(args);
    // 72 MiB in all. The eight inputs alone come to 96 MiB, so a tool that held them all at once
    // would fail here.
    EXPECT_EQ(result.status, 0) << result.err;
    // The limit, and room for the tool itself and its fixed buffers.
    EXPECT_LT(PeakKiB(result), (40 + 32) * 1024);
}

TEST_F(ToolTest, PrintsControlCharactersInNamesEscaped) {
    // An escape sequence that clears the screen, and a newline that would split the error line in
    // two. The page is one byte short, so that the tool has to print the name.
    const std::string name = "a\033[2J\nb.pgm";
    WriteFile(name, "P5 2 1 255\n" + Bytes({1}));
    ASSERT_EQ(mkdir(PathOf("out").c_str(), 0755), 0);
    const ToolResult batch = Run({"scale", name, "--output-dir", "out", "--percent", "50", "-j", "1"});
    EXPECT_EQ(batch.status, 1);
    // Both the escape and the newline appear as text, in C notation, and the batch adds its own
    // line of totals.
    EXPECT_EQ(batch.err, "scanfx: a\\033[2J\\nb.pgm: truncated data (1 of 2 bytes of pixels)\n"
                         "scanfx: 1 of 1 files failed\n");

    WriteFile("bad\033]0;title\007.pgm", "P5 0 1 255\n");
    const ToolResult failed = Run({"info", "bad\033]0;title\007.pgm"});
    EXPECT_EQ(failed.err, "scanfx: bad\\033]0;title\\a.pgm: size 0 x 1 is zero\n");

    // A refused option value is echoed by another path than a file name, so it is checked apart;
    // status 2 is wrong usage, against 1 for a file that failed.
    const ToolResult usage = Run({"scale", "a.pgm", "b.pgm", "--format", "\033[2J"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.find('\033'), std::string::npos) << usage.err;
}

class HostileColourFiles : public ColourToolTest {};

TEST_F(HostileColourFiles, SpecialFilesAreListedNotRead) {
    // Opening a FIFO that has no writer blocks, and /dev/zero, reached through the link, never
    // ends: the listing can only finish if it looks at the kind of file before it reads.
    ASSERT_EQ(mkfifo(InColourDir("fifo.icc").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", InColourDir("zero.icc").c_str()), 0);
    AddToColourDir("esc\033[31m.icc", "not a profile");
    const ToolResult result = Run({"profiles", "--colour-dir", "colour"});
    // Entries that are no usable profiles are part of the listing and do not make the command
    // fail.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("  fifo.icc "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("not a regular file"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  zero.icc "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("esc\\033[31m.icc"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find('\033'), std::string::npos) << result.out;
}

TEST_F(HostileColourFiles, ADestinationThatIsAFifoFailsTheConversion) {
    // The real profile must be moved away first, since mkfifo fails on a name that exists. No
    // destination is given to convert, and the error shows that it looks for this file by default.
    ASSERT_EQ(rename(InColourDir(kSrgbName).c_str(), InColourDir("moved.icm").c_str()), 0);
    ASSERT_EQ(mkfifo(InColourDir(kSrgbName).c_str(), 0644), 0);
    WriteFile("in.ppm", "P6 1 1 255\n" + Bytes({1, 2, 3}));
    const ToolResult result = Run({"convert", "in.ppm", "out.ppm", "--profile", kWideName, "--colour-dir", "colour"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "scanfx: " + InColourDir(kSrgbName) + ": not a regular file\n");
    EXPECT_FALSE(Exists("out.ppm"));
}

TEST_F(HostileColourFiles, AColourDirectoryWithABackslashIsWrongUsage) {
    // The directory exists, so the refusal can only be about the backslash in its name and not
    // about a missing path.
    ASSERT_EQ(mkdir(PathOf("a\\b").c_str(), 0755), 0);
    const ToolResult result = Run({"profiles", "--colour-dir", "a\\b"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "scanfx profiles: --colour-dir cannot take a path with a backslash ('a\\b'): the library "
                          "reads a backslash as a folder separator (see 'scanfx profiles --help')\n");
}

TEST_F(HostileColourFiles, AProfileThatPngCannotKeepIsReported) {
    // An RGB profile on a grey image: PNG has no place for it.
    TiffPage page = PageOf(Picture{2, 1, 8, {10, 20}});
    page.iccProfile = SrgbProfileBytes();
    WriteTiffFile(PathOf("grey.tif"), {page});
    const ToolResult result = Run({"scale", "grey.tif", "grey.png", "--percent", "100"});
    // Losing the profile is a warning: the status stays 0 and the image is still written.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.rfind("scanfx: grey.png: the colour profile is not kept: PNG takes only a profile that fits "
                               "the image",
                               0),
              0u)
        << result.err;
    EXPECT_TRUE(Exists("grey.png"));
}

TEST_F(ToolTest, ReportsSamplesAsWritten) {
    // Twenty nines exceed the largest 64-bit number, 18446744073709551615, so the message can
    // match only if the sample is quoted as text and not from a parsed, clamped or wrapped value.
    WriteFile("nines.ppm", "P3 1 1 255 99999999999999999999 0 0\n");
    const ToolResult result = Run({"scale", "nines.ppm", "out.ppm", "--percent", "100"});
    EXPECT_EQ(result.err, "scanfx: nines.ppm: sample 99999999999999999999 in row 0 is above maxval 255\n");

    PngFile png = PngOf(Picture{1, 1, 8, {0}});
    // One pixel per metre is 0.0254 per inch, which a format with few decimals would show as 0.
    png.xPixelsPerUnit = 1;
    png.yPixelsPerUnit = 1;
    WritePngFile(PathOf("sparse.png"), png);
    const ToolResult sparse = Run({"info", "sparse.png"});
    EXPECT_NE(sparse.out.find("resolution 0.0254 x 0.0254 dpi"), std::string::npos) << sparse.out;
}

TEST_F(ToolTest, ALibtiffMessageOfSeveralLinesIsOneLine) {
    // Found by the fuzzer: libtiff breaks its complaint about NumberOfInks over two
    // lines, which reached the refusal as they were.
    const std::string file("\x49\x49\x2a\x00\x54\x00\x00\x00\x80\x09\x50\x0d\xb1\xb2\x45\xd8"
                           "\x22\x84\x42\x61\x22\x18\x54\x36\x15\x0c\x87\x43\xa2\x11\x11\x11"
                           "\x29\x4a\x00\x2d\xad\x82\x31\x48\xe4\x4e\x38\x22\x8f\x47\x61\x06"
                           "\xf6\x54\x0a\x09\x1f\x90\x4a\xa4\x94\xb2\x12\x10\x21\x18\x77\xc5"
                           "\xa3\x12\xa8\x8c\xba\x25\x34\x10\xae\x42\x92\x48\x14\xe2\x7d\x2a"
                           "\x96\x40\x40\x00\x0b\x00\x00\x01\x03\x00\x01\x00\x00\x00\x09\x00"
                           "\x00\x00\x01\x01\x03\x00\x01\x00\x00\x00\x05\x00\x00\x00\x02\x01"
                           "\x03\x00\x03\x00\x00\x00\xde\x00\x00\x00\x03\x01\x03\x00\x01\x00"
                           "\x00\x00\x05\x00\x00\x00\x06\x01\x03\x29\x4a\x00\x2d\xad\x82\x31"
                           "\x48\xe4\x4e\x01\x04\x00\x01\x00\x00\x00\x08\x00\x00\x00\x15\x01"
                           "\x03\x00\x01\x00\x00\x00\x03\x00\x00\x00\x12\x01\x03\x00\x01\x00"
                           "\x00\x00\x05\x00\x00\x00\x17\x01\x04\x00\x01\x00\x00\x00\x4b\x00"
                           "\x00\x00\x1c\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x01\x01\x03"
                           "\x00\x01\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x10\x00"
                           "\x10\x00\x10\x00",
                           228);
    // The string was built with its length, 228, because the bytes contain zeros and a plain C
    // string would end at the first.
    WriteFile("inks.tif", file);
    // Reads the image in this process and not through the tool, so that the text of the exception
    // is seen before anything on the way to standard error could alter it.
    try {
        ReadImageFile(PathOf("inks.tif"));
        FAIL() << "read";
    } catch (const ToolError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        // The words of libtiff must survive: the lines are to be joined, not dropped.
        EXPECT_NE(message.find("NumberOfInks: Value 8 of NumberOfInks"), std::string::npos) << message;
    }
}

} // namespace
