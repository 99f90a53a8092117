// SPDX-License-Identifier: MIT
// scanfx convert: RGB images converted between real profiles by the library, compared
// with the library called directly in this process on the same pixels, from a profile
// named, given by its path or embedded in the input; the notes and errors about
// profiles, after which no output is left behind; an image converted in strips on
// several threads as on one; and the private colour directory gone after every run,
// a batch's and one ended by SIGINT included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "colour_files.h"
#include "host/core/image.h"
#include "host/core/problem.h"
#include "host/formats/image_file.h"
#include "host/library/colour.h"
#include "host/library/wide_text.h"
#include "image_files.h"
#include "scanfx/colour_setup.h"
#include "scanfx/scanfx.h"

// Runs scanfx convert on small images and holds the result against the colour library called in
// this process. Inputs come from TestImage or RandomImage, whose fixed seeds make the same pixels
// on each call, and ConvertedByTheLibrary turns them into the expected picture. Failures are
// compared by their whole message in most tests, along with what is left in the working directory
// and in the tool's TMPDIR. The strip tests call ConvertImage and ConversionStrips directly, so
// they must set the library's colour directory themselves and unset it afterwards. The last test
// spawns the tool on its own, because it has to signal a process that is still running.
extern char** environ;

namespace {

WideString Wide(const std::string& text) {
    WideString wide;
    // Text that cannot be converted is recorded as a test failure, but the caller goes on with
    // whatever wide holds.
    EXPECT_TRUE(Utf8ToWide(text, wide)) << text;
    return wide;
}

/* Samples of a pixel of a 24- or 48-bit image. */
uint32_t Sample(const Image& image, uint32_t x, uint32_t y, uint32_t channel) {
    const uint8_t* row = image.Row(y);
    if (image.bitsPerPixel == 24) return row[3 * x + channel];
    // Samples of 16 bits lie low byte first: pixel 1, channel 2 is in bytes 10 and 11 of the row.
    // Every depth other than 24 is read this way, so callers must pass 24- or 48-bit images.
    return row[6 * x + 2 * channel] | (uint32_t{row[6 * x + 2 * channel + 1]} << 8);
}

void SetSample(Image& image, uint32_t x, uint32_t y, uint32_t channel, uint32_t value) {
    uint8_t* row = image.Row(y);
    if (image.bitsPerPixel == 24) {
        // The cast keeps the low eight bits, so value must not exceed 255 for a 24-bit image.
        row[3 * x + channel] = static_cast<uint8_t>(value);
    } else {
        row[6 * x + 2 * channel] = static_cast<uint8_t>(value);
        row[6 * x + 2 * channel + 1] = static_cast<uint8_t>(value >> 8);
    }
}

/* A 5 x 3 image (rows padded to their stride) of black, white, grey, the primaries and
   seeded pseudo-random colours. */
Image TestImage(uint32_t bitsPerPixel) {
    const uint32_t full = DefaultMaxval(bitsPerPixel);
    Image image = MakeImage(5, 3, bitsPerPixel, full);
    // With full at 255 the grey is 127, and with 65535 it is 32767.
    const uint32_t fixed[][3] = {{0, 0, 0},    {full, full, full}, {full / 2, full / 2, full / 2},
                                 {full, 0, 0}, {0, full, 0},       {0, 0, full}};
    uint32_t state = 12345;
    for (uint32_t i = 0; i < 15; ++i) {
        for (uint32_t c = 0; c < 3; ++c) {
            // The arithmetic is unsigned, so it wraps modulo 2^32 by definition and gives the same
            // sequence on every platform.
            state = state * 1103515245u + 12345u;
            // The first six pixels take the fixed colours and the other nine the generator's. The
            // shift drops the lowest bits, which repeat after short periods in a generator of this
            // kind; the remainder by full + 1 reaches both 0 and full.
            const uint32_t value = i < 6 ? fixed[i][c] : (state >> 8) % (full + 1);
            // Pixels run along the rows: number 7 is x 2, y 1.
            SetSample(image, i % 5, i / 5, c, value);
        }
    }
    return image;
}

struct ColourObjectDeleter {
    // An object made by CreateICMObj goes back through the library's own function instead of
    // delete.
    void operator()(CICMFunction* object) const { DeleteICMObj(object); }
};

/* image converted by the library in this process: all its pixels packed into one
   buffer and translated in one call, from profile to the destination it resolves in
   colourDir for device (none when empty), whose profiles are associated first. */
Image ConvertedByTheLibrary(const Image& image, const std::string& colourDir, const std::string& profile,
                            const std::string& device, const std::vector<std::string>& deviceProfiles) {
    // The directory is a setting of the library and not of one object, so it must be in place
    // before the profiles are associated and the transform is made.
    EXPECT_EQ(ScanfxSetColourDirectory(colourDir.c_str()), 1);
    for (const std::string& file : deviceProfiles) {
        EXPECT_EQ(AssociateColorProfileWithDeviceW(nullptr, Wide(file).c_str(), Wide(device).c_str()), 1);
    }
    CICMFunction* raw = nullptr;
    CreateICMObj(&raw);
    std::unique_ptr<CICMFunction, ColourObjectDeleter> object(raw);
    // The wide strings are temporaries that live until the end of this statement, so their
    // pointers are good for the Init call and no longer.
    object->Init(0, device.empty() ? nullptr : Wide(device).c_str(), 0, Wide(profile).c_str());
    EXPECT_EQ(object->CreateTransform(3, 2, 0), 0);

    const uint32_t pixelBytes = image.bitsPerPixel / 8;
    const uint32_t rowBytes = image.width * pixelBytes;
    std::vector<uint8_t> packed;
    // Copies the pixels without the padding at the end of each row: 15 bytes a row for five 24-bit
    // pixels, 30 for 48-bit ones. TranslateBuffer then sees all 15 pixels as one run.
    for (uint32_t y = 0; y < image.height; ++y) packed.insert(packed.end(), image.Row(y), image.Row(y) + rowBytes);
    EXPECT_EQ(object->TranslateBuffer(packed.data(), image.width * image.height, 0, image.bitsPerPixel), 0);
    // Starting from a copy keeps the size, the maxval and the padding bytes of the input. The
    // padding counts, because the Convert test compares the whole pixel buffers.
    Image converted = image;
    for (uint32_t y = 0; y < image.height; ++y) {
        std::copy(packed.begin() + y * rowBytes, packed.begin() + (y + 1) * rowBytes, converted.Row(y));
    }
    // Undoes the setting so that it does not reach into later tests of this process.
    ScanfxSetColourDirectory(nullptr);
    return converted;
}

/* How a conversion's source profile reaches the tool. */
enum class Source { kNamed, kPath, kEmbeddedInTiff, kEmbeddedInPng };

struct ConvertCase {
    const char* name;
    uint32_t bitsPerPixel;
    Source source;
    std::string profile; // the source profile's bytes: this file of the colour directory
    // When empty, --device is not given and the destination is sRGB.
    std::string device;
    // File names in the colour directory, each passed as a --device-profile; the first is the
    // destination the test expects.
    std::vector<std::string> deviceProfiles;
    bool identity; // source and destination are both the sRGB profile
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class Convert : public ColourToolTest, public testing::WithParamInterface<ConvertCase> {};

// The source profile reaches the tool in one of four ways, but the expected picture is made from
// the profile's name in the colour directory each time. The way it arrives must thus make no
// difference to the pixels. The output is checked for its pixels, for the profile embedded in it
// and, apart from the library, for whether the colours moved as far as they should.
TEST_P(Convert, GivesWhatTheLibraryGivesForThePixels) {
    const ConvertCase& c = GetParam();
    // The wide-gamut profile under the input class, so that it can belong to a device. Its colours
    // differ from sRGB, which is why the scanner cases expect a change.
    AddToColourDir("scanner.icm", WithClass(WideProfileBytes(), "scnr"));
    const Image input = TestImage(c.bitsPerPixel);
    const std::string profile = ReadFile(InColourDir(c.profile));
    // args[1] is the input file; the embedded cases put another name there and give no --profile,
    // so the tool has to find the profile in the image.
    std::vector<std::string> args{"convert", "in.ppm", "out.tif", "--colour-dir", "colour"};
    switch (c.source) {
    case Source::kNamed:
        SaveImageFile(input, PathOf("in.ppm"));
        args.insert(args.end(), {"--profile", c.profile});
        break;
    case Source::kPath:
        // Under a name the colour directory does not have.
        SaveImageFile(input, PathOf("in.ppm"));
        std::filesystem::create_directory(PathOf("profiles"));
        WriteFile("profiles/my source.icc", profile);
        args.insert(args.end(), {"--profile", "profiles/my source.icc"});
        break;
    case Source::kEmbeddedInTiff: {
        TiffPage page = PageOf(PictureOf(input));
        page.iccProfile = profile;
        WriteTiffFile(PathOf("in.tif"), {page});
        args[1] = "in.tif";
        break;
    }
    case Source::kEmbeddedInPng: {
        PngFile png = PngOf(PictureOf(input));
        png.iccProfile = profile;
        WritePngFile(PathOf("in.png"), png);
        args[1] = "in.png";
        break;
    }
    }
    if (!c.device.empty()) args.insert(args.end(), {"--device", c.device});
    for (const std::string& file : c.deviceProfiles) args.insert(args.end(), {"--device-profile", file});
    const ToolResult result = Run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(InTemporary().empty());

    const LoadedImage output = ReadImageFile(PathOf("out.tif"));
    // These end the test on a mismatch, because the loops below index the output by the input's
    // width, height and depth.
    ASSERT_EQ(output.image.width, input.width);
    ASSERT_EQ(output.image.height, input.height);
    ASSERT_EQ(output.image.bitsPerPixel, input.bitsPerPixel);
    EXPECT_EQ(output.image.maxval, input.maxval);
    const Image expected = ConvertedByTheLibrary(input, ColourDir(), c.profile, c.device, c.deviceProfiles);
    // Hex makes a difference readable in the failure message, where raw bytes would not be.
    EXPECT_EQ(Hex(std::string(output.image.pixels.begin(), output.image.pixels.end())),
              Hex(std::string(expected.pixels.begin(), expected.pixels.end())));
    // The output must carry its destination profile byte for byte: the first device profile, or
    // sRGB where the case names none.
    const std::string destination = c.deviceProfiles.empty() ? kSrgbName : c.deviceProfiles[0];
    EXPECT_EQ(ReadTiffFacts(PathOf("out.tif")).iccProfile, ReadFile(InColourDir(destination)));

    // sRGB to sRGB keeps the colours up to the rounding of 16-bit arithmetic (an 8-bit
    // sample comes back by truncating division); other profiles must change them.
    const uint32_t tolerance = c.bitsPerPixel == 24 ? 1 : 8;
    bool changed = false;
    for (uint32_t y = 0; y < input.height; ++y) {
        for (uint32_t x = 0; x < input.width; ++x) {
            for (uint32_t channel = 0; channel < 3; ++channel) {
                // Signed 64-bit values let the difference go below zero; the uint32_t samples
                // would wrap.
                const int64_t in = Sample(input, x, y, channel);
                const int64_t out = Sample(output.image, x, y, channel);
                if (c.identity) {
                    EXPECT_LE(llabs(in - out), tolerance) << "pixel " << x << "," << y << " channel " << channel;
                }
                // One changed sample in the whole image is enough, as colours such as black may
                // map to themselves.
                changed = changed || in != out;
            }
        }
    }
    if (!c.identity) {
        EXPECT_TRUE(changed);
    }
}

// identity is true just in the rows that go from sRGB to sRGB without a device. Named sources run
// at both depths for each destination; the path and embedded sources are spread over the two
// depths.
INSTANTIATE_TEST_SUITE_P(
    Profiles, Convert,
    testing::Values(
        ConvertCase{"WideToSrgb8", 24, Source::kNamed, kWideName, "", {}, false},
        ConvertCase{"WideToSrgb16", 48, Source::kNamed, kWideName, "", {}, false},
        ConvertCase{"SrgbToSrgb8", 24, Source::kNamed, kSrgbName, "", {}, true},
        ConvertCase{"SrgbToSrgb16", 48, Source::kNamed, kSrgbName, "", {}, true},
        ConvertCase{"SrgbToScanner8", 24, Source::kNamed, kSrgbName, "Convert scanner", {"scanner.icm"}, false},
        ConvertCase{"SrgbToScanner16", 48, Source::kNamed, kSrgbName, "Convert scanner", {"scanner.icm"}, false},
        ConvertCase{"WideByPath8", 24, Source::kPath, kWideName, "", {}, false},
        ConvertCase{"SrgbByPathToScanner16", 48, Source::kPath, kSrgbName, "S", {"scanner.icm"}, false},
        ConvertCase{"WideEmbeddedInTiff16", 48, Source::kEmbeddedInTiff, kWideName, "", {}, false},
        ConvertCase{"WideEmbeddedInPng8", 24, Source::kEmbeddedInPng, kWideName, "", {}, false},
        ConvertCase{"SrgbEmbeddedInPng16", 48, Source::kEmbeddedInPng, kSrgbName, "", {}, true},
        ConvertCase{"SrgbEmbeddedToScanner8", 24, Source::kEmbeddedInTiff, kSrgbName, "S", {"scanner.icm"}, false}),
    [](const auto& p) { return std::string(p.param.name); });

struct NoteCase {
    const char* name;
    // The profile's bytes, not a file name as in the two fields after it.
    std::string embedded;
    std::string profile;    // --profile
    std::string convertsBy; // the file of the colour directory whose conversion is expected
    std::string err;        // the whole of standard error
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class ConvertNotes : public ColourToolTest, public testing::WithParamInterface<NoteCase> {};

// The profile given by option wins over the embedded one in each case, and the run succeeds. The
// cases differ in whether standard error says so.
TEST_P(ConvertNotes, TellWhenProfileOverridesADifferentEmbeddedOne) {
    const NoteCase& c = GetParam();
    const Image input = TestImage(24);
    TiffPage page = PageOf(PictureOf(input));
    page.iccProfile = c.embedded;
    WriteTiffFile(PathOf("in.tif"), {page});
    const ToolResult result = Run({"convert", "in.tif", "out.ppm", "--colour-dir", "colour", "--profile", c.profile});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, c.err);
    const Image expected = ConvertedByTheLibrary(input, ColourDir(), c.convertsBy, "", {});
    EXPECT_EQ(PictureInFile(PathOf("out.ppm")), PictureOf(expected));
}

// The first two cases stay silent since the bytes are equal, whether the profile is given by name
// or by path. The note quotes the embedded profile's description where there is one; the five
// bytes "hello" have none, so that note ends earlier, and the damage does not stop the conversion.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ConvertNotes,
    testing::Values(NoteCase{"SameProfile", WideProfileBytes(), kWideName, kWideName, ""},
                    NoteCase{"SameBytesByPath", WideProfileBytes(), std::string("./colour/") + kWideName, kWideName,
                             ""},
                    NoteCase{"OtherProfile", WideProfileBytes(), kSrgbName, kSrgbName,
                             "scanfx: in.tif: converting from --profile 'sRGB Color Space Profile.icm', not from the "
                             "profile embedded in the file ('scanfx Wide RGB (gamma 2.2)')\n"},
                    NoteCase{"DamagedEmbeddedProfile", "hello", kWideName, kWideName,
                             "scanfx: in.tif: converting from --profile 'scanfx Wide RGB.icm', not from the profile "
                             "embedded in the file\n"}),
    [](const auto& p) { return std::string(p.param.name); });

class ConvertStreams : public ColourToolTest {};

TEST_F(ConvertStreams, ReadsPlainInputAndWritesStandardOutput) {
    WriteFile("in.ppm", "P3 1 1 255 10 20 30");
    // The argument after the command line is the file that becomes the tool's standard input.
    const ToolResult result = Run({"convert", "-", "-", "--profile", kSrgbName, "--colour-dir", "colour"}, "in.ppm");
    ASSERT_EQ(result.status, 0) << result.err;
    // Plain PNM goes in and binary PNM comes out. These three samples pass from sRGB to sRGB
    // unchanged, so the comparison is exact, without the tolerance of 1 that the Convert test
    // allows.
    EXPECT_EQ(Hex(result.out), Hex("P6\n1 1\n255\n" + Bytes({10, 20, 30})));
}

struct ConvertFailure {
    const char* name;
    std::string input;
    std::vector<std::string> args; // after "convert in.pnm out.ppm --colour-dir colour"
    int status;
    std::string message; // the whole of standard error; COLOUR is the colour directory
};

void PrintTo(const ConvertFailure& c, std::ostream* os) { *os << c.name; }

// Each case runs twice, once without an output file and once over an existing one. SetUp lays out
// the faulty profiles the cases refer to, and Check holds what both runs have in common: the
// status, the exact message, an empty standard output and no folder left in TMPDIR.
class ConvertFails : public ColourToolTest, public testing::WithParamInterface<ConvertFailure> {
  protected:
    void SetUp() override {
        // Must come first, since it creates the colour directory that the calls below write into.
        ColourToolTest::SetUp();
        AddToColourDir("notes.txt", "hello");
        // An input-class header over nothing: the service lists it for the device but
        // it is no profile.
        AddToColourDir("broken.icm", WithClass(WideProfileBytes().substr(0, 140), "scnr"));
        AddToColourDir("grey.icc", WithSpace(WideProfileBytes(), "GRAY"));
        AddToColourDir("cmyk.icc", WithSpace(WideProfileBytes(), "CMYK"));
        AddToColourDir("link.icc", WithClass(WideProfileBytes(), "link"));
        // The input class gets this one as far as being the device's destination, where its grey
        // colour space is what fails.
        AddToColourDir("grey scanner.icm", WithSpace(WithClass(WideProfileBytes(), "scnr"), "GRAY"));
        WriteFile("in.pnm", GetParam().input);
    }
    void Check(const ToolResult& result) {
        std::string expected = GetParam().message;
        // Puts the real path in for each COLOUR. The search is case-sensitive, so the word
        // "colour" in a message stays. It starts from the front after each replacement, so the
        // path must not contain COLOUR itself.
        for (size_t at; (at = expected.find("COLOUR")) != std::string::npos;) expected.replace(at, 6, ColourDir());
        EXPECT_EQ(result.status, GetParam().status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, expected);
        EXPECT_TRUE(InTemporary().empty());
    }
    std::vector<std::string> Args() const {
        std::vector<std::string> args{"convert", "in.pnm", "out.ppm", "--colour-dir", "colour"};
        // The case's words go last, which makes "more" in ExtraOperand a third operand.
        args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
        return args;
    }
};

TEST_P(ConvertFails, LeavingNoOutputBehind) {
    Check(Run(Args()));
    // The full listing also rules out a temporary file under another name.
    EXPECT_EQ(List(), (std::vector<std::string>{"colour", "in.pnm"}));
}

TEST_P(ConvertFails, LeavingAnExistingOutputUntouched) {
    WriteFile("out.ppm", "the previous output");
    Check(Run(Args()));
    // Shows that a failing run neither empties nor replaces the file that was there.
    EXPECT_EQ(ReadFile("out.ppm"), "the previous output");
    EXPECT_EQ(List(), (std::vector<std::string>{"colour", "in.pnm", "out.ppm"}));
}

// A valid one-pixel RGB image, so that a case using it fails for its profile or its options and
// not for its input.
const std::string kRgb = "P6 1 1 255\n" + Bytes({10, 20, 30});

INSTANTIATE_TEST_SUITE_P(
    Errors, ConvertFails,
    testing::Values(
        ConvertFailure{"Grey8",
                       "P5 1 1 255\n" + Bytes({7}),
                       {"--profile", kSrgbName},
                       1,
                       "scanfx: in.pnm: cannot convert a grey image: only 24- and 48-bit RGB images have colours "
                       "to convert\n"},
        ConvertFailure{"Grey16",
                       "P5 1 1 65535\n" + Bytes({7, 7}),
                       {"--profile", kSrgbName},
                       1,
                       "scanfx: in.pnm: cannot convert a grey image: only 24- and 48-bit RGB images have colours "
                       "to convert\n"},
        ConvertFailure{"OneBit",
                       "P4 1 1\n" + Bytes({0x80}),
                       {"--profile", kSrgbName},
                       1,
                       "scanfx: in.pnm: cannot convert a 1-bit black-and-white image: only 24- and 48-bit RGB "
                       "images have colours to convert\n"},
        ConvertFailure{"Maxval100",
                       "P6 1 1 100\n" + Bytes({10, 20, 30}),
                       {"--profile", kSrgbName},
                       1,
                       "scanfx: in.pnm: cannot convert an image of maxval 100: the colour service reads samples "
                       "as the full range 0 to 255\n"},
        ConvertFailure{"Maxval1000",
                       "P6 1 1 1000\n" + Bytes({0, 1, 0, 2, 0, 3}),
                       {"--profile", kSrgbName},
                       1,
                       "scanfx: in.pnm: cannot convert an image of maxval 1000: the colour service reads samples "
                       "as the full range 0 to 65535\n"},
        ConvertFailure{"NotPnm",
                       "hello",
                       {"--profile", kSrgbName},
                       1,
                       "scanfx: in.pnm: not an image scanfx reads (PNM, TIFF, PNG or JPEG)\n"},
        ConvertFailure{"ProfileNotFound",
                       kRgb,
                       {"--profile", "missing.icm"},
                       1,
                       "scanfx: missing.icm: no profile of that name in the colour directory COLOUR\n"},
        ConvertFailure{"SourceNotAProfile",
                       kRgb,
                       {"--profile", "notes.txt"},
                       1,
                       "scanfx: notes.txt: not an ICC profile (5 bytes, shorter than a header)\n"},
        ConvertFailure{"SourceGrey",
                       kRgb,
                       {"--profile", "grey.icc"},
                       1,
                       "scanfx: grey.icc: a grey profile; convert takes RGB images and RGB profiles\n"},
        ConvertFailure{"SourceDeviceLink",
                       kRgb,
                       {"--profile", "link.icc"},
                       1,
                       "scanfx: link.icc: a device-link profile; convert takes input, display, output and "
                       "colour-space profiles\n"},
        ConvertFailure{"PathCmyk",
                       kRgb,
                       {"--profile", "colour/cmyk.icc"},
                       1,
                       "scanfx: colour/cmyk.icc: a CMYK profile; convert takes RGB images and RGB profiles\n"},
        ConvertFailure{"PathNotAProfile",
                       kRgb,
                       {"--profile", "./colour/notes.txt"},
                       1,
                       "scanfx: ./colour/notes.txt: not an ICC profile (5 bytes, shorter than a header)\n"},
        ConvertFailure{"PathNotThere",
                       kRgb,
                       {"--profile", "./missing.icc"},
                       1,
                       "scanfx: ./missing.icc: cannot be read: No such file or directory\n"},
        ConvertFailure{"PathIsAFolder", kRgb, {"--profile", "colour/"}, 1, "scanfx: colour/: not a regular file\n"},
        ConvertFailure{"DestinationBroken",
                       kRgb,
                       {"--profile", kSrgbName, "--device", "S", "--device-profile", "broken.icm"},
                       1,
                       "scanfx: COLOUR/broken.icm: the destination profile is not an ICC profile (its size field "
                       "says " +
                           std::to_string(WideProfileBytes().size()) + " bytes, the file has 140)\n"},
        ConvertFailure{"DestinationGrey",
                       kRgb,
                       {"--profile", kSrgbName, "--device", "S", "--device-profile", "grey scanner.icm"},
                       1,
                       "scanfx: COLOUR/grey scanner.icm: the destination profile is a grey profile; convert takes "
                       "RGB images and RGB profiles\n"},
        ConvertFailure{"NoProfile",
                       kRgb,
                       {},
                       1,
                       "scanfx: in.pnm: has no embedded ICC profile to convert from; give the source profile with "
                       "--profile\n"},
        ConvertFailure{"GreyWithoutProfile",
                       "P5 1 1 255\n" + Bytes({7}),
                       {},
                       1,
                       "scanfx: in.pnm: cannot convert a grey image: only 24- and 48-bit RGB images have colours "
                       "to convert\n"},
        ConvertFailure{"ExtraOperand",
                       kRgb,
                       {"--profile", kSrgbName, "more"},
                       2,
                       "scanfx convert: unexpected operand 'more' (see 'scanfx convert --help')\n"}),
    [](const auto& p) { return std::string(p.param.name); });

/* The sRGB profile's header alone, its size field and tag count made to say so: a
   profile by its header that the colour service cannot use. */
std::string HeaderOnlyProfile() {
    // 132 bytes are the 128-byte header and the four-byte tag count behind it.
    std::string profile = SrgbProfileBytes().substr(0, 132);
    // ICC numbers are stored high byte first, so these bytes say 132, the true length. That
    // carries the profile past the size check that stops broken.icm.
    profile.replace(0, 4, Bytes({0, 0, 0, 132}));
    // A count of zero tags leaves the service without any colour data to build a transform from.
    profile.replace(128, 4, Bytes({0, 0, 0, 0}));
    return profile;
}

struct EmbeddedFailure {
    const char* name;
    std::string embedded;
    std::string message; // the whole of standard error; COLOUR is the colour directory
};

void PrintTo(const EmbeddedFailure& c, std::ostream* os) { *os << c.name; }

class ConvertFailsOnEmbedded : public ColourToolTest, public testing::WithParamInterface<EmbeddedFailure> {};

// Like ConvertFails, but the profile at fault sits in the image, so the messages begin with the
// image's name and speak of its embedded profile.
TEST_P(ConvertFailsOnEmbedded, SayingWhatTheProfileIs) {
    TiffPage page = PageOf(PictureOf(TestImage(24)));
    page.iccProfile = GetParam().embedded;
    WriteTiffFile(PathOf("in.tif"), {page});
    const ToolResult result = Run({"convert", "in.tif", "out.tif", "--colour-dir", "colour"});
    std::string expected = GetParam().message;
    for (size_t at; (at = expected.find("COLOUR")) != std::string::npos;) expected.replace(at, 6, ColourDir());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, expected);
    EXPECT_FALSE(Exists("out.tif"));
    EXPECT_TRUE(InTemporary().empty());
}

