// SPDX-License-Identifier: MIT
// Settings below the command line and the options bound to them: a refusal names its
// settings by their fields and each front end spells them (the command line as its
// options, with the value's form where it shows one); options land in the fields they
// are bound to, each of its kind; reading an option a command has not, or into a field
// of another kind, is an internal error; groups are composed of spans in order.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/commands/commands.h"
#include "host/cli/options.h"
#include "host/core/problem.h"
#include "host/core/size_request.h"
#include "host/formats/formats.h"
#include "host/library/colour.h"
#include "host/library/scaler.h"

namespace {

/* A command of its own, so that the bindings are tried on options no real command
   reads this way. */
const Choice kShapes[] = {{"round", 1, "round"}, {"square", 2, "square"}};
const ChoiceList kShapeChoices = Choices(kShapes);
constexpr OptionDef kFlagOption = {"--flag", nullptr, ValueKind::kFlag, nullptr, "a flag", nullptr};
constexpr OptionDef kNameOption = {"--name", nullptr, ValueKind::kText, "NAME", "a name", nullptr};
constexpr OptionDef kTagOption = {"--tag", nullptr, ValueKind::kText, "TAG", "tags", nullptr, nullptr, 0, true};
constexpr OptionDef kSizeOption = {"--size", nullptr, ValueKind::kPixels, "N", "a size", nullptr};
constexpr OptionDef kShapeOption = {"--shape", nullptr, ValueKind::kChoice, "S", "a shape", nullptr, &kShapeChoices};
constexpr OptionDef kShareOption = {"--share", nullptr, ValueKind::kPercent, "P", "a share", "1", nullptr, 0, false,
                                    nullptr,   true};
constexpr OptionDef kOtherOption = {"--other", nullptr, ValueKind::kFlag, nullptr, "of no command", nullptr};
const OptionDef kFirstOptions[] = {kFlagOption, kNameOption, kTagOption};
const OptionDef kSecondOptions[] = {kSizeOption, kShapeOption};

enum class Shape { kNone, kRound, kSquare };

int RunNothing(const ParsedArguments&) { return 0; }

const CommandDef kTestCommand = {
    "test",        "test", "a test",
    "scanfx test", "",     {Group("All", Span(kFirstOptions), Span(kSecondOptions), Span(kShareOption))},
    nullptr,       "",     RunNothing};

TEST(Settings, LandInTheFieldsTheyAreBoundTo) {
    const ParsedArguments parsed = ParseArguments(
        kTestCommand, {"--flag", "--tag", "a", "--size=12", "--tag=b", "--shape", "SQUARE", "--share", "x"});
    bool flag = false;
    std::optional<std::string> name;
    std::vector<std::string> tags;
    uint32_t size = 0;
    Shape shape = Shape::kNone;
    std::optional<uint64_t> share;
    parsed.Bind({{kFlagOption, flag},
                 {kNameOption, name},
                 {kTagOption, tags},
                 {kSizeOption, size},
                 {kShapeOption, shape},
                 {kShareOption, share}});
    EXPECT_TRUE(flag);
    EXPECT_FALSE(name.has_value());
    EXPECT_EQ(tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(shape, Shape::kSquare);
    // An optional value left out sets 0; one given lands in thousandths of a percent.
    ASSERT_TRUE(share.has_value());
    EXPECT_EQ(*share, 0u);
    EXPECT_EQ(parsed.operands, std::vector<std::string>{"x"});
    std::optional<uint64_t> given;
    ParseArguments(kTestCommand, {"--share=2.5"}).Bind({{kShareOption, given}});
    EXPECT_EQ(given, uint64_t{2500});
    EXPECT_EQ(ParseArguments(kTestCommand, {"--size", "7"}).GivenText(kSizeOption), "7");
}

TEST(Settings, OfAnotherKindOrCommandAreInternalErrors) {
    const ParsedArguments parsed = ParseArguments(kTestCommand, {"--name", "n", "--size", "3"});
    std::string text;
    uint32_t number = 0;
    bool flag = false;
    EXPECT_THROW(parsed.Bind({{kSizeOption, text}}), std::logic_error);
    EXPECT_THROW(parsed.Bind({{kNameOption, number}}), std::logic_error);
    EXPECT_THROW(parsed.Bind({{kOtherOption, flag}}), std::logic_error);
    EXPECT_THROW(parsed.Has(kOtherOption), std::logic_error);
    EXPECT_FALSE(parsed.Takes(kOtherOption));
    EXPECT_TRUE(parsed.Takes(kShapeOption));
}

TEST(Settings, GroupsAreTheirSpansInOrder) {
    std::vector<std::string> names;
    for (const OptionDef* option : kTestCommand.groups[0].Options()) names.push_back(option->name);
    EXPECT_EQ(names, (std::vector<std::string>{"--flag", "--name", "--tag", "--size", "--shape", "--share"}));
    // scan's files are the writing options of scale's, then --max-memory and --backs.
    std::vector<std::string> scanFiles;
    for (const OptionGroup& group : kScanCommand.groups) {
        if (group.title != nullptr && std::string(group.title) == "Files") {
            for (const OptionDef* option : group.Options()) scanFiles.push_back(option->name);
        }
    }
    EXPECT_EQ(scanFiles,
              (std::vector<std::string>{"--format", "--compress", "--output-depth", "--artist", "--copyright",
                                        "--description", "--quality", "--subsampling", "--max-memory", "--backs"}));
}

/* The text of a refusal that check throws, with fields as their names in braces and
   value forms as "<form>", to see what is a field and what is words. */
std::string Marked(const std::function<void()>& check) {
    try {
        check();
    } catch (const FieldError& error) {
        return error.Text([](const FieldPiece& piece) {
            return piece.kind == FieldPiece::Kind::kField ? "{" + piece.text + "}" : "<" + piece.text + ">";
        });
    }
    return "";
}

TEST(Settings, RefusalsNameTheirSettingsByField) {
    SizeRequest both;
    both.dpi = Density{100000, 100000};
    both.width = 3;
    EXPECT_EQ(Marked([&] { CheckSizeRequest(both); }),
              "{dpi} cannot be combined with {width}, {height}, {percent} or {fit}");
    SizeRequest enlarge;
    enlarge.enlarge = true;
    enlarge.width = 3;
    EXPECT_EQ(Marked([&] { CheckSizeRequest(enlarge); }), "{enlarge} is for {fit}");
    ColourOptions colour;
    colour.deviceProfiles = {"a.icc"};
    EXPECT_EQ(Marked([&] { CheckColourOptions(colour); }), "{device_profile} needs {device}");
    EXPECT_EQ(Marked([] { CheckCompression(ImageFormat::kPnm, Compression::kLzw); }),
              "{compression} is for TIFF, PNG and PDF; PNM is never compressed");
    // A user's text stays words, braces and all.
    colour = ColourOptions();
    colour.colourDirectory = "{a}\\b";
    EXPECT_EQ(Marked([&] { CheckColourOptions(colour); }),
              "{colour_dir} cannot take a path with a backslash ('{a}\\b'): the library reads a backslash as a folder "
              "separator");
    ScaleRequest dpi;
    dpi.size.dpi = Density{100000, 100000};
    try {
        ScaleTargetSize(dpi, ImageShape(), Resolution(), "page.pgm");
        ADD_FAILURE() << "no refusal";
    } catch (const FieldError& error) {
        EXPECT_EQ(error.Subject(), "page.pgm");
        EXPECT_STREQ(error.what(), "page.pgm: has no resolution to scale to dpi from; give it with source_dpi");
        EXPECT_EQ(CommandLineText(kScaleCommand, error),
                  "has no resolution to scale to --dpi from; give it with --source-dpi N (or XxY)");
    }
}

TEST(Settings, TheCommandLineSpellsFieldsAsItsOptions) {
    const FieldError compression({Field("compression"), " is for TIFF"});
    EXPECT_EQ(CommandLineText(kScaleCommand, compression), "--compress is for TIFF");
    const FieldError colourDir({Field("colour_dir"), " and ", Field("device_profile")});
    EXPECT_EQ(CommandLineText(kConvertCommand, colourDir), "--colour-dir and --device-profile");
    const FieldError value({Field("width"), ValueForm("width")});
    EXPECT_EQ(CommandLineText(kScaleCommand, value), "--width W");
}

} // namespace
