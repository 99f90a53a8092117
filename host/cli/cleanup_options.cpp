// SPDX-License-Identifier: MIT
/* The clean-up options' table and their reading. */
#include "host/cli/cleanup_options.h"

namespace {

// Defines the clean-up options and turns what was parsed into a CleanupSettings. Each option
// constant is used twice: kCleanupOptions lists it for the option group, and ReadCleanupSettings
// binds it to the field it sets, so a new option has to be added in both places. Most values go
// straight into their field; --skip-blank passes through a variable of its own, because its unit
// differs from the library's and its value may be left to the default.
const Choice kTurns[] = {
    {"90", 90, "a quarter turn clockwise"},
    {"180", 180, "a half turn"},
    {"270", 270, "a quarter turn counter-clockwise"},
};
// kRotateOption keeps the address of this list, so the list must stay an object of static lifetime
// declared ahead of it.
const ChoiceList kTurnChoices = Choices(kTurns);

// --skip-blank's default as the help shows it: the library's, 30 millionths.
static_assert(kScanfxBlankDefaultMillionths == 30, "--skip-blank's help gives the default as 0.003 (percent)");

constexpr OptionDef kAutoOrientOption = {
    "--auto-orient",
    nullptr,
    ValueKind::kFlag,
    nullptr,
    "apply the orientation the file states (TIFF or EXIF: turned or mirrored), and write orientation 1",
    nullptr};
constexpr OptionDef kRotateOption = {"--rotate",
                                     nullptr,
                                     ValueKind::kChoice,
                                     "DEGREES",
                                     "turn every page clockwise by 90, 180 or 270 degrees, exactly",
                                     nullptr,
                                     &kTurnChoices};
constexpr OptionDef kCropBorderOption = {
    "--crop-border",
    nullptr,
    ValueKind::kFlag,
    nullptr,
    "crop to the sheet, found against a dark or light lid or feeder background (the colour of the scan's outer "
    "frame): the rows and columns of which more than a 64th differs from it",
    nullptr};
constexpr OptionDef kDeskewOption = {
    "--deskew",
    nullptr,
    ValueKind::kFlag,
    nullptr,
    "straighten the page: the skew of its text lines or rules (within 10 degrees, to a hundredth) is found from "
    "projection profiles and the page turned back by bilinear interpolation (line art through grey and a "
    "threshold), the uncovered corners filled with the page's background; a page without lines is left as it is",
    nullptr};
constexpr OptionDef kDespeckleOption = {
    "--despeckle",
    nullptr,
    ValueKind::kCount,
    "N",
    "remove black specks of at most N pixels (8-connected); on grey and colour pages, specks of pixels darker than "
    "half the background, which take the background's colour",
    nullptr,
    nullptr,
    static_cast<uint32_t>(kScanfxDespeckleLimit)};
// The values are given by position, so those ahead of the last one are written out even where they
// are null, 0 or false. 0.003 percent is 0.00003 of the page, which is the 30 millionths asserted
// above.
constexpr OptionDef kSkipBlankOption = {
    "--skip-blank",
    nullptr,
    ValueKind::kPercent,
    "PERCENT",
    "leave blank pages out: pages whose central area (a tenth of each side left out) has less than PERCENT of dark "
    "pixels, noise, dust and faint show-through from the back not counted; the default keeps a page with one word, "
    "a short line, a signature or a stamp",
    "0.003",
    nullptr,
    0,
    false,
    nullptr,
    true};

// The group's heading promises the user that the clean-up runs in the order of this list, so the
// list must follow the order in which the steps are really applied.
const OptionDef kCleanupOptions[] = {kAutoOrientOption, kRotateOption,    kCropBorderOption,
                                     kDeskewOption,     kDespeckleOption, kSkipBlankOption};

} // namespace

const OptionGroup kCleanupOptionGroup = Group("Clean-up, in this order, before the size options", kCleanupOptions);

CleanupSettings ReadCleanupSettings(const ParsedArguments& parsed) {
    CleanupSettings settings;
    // Stays empty when the option is absent, which keeps that case apart from the option given
    // with 0.
    std::optional<uint64_t> skipBlank; /* thousandths of a percent; 0: the default */
    parsed.Bind({{kAutoOrientOption, settings.autoOrient},
                 {kRotateOption, settings.rotate},
                 {kCropBorderOption, settings.cropBorder},
                 {kDeskewOption, settings.deskew},
                 {kDespeckleOption, settings.despeckle},
                 {kSkipBlankOption, skipBlank}});
    if (skipBlank) {
        // Set for 0 too: the option is then on, and blankMillionths keeps the value that
        // CleanupSettings starts with.
        settings.skipBlank = true;
        // Thousandths of a percent are tens of millionths.
        if (*skipBlank != 0) {
            // 100000 thousandths are 100 percent. The bound is checked before the conversion, so
            // the product is at most 1000000 and fits an int32_t; half a percent arrives as 500
            // and becomes 5000 millionths.
            if (*skipBlank > 100000) parsed.Refuse("--skip-blank takes a percentage of the page, up to 100");
            settings.blankMillionths = static_cast<int32_t>(*skipBlank * 10);
        }
    }
    return settings;
}