// The first three are turned down for what their header says or lacks. The last has a consistent
// header, so the refusal comes from the colour service, and the message names the destination as
// well.
INSTANTIATE_TEST_SUITE_P(
    Errors, ConvertFailsOnEmbedded,
    testing::Values(
        EmbeddedFailure{"Grey", WithSpace(WideProfileBytes(), "GRAY"),
                        "scanfx: in.tif: its embedded profile is a grey profile; convert takes RGB images and RGB "
                        "profiles\n"},
        EmbeddedFailure{"Abstract", WithClass(WideProfileBytes(), "abst"),
                        "scanfx: in.tif: its embedded profile is an abstract profile; convert takes input, display, "
                        "output and colour-space profiles\n"},
        EmbeddedFailure{"NotAProfile", "hello",
                        "scanfx: in.tif: its embedded profile is not an ICC profile (5 bytes, shorter than a "
                        "header)\n"},
        EmbeddedFailure{"RefusedByTheService", HeaderOnlyProfile(),
                        "scanfx: in.tif: the colour service refused a transform from its embedded profile to sRGB "
                        "Color Space Profile.icm (COLOUR/sRGB Color Space Profile.icm)\n"}),
    [](const auto& p) { return std::string(p.param.name); });

/* The wide-gamut profile grown to 64 KiB by padding that its size field counts. */
std::string LargeWideProfile() {
    std::string profile = WideProfileBytes();
    // The profile must be shorter than 64 KiB to begin with; resize would cut a longer one.
    profile.resize(65536, '\0');
    // 0, 1, 0, 0 is 65536 with the high byte first, which matches the new length.
    profile.replace(0, 4, Bytes({0, 1, 0, 0}));
    return profile;
}

