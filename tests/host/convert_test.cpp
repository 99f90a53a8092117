// scanfx convert: RGB images converted between real profiles by the library, compared
// with the library called directly in this process on the same pixels; and its errors,
// after which no output is left behind.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "colour_files.h"
#include "host/formats/image.h"
#include "host/formats/image_file.h"
#include "host/library/wide_text.h"
#include "scanfx/colour_setup.h"
#include "scanfx/scanfx.h"

namespace {

WideString Wide(const std::string& text) {
    WideString wide;
    EXPECT_TRUE(Utf8ToWide(text, wide)) << text;
    return wide;
}

/* Samples of a pixel of a 24- or 48-bit image. */
uint32_t Sample(const Image& image, uint32_t x, uint32_t y, uint32_t channel) {
    const uint8_t* row = image.Row(y);
    if (image.bitsPerPixel == 24) return row[3 * x + channel];
    return row[6 * x + 2 * channel] | (uint32_t{row[6 * x + 2 * channel + 1]} << 8);
}

void SetSample(Image& image, uint32_t x, uint32_t y, uint32_t channel, uint32_t value) {
    uint8_t* row = image.Row(y);
    if (image.bitsPerPixel == 24) {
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
    const uint32_t fixed[][3] = {{0, 0, 0},    {full, full, full}, {full / 2, full / 2, full / 2},
                                 {full, 0, 0}, {0, full, 0},       {0, 0, full}};
    uint32_t state = 12345;
    for (uint32_t i = 0; i < 15; ++i) {
        for (uint32_t c = 0; c < 3; ++c) {
            state = state * 1103515245u + 12345u;
            const uint32_t value = i < 6 ? fixed[i][c] : (state >> 8) % (full + 1);
            SetSample(image, i % 5, i / 5, c, value);
        }
    }
    return image;
}

struct ColourObjectDeleter {
    void operator()(CICMFunction* object) const { DeleteICMObj(object); }
};

/* image converted by the library in this process: all its pixels packed into one
   buffer and translated in one call, from profile to the destination it resolves in
   colourDir for device (none when empty), whose profiles are associated first. */
Image ConvertedByTheLibrary(const Image& image, const std::string& colourDir, const std::string& profile,
                            const std::string& device, const std::vector<std::string>& deviceProfiles) {
    EXPECT_EQ(ScanfxSetColourDirectory(colourDir.c_str()), 1);
    for (const std::string& file : deviceProfiles) {
        EXPECT_EQ(AssociateColorProfileWithDeviceW(nullptr, Wide(file).c_str(), Wide(device).c_str()), 1);
    }
    CICMFunction* raw = nullptr;
    CreateICMObj(&raw);
    std::unique_ptr<CICMFunction, ColourObjectDeleter> object(raw);
    object->Init(0, device.empty() ? nullptr : Wide(device).c_str(), 0, Wide(profile).c_str());
    EXPECT_EQ(object->CreateTransform(3, 2, 0), 0);

    const uint32_t pixelBytes = image.bitsPerPixel / 8;
    const uint32_t rowBytes = image.width * pixelBytes;
    std::vector<uint8_t> packed;
    for (uint32_t y = 0; y < image.height; ++y) packed.insert(packed.end(), image.Row(y), image.Row(y) + rowBytes);
    EXPECT_EQ(object->TranslateBuffer(packed.data(), image.width * image.height, 0, image.bitsPerPixel), 0);
    Image converted = image;
    for (uint32_t y = 0; y < image.height; ++y) {
        std::copy(packed.begin() + y * rowBytes, packed.begin() + (y + 1) * rowBytes, converted.Row(y));
    }
    ScanfxSetColourDirectory(nullptr);
    return converted;
}

struct ConvertCase {
    const char* name;
    uint32_t bitsPerPixel;
    std::string profile;
    std::string device;
    std::vector<std::string> deviceProfiles;
    bool identity; // source and destination are both the sRGB profile
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class Convert : public ColourToolTest, public testing::WithParamInterface<ConvertCase> {};

TEST_P(Convert, GivesWhatTheLibraryGivesForThePixels) {
    const ConvertCase& c = GetParam();
    AddToColourDir("scanner.icm", WithClass(WideProfileBytes(), "scnr"));
    const Image input = TestImage(c.bitsPerPixel);
    SaveImageFile(input, PathOf("in.ppm"));
    std::vector<std::string> args{"convert", "in.ppm", "out.ppm", "--profile", c.profile, "--colour-dir", "colour"};
    if (!c.device.empty()) args.insert(args.end(), {"--device", c.device});
    for (const std::string& file : c.deviceProfiles) args.insert(args.end(), {"--device-profile", file});
    const ToolResult result = Run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");

    const LoadedImage output = ReadImageFile(PathOf("out.ppm"));
    EXPECT_EQ(output.format, "P6");
    ASSERT_EQ(output.image.width, input.width);
    ASSERT_EQ(output.image.height, input.height);
    ASSERT_EQ(output.image.bitsPerPixel, input.bitsPerPixel);
    EXPECT_EQ(output.image.maxval, input.maxval);
    const Image expected = ConvertedByTheLibrary(input, ColourDir(), c.profile, c.device, c.deviceProfiles);
    EXPECT_EQ(Hex(std::string(output.image.pixels.begin(), output.image.pixels.end())),
              Hex(std::string(expected.pixels.begin(), expected.pixels.end())));

    // sRGB to sRGB keeps the colours up to the rounding of 16-bit arithmetic (an 8-bit
    // sample comes back by truncating division); other profiles must change them.
    const uint32_t tolerance = c.bitsPerPixel == 24 ? 1 : 8;
    bool changed = false;
    for (uint32_t y = 0; y < input.height; ++y) {
        for (uint32_t x = 0; x < input.width; ++x) {
            for (uint32_t channel = 0; channel < 3; ++channel) {
                const int64_t in = Sample(input, x, y, channel);
                const int64_t out = Sample(output.image, x, y, channel);
                if (c.identity) {
                    EXPECT_LE(llabs(in - out), tolerance) << "pixel " << x << "," << y << " channel " << channel;
                }
                changed = changed || in != out;
            }
        }
    }
    if (!c.identity) {
        EXPECT_TRUE(changed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, Convert,
    testing::Values(ConvertCase{"WideToSrgb8", 24, kWideName, "", {}, false},
                    ConvertCase{"WideToSrgb16", 48, kWideName, "", {}, false},
                    ConvertCase{"SrgbToSrgb8", 24, kSrgbName, "", {}, true},
                    ConvertCase{"SrgbToSrgb16", 48, kSrgbName, "", {}, true},
                    ConvertCase{"SrgbToScanner8", 24, kSrgbName, "Convert scanner", {"scanner.icm"}, false},
                    ConvertCase{"SrgbToScanner16", 48, kSrgbName, "Convert scanner", {"scanner.icm"}, false}),
    [](const auto& p) { return std::string(p.param.name); });

class ConvertStreams : public ColourToolTest {};

TEST_F(ConvertStreams, ReadsPlainInputAndWritesStandardOutput) {
    WriteFile("in.ppm", "P3 1 1 255 10 20 30");
    const ToolResult result = Run({"convert", "-", "-", "--profile", kSrgbName, "--colour-dir", "colour"}, "in.ppm");
    ASSERT_EQ(result.status, 0) << result.err;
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

class ConvertFails : public ColourToolTest, public testing::WithParamInterface<ConvertFailure> {
  protected:
    void SetUp() override {
        ColourToolTest::SetUp();
        AddToColourDir("notes.txt", "hello");
        // An input-class header over nothing: the service lists it for the device but
        // cannot open it as a profile.
        AddToColourDir("broken.icm", WithClass(WideProfileBytes().substr(0, 140), "scnr"));
        WriteFile("in.pnm", GetParam().input);
    }
    void Check(const ToolResult& result) {
        std::string expected = GetParam().message;
        for (size_t at; (at = expected.find("COLOUR")) != std::string::npos;) expected.replace(at, 6, ColourDir());
        EXPECT_EQ(result.status, GetParam().status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, expected);
    }
    std::vector<std::string> Args() const {
        std::vector<std::string> args{"convert", "in.pnm", "out.ppm", "--colour-dir", "colour"};
        args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
        return args;
    }
};

TEST_P(ConvertFails, LeavingNoOutputBehind) {
    Check(Run(Args()));
    EXPECT_EQ(List(), (std::vector<std::string>{"colour", "in.pnm"}));
}

TEST_P(ConvertFails, LeavingAnExistingOutputUntouched) {
    WriteFile("out.ppm", "the previous output");
    Check(Run(Args()));
    EXPECT_EQ(ReadFile("out.ppm"), "the previous output");
    EXPECT_EQ(List(), (std::vector<std::string>{"colour", "in.pnm", "out.ppm"}));
}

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
                       "scanfx: in.pnm: not a PNM file (no P1 to P6 "
                       "at the start)\n"},
        ConvertFailure{"ProfileNotFound",
                       kRgb,
                       {"--profile", "missing.icm"},
                       1,
                       "scanfx: missing.icm: no profile of that name in the colour directory COLOUR\n"},
        ConvertFailure{"SourceNotAProfile",
                       kRgb,
                       {"--profile", "notes.txt"},
                       1,
                       "scanfx: notes.txt: the colour service refused a transform from it to sRGB Color Space "
                       "Profile.icm (COLOUR/sRGB Color Space Profile.icm)\n"},
        ConvertFailure{"DestinationBroken",
                       kRgb,
                       {"--profile", kSrgbName, "--device", "S", "--device-profile", "broken.icm"},
                       1,
                       "scanfx: sRGB Color Space Profile.icm: the colour service refused a transform from it to "
                       "broken.icm (COLOUR/broken.icm)\n"},
        ConvertFailure{"NoProfile",
                       kRgb,
                       {},
                       2,
                       "scanfx convert: give the source profile with --profile (see 'scanfx convert --help')\n"},
        ConvertFailure{"ExtraOperand",
                       kRgb,
                       {"--profile", kSrgbName, "more"},
                       2,
                       "scanfx convert: unexpected operand 'more' (see 'scanfx convert --help')\n"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