class ConvertMemory : public ColourToolTest, public testing::WithParamInterface<bool> {};

// A source profile of 64 KiB on a one-pixel image: the colour service's copies of it
// count, embedded or given by its path, beside the transform's tables (2 MiB).
TEST_P(ConvertMemory, CountsTheSourceProfilesBytes) {
    const bool embedded = GetParam();
    std::vector<std::string> args{"convert", "in.ppm", "out.tif", "--colour-dir", "colour"};
    if (embedded) {
        TiffPage page = PageOf(PictureOf(TestImage(24)));
        page.iccProfile = LargeWideProfile();
        WriteTiffFile(PathOf("in.tif"), {page});
        args[1] = "in.tif";
    } else {
        SaveImageFile(TestImage(24), PathOf("in.ppm"));
        WriteFile("large.icc", LargeWideProfile());
        args.insert(args.end(), {"--profile", "./large.icc"});
    }
    std::vector<std::string> refused = args;
    refused.insert(refused.end(), {"--max-memory", "120K"});
    const ToolResult tight = Run(refused);
    EXPECT_EQ(tight.status, 1);
    EXPECT_NE(tight.err.find(": converting the colours needs "), std::string::npos) << tight.err;
    EXPECT_FALSE(Exists("out.tif"));
    args.insert(args.end(), {"--max-memory", "3M"});
    const ToolResult roomy = Run(args);
    EXPECT_EQ(roomy.status, 0) << roomy.err;
}

INSTANTIATE_TEST_SUITE_P(Profiles, ConvertMemory, testing::Bool(),
                         [](const auto& p) { return std::string(p.param ? "Embedded" : "ByPath"); });

class ConvertBatchOfProfiles : public ColourToolTest {};

// Workers at once on inputs with two distinct embedded profiles (one of them twice)
// and one without: each converted from its own, the one without refused, and the
// private colour directory gone.
TEST_F(ConvertBatchOfProfiles, ConvertsEachFromItsOwnProfile) {
    const Image input = TestImage(24);
    struct Input {
        const char* file;
        std::string profile; // the file of the colour directory embedded; empty: none
    };
    const Input inputs[] = {
        {"a.tif", kWideName}, {"b.png", kSrgbName}, {"c.tif", kWideName}, {"d.ppm", ""}, {"e.png", kWideName}};
    std::vector<std::string> args{"convert"};
    for (const Input& in : inputs) {
        const std::string name = in.file;
        const std::string profile = in.profile.empty() ? "" : ReadFile(InColourDir(in.profile));
        if (name.ends_with(".tif")) {
            TiffPage page = PageOf(PictureOf(input));
            page.iccProfile = profile;
            WriteTiffFile(PathOf(name), {page});
        } else if (name.ends_with(".png")) {
            PngFile png = PngOf(PictureOf(input));
            png.iccProfile = profile;
            WritePngFile(PathOf(name), png);
        } else {
            SaveImageFile(input, PathOf(name));
        }
        args.push_back(name);
    }
    args.insert(args.end(), {"--output-dir", "out", "--colour-dir", "colour", "-j", "3", "--quiet"});
    const ToolResult result = Run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "scanfx: d.ppm: has no embedded ICC profile to convert from; give the source profile with "
                          "--profile\nscanfx: 1 of 5 files failed\n");
    EXPECT_TRUE(InTemporary().empty());
    for (const Input& in : inputs) {
        if (in.profile.empty()) {
            EXPECT_FALSE(Exists(std::string("out/") + in.file));
            continue;
        }
        const Image expected = ConvertedByTheLibrary(input, ColourDir(), in.profile, "", {});
        EXPECT_EQ(PictureInFile(PathOf(std::string("out/") + in.file)), PictureOf(expected)) << in.file;
    }
}

/* A width x height image of seeded pseudo-random colours over the full range. */
Image RandomImage(uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
    Image image = MakeImage(width, height, bitsPerPixel, DefaultMaxval(bitsPerPixel));
    // The seed comes from the size alone, so repeated calls with the same arguments give equal
    // images.
    uint32_t state = width * 7919 + height;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = image.Row(y);
        // Counts bytes rather than samples: 903 a row for 301 pixels at 24 bits and 1806 at 48,
        // where two random bytes make up one sample. Padding after them is left as MakeImage made
        // it.
        for (uint32_t i = 0; i < width * bitsPerPixel / 8; ++i) {
            state = state * 1103515245u + 12345u;
            // Bits 16 to 23 are used, as the low bits of such a generator repeat quickly.
            row[i] = static_cast<uint8_t>(state >> 16);
        }
    }
    return image;
}

class ConvertStrips : public ColourToolTest {};

// Cut into bands of rows, each converted on a thread of its own through its own colour
// objects, an image comes out as one thread converts it, byte for byte, however many
// strips (more than its rows included).
TEST_F(ConvertStrips, GiveTheBytesOfOneThread) {
    // ConvertImage runs in this process and not in the tool, so no --colour-dir sets the directory
    // for it.
    ASSERT_EQ(ScanfxSetColourDirectory(ColourDir().c_str()), 1);
    ConversionProfiles profiles;
    profiles.sourceName = kWideName;
    profiles.sourceSubject = kWideName;
    profiles.sourceWording = "it";
    for (uint32_t bitsPerPixel : {24u, 48u}) {
        SCOPED_TRACE(bitsPerPixel);
        const Image input = RandomImage(301, 11, bitsPerPixel);
        Image one = input;
        ConvertImage(one, profiles, "image", 1);
        // Without this, a conversion that did nothing would pass the comparisons below.
        EXPECT_NE(one.pixels, input.pixels);
        // Two and three strips do not divide the 11 rows evenly, 11 gives each strip one row, and
        // 50 asks for more strips than there are rows.
        for (uint32_t strips : {2u, 3u, 11u, 50u}) {
            Image striped = input;
            ConvertImage(striped, profiles, "image", strips);
            // The plain comparison reports a mismatch without printing both pixel buffers.
            EXPECT_TRUE(striped.pixels == one.pixels) << strips << " strips";
        }
    }
    ScanfxSetColourDirectory(nullptr);
}

TEST_F(ConvertStrips, AreAsManyAsThreadsWhileEachHasEnoughPixels) {
    struct Case {
        uint32_t width, height, threads, strips;
    };
    // The counts fit the smallest of the threads, the rows and the pixels divided by 262144 and
    // rounded down, but at least 1. For example, 1024 x 1024 gives 4 and one row less gives 3;
    // 2480 x 3508 would allow 33 and is held to its 8 threads; 1048576 x 3 would allow 12 and is
    // held to its 3 rows.
    const Case cases[] = {
        {2480, 3508, 8, 8}, {1024, 1024, 8, 4}, {1024, 1023, 8, 3}, {512, 512, 8, 1},
        {1 << 20, 3, 8, 3}, {1024, 1024, 0, 1}, {1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConversionStrips(c.width, c.height, c.threads), c.strips)
            << c.width << " x " << c.height << " on " << c.threads << " threads";
    }
}

// The tool shares -j out among fewer images than that: one image on four threads is
// converted in strips and written as on one.
TEST_F(ConvertStrips, OneImageOnSeveralThreadsIsWrittenAsOnOne) {
    // By the table in the test above, this size is enough for four strips on four threads.
    SaveImageFile(RandomImage(1024, 1024, 24), PathOf("in.ppm"));
    for (const char* jobs : {"1", "4"}) {
        const ToolResult result = Run({"convert", "in.ppm", "--output-dir", std::string("out") + jobs, "-j", jobs,
                                       "--profile", kWideName, "--colour-dir", "colour", "--quiet"});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    // Compares the whole files, header included.
    EXPECT_EQ(ReadFile(PathOf("out1/in.ppm")), ReadFile(PathOf("out4/in.ppm")));
}

class ColourFiles : public ColourToolTest {};

// A profile file that cannot be read is a problem about the subject given, of a
// file's kind: a file that is not there, a folder, a FIFO (which must not block) and a
// file above the largest profile (sparse: no disk taken).
TEST_F(ColourFiles, AreRefusedAsProblemsOfAFile) {
    ASSERT_EQ(mkfifo(PathOf("fifo.icc").c_str(), 0600), 0);
    ASSERT_TRUE(std::filesystem::create_directory(PathOf("folder.icc")));
    WriteFile(PathOf("huge.icc"), "");
    std::filesystem::resize_file(PathOf("huge.icc"), kLargestProfileBytes + 1);
    const struct {
        const char* file;
        const char* text;
    } cases[] = {
        {"missing.icc", "cannot be read: No such file or directory"},
        {"folder.icc", "not a regular file"},
        {"fifo.icc", "not a regular file"},
        {"huge.icc", "larger than 256 MiB"},
    };
    for (const auto& c : cases) {
        try {
            ReadColourFile(PathOf(c.file), "the profile");
            ADD_FAILURE() << c.file << " read";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.Subject(), "the profile") << c.file;
            EXPECT_EQ(error.Text(), c.text) << c.file;
            EXPECT_EQ(error.Kind(), ProblemKind::kFile) << c.file;
        }
    }
    const std::string wide = WideProfileBytes();
    EXPECT_EQ(ReadColourFile(InColourDir(kWideName), kWideName), std::vector<uint8_t>(wide.begin(), wide.end()));
}

// A profile that memory cannot hold is a problem of memory that ran out, not of the
// file: read in a child process whose address space is too small for it.
TEST_F(ColourFiles, ThatMemoryCannotHoldAreProblemsOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#endif
    WriteFile(PathOf("large.icc"), "");
    std::filesystem::resize_file(PathOf("large.icc"), kLargestProfileBytes);
    const std::string path = PathOf("large.icc");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The pages in use now and 64 MiB more: a quarter of the file's size.
        long pages = 0;
        FILE* statm = fopen("/proc/self/statm", "r");
        if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1) _exit(3);
        fclose(statm);
        const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{64} << 20);
        const struct rlimit room = {limit, limit};
        if (setrlimit(RLIMIT_AS, &room) != 0) _exit(3);
        try {
            ReadColourFile(path, "large.icc");
        } catch (const ToolError& error) {
            _exit(error.Kind() == ProblemKind::kMemory && error.Text() == "cannot be read: not enough memory" ? 0 : 2);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: read; 2: another problem; 3: no limit set";
}

// A conversion set up on its own leaves the colour service's settings as they were:
// the device's associations undone and the colour directory given back, when it is
// set up and when its set-up fails.
TEST_F(ColourFiles, ASharedConversionLeavesTheSettingsAsTheyWere) {
    AddToColourDir("scanner.icc", WithClass(WideProfileBytes(), "scnr"));
    const std::string before = ColourDirectoryInUse();
    ColourOptions options;
    options.profile = kWideName;
    options.device = "Scanner";
    options.deviceProfiles = {"scanner.icc"};
    options.colourDirectory = ColourDir();
    {
        SharedConversion conversion(options);
        EXPECT_EQ(conversion.DestinationPath(), InColourDir("scanner.icc"));
        EXPECT_EQ(ColourDirectoryInUse(), before);
        Image image = RandomImage(17, 5, 24);
        conversion.Convert(image, "image");
    }
    options.profile = "missing.icc";
    EXPECT_THROW(SharedConversion{options}, ToolError);
    EXPECT_EQ(ColourDirectoryInUse(), before);
    ASSERT_EQ(ScanfxSetColourDirectory(ColourDir().c_str()), 1);
    ColourOptions device;
    device.device = "Scanner";
    EXPECT_EQ(ChooseProfiles(device).destination, InColourDir(kSrgbName)) << "the association is still there";
    ScanfxSetColourDirectory(before.c_str());
}

class ConvertInterrupted : public ColourToolTest {
  protected:
    /* Starts convert on a pipe that gives it no input and waits until its private
       colour directory and the two profiles in it are there, before the input is
       read, which never comes; folder is the directory's name. The pipe's writing end
       stays open until Ended. */
    pid_t StartWaiting(std::string& folder) {
        int input[2];
        EXPECT_EQ(pipe(input), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string colour = ColourDir();
        std::vector<std::string> words{SCANFX_TOOL, "convert",      "-",   "-", "--profile",
                                       kWideName,   "--colour-dir", colour};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        writeEnd_ = input[1];

        const auto profilesIn = [this](const std::vector<std::string>& folders) {
            return folders.size() == 1
                       ? std::distance(std::filesystem::directory_iterator(Temporary() + "/" + folders[0]),
                                       std::filesystem::directory_iterator())
                       : 0;
        };
        for (int i = 0; i < 2000 && profilesIn(InTemporary()) < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::vector<std::string> during = InTemporary();
        EXPECT_EQ(profilesIn(during), 2);
        folder = during.empty() ? std::string() : during[0];
        return pid;
    }

    /* Sends signalNumber to the convert that StartWaiting started and gives its wait
       status. */
    int Ended(pid_t pid, int signalNumber) {
        EXPECT_EQ(kill(pid, signalNumber), 0);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        close(writeEnd_);
        return status;
    }

  private:
    int writeEnd_ = -1;
};

// SIGINT while the tool waits for its input: the private colour directory is removed
// and the tool ends by the signal.
TEST_F(ConvertInterrupted, RemovesThePrivateColourDirectory) {
    std::string folder;
    const pid_t pid = StartWaiting(folder);
    EXPECT_EQ(folder.rfind("scanfx-colour-", 0), 0u) << folder;
    const int status = Ended(pid, SIGINT);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(InTemporary().empty());
}

// SIGKILL leaves the private colour directory behind, named with the process's id;
// the next run removes it, and of the folders that look like one only those it can
// tell are stale: of its naming, the user's, not links, of a process that is gone and
// that nobody holds, holding no folder. A link in one is removed, not followed.
TEST_F(ConvertInterrupted, LeavesAfterSigkillWhatTheNextRunRemoves) {
    std::string folder;
    const pid_t pid = StartWaiting(folder);
    const std::string dead = "scanfx-colour-" + std::to_string(pid) + "-";
    EXPECT_EQ(folder.rfind(dead, 0), 0u) << folder;
    EXPECT_EQ(folder.size(), dead.size() + 6) << folder;
    const int status = Ended(pid, SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(InTemporary(), std::vector<std::string>{folder});

    const std::string temporary = Temporary() + "/";
    WriteFile("victim.txt", "kept");
    ASSERT_TRUE(std::filesystem::create_directory(temporary + dead + "linked"));
    std::filesystem::create_symlink(PathOf("victim.txt"), temporary + dead + "linked/victim.txt");
    std::filesystem::create_symlink(Work(), temporary + dead + "linked/work");
    ASSERT_TRUE(std::filesystem::create_directory(PathOf("target")));
    WriteFile("target/file", "kept");
    std::filesystem::create_directory_symlink(PathOf("target"), temporary + dead + "alinks");
    std::vector<std::string> kept{dead + "alinks"};
    ASSERT_TRUE(std::filesystem::create_directories(temporary + dead + "nested/inner"));
    WriteFile(temporary + dead + "nested/file", "kept");
    kept.push_back(dead + "nested");
    const std::string living = "scanfx-colour-" + std::to_string(getpid()) + "-alive1";
    ASSERT_TRUE(std::filesystem::create_directory(temporary + living));
    kept.push_back(living);
    ASSERT_TRUE(std::filesystem::create_directory(temporary + dead + "locked"));
    const int held = open((temporary + dead + "locked").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    kept.push_back(dead + "locked");
    for (const std::string& other : {std::string("scanfx-colour-abcdef"), dead + "toolong", dead + "short"}) {
        ASSERT_TRUE(std::filesystem::create_directory(temporary + other));
        kept.push_back(other);
    }
    if (geteuid() == 0) {
        ASSERT_TRUE(std::filesystem::create_directory(temporary + dead + "others"));
        ASSERT_EQ(chown((temporary + dead + "others").c_str(), 12345, 12345), 0);
        kept.push_back(dead + "others");
    }

    SaveImageFile(TestImage(24), PathOf("in.ppm"));
    const ToolResult result = Run({"convert", "in.ppm", "out.ppm", "--profile", kWideName, "--colour-dir", "colour"});
    close(held);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> left = InTemporary();
    std::sort(left.begin(), left.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
    EXPECT_EQ(ReadFile("victim.txt"), "kept");
    EXPECT_EQ(ReadFile("target/file"), "kept");
    EXPECT_TRUE(Exists("in.ppm"));
}

} // namespace
