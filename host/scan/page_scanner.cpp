// SPDX-License-Identifier: MIT
/* A scan's device set up, and its pages read and made what is written. */
#include "host/scan/page_scanner.h"

#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <utility>

#include "host/core/memory_budget.h"
#include "host/core/problem.h"
#include "host/core/progress.h"
#include "host/core/text.h"
#include "host/library/colour.h"
#include "host/library/depth.h"
#include "host/library/wide_text.h"

namespace {

// The word follows "--mode " in error messages. SetModeAndDepth also compares its flag with the
// literal "--mode lineart" to choose the wording of two messages, so the line-art word must stay
// the same in both places.
const char* ModeWord(ScanMode mode) {
    switch (mode) {
    case ScanMode::kLineart: return "lineart";
    case ScanMode::kGrey: return "gray";
    case ScanMode::kColour: return "color";
    default: return "";
    }
}

/* The local time as TIFF's DateTime writes it: "2027:01:04 08:30:00". */
std::string DateTimeNow() {
    const time_t now = time(nullptr);
    struct tm local;
    // The buffer starts as an empty string, so a failed localtime_r gives an empty text rather
    // than stray bytes. The format yields 19 characters and a terminator, well within 32.
    char text[32] = "";
    if (localtime_r(&now, &local) != nullptr) strftime(text, sizeof(text), "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

/* The density of a resolution in dpi, in thousandths, as --dpi's are. */
Density DensityOf(double dpi) {
    // Adding 0.5 before the cast rounds to the nearest thousandth instead of cutting off: 299.9996
    // dpi becomes 299999.6, then 300000. A resolution of 0 gives a density of 0.
    const uint64_t thousandths = static_cast<uint64_t>(dpi * 1000 + 0.5);
    return Density{thousandths, thousandths};
}

} // namespace

// Clears the counts along with the line, so that the new page cannot be drawn with the figures of
// the page before it.
void ScanProgress::Start(uint32_t page) {
    line_.Restart();
    page_ = page;
    done_ = 0;
    expected_ = 0;
}

// The figures are stored even when the line is not yet due for redrawing, so that End can show the
// last ones received.
void ScanProgress::Update(uint64_t done, uint64_t expected) {
    done_ = done;
    expected_ = expected;
    if (line_.Drawn() && line_.Due()) Draw();
}

// Draws once more without asking whether the line is due, as the last Update may have stored its
// figures without drawing them. Does nothing when no line was shown.
void ScanProgress::End() {
    if (!line_.Shown()) return;
    Draw();
    line_.End();
}

void ScanProgress::Draw() {
    const double seconds = line_.Seconds();
    // The rate is the average over the line's time, not the speed of the moment: 30,000,000 bytes
    // in 4 seconds give 7,500,000 a second. With no time elapsed it is 0, which avoids a division
    // by zero.
    const uint64_t rate = seconds > 0 ? static_cast<uint64_t>(static_cast<double>(done_) / seconds) : 0;
    std::string text = "page " + std::to_string(page_) + ": " + MemoryText(done_);
    if (expected_ != 0) text += " of " + MemoryText(expected_);
    line_.Draw(text + ", " + MemoryText(rate) + "/s");
}

void PageScanner::SetUp() {
    // The source first: a feeder may offer other modes and resolutions than the glass.
    SetSource();
    SetModeAndDepth();
    SetResolution();
    // The device's own options after the tool's names for its settings, so that the
    // ones those make active can be set; the area judged against the reach the
    // device has as set.
    SetDeviceOptions();
    SetArea();
    // Read back from the device instead of taken from the settings: the user may have asked for no
    // resolution, or one of the device's own options may have changed it. Zero stands for unknown,
    // and ScanPage then records no resolution in the page.
    const std::optional<DeviceOption> resolution = device_.Option("resolution");
    resolution_ = resolution && resolution->active && resolution->unit == "dpi" ? resolution->currentNumber : 0;
    // Only a size given as --dpi needs the scan's own resolution, so other sizes pass without one.
    // Refusing here spares the user a whole scan that could not be scaled.
    if (settings_.resize && settings_.size.dpi.xThousandths != 0 && resolution_ <= 0) {
        throw ToolError(device_.Name(), "the device states no resolution for --dpi to scale from");
    }
    // Both checks ask the device what it will send as it is now set, colour or grey and at how
    // many bits, so they must follow every step that changes its options.
    PlanColour();
    CheckOutputDepth();
}

// With no source asked for, only an unprompted batch changes anything, and only on a device with a
// source option that can be set; otherwise the device keeps its source. A source asked for by flag
// is stricter: a device without that choice is an error.
void PageScanner::SetSource() {
    const std::optional<DeviceOption> sources = device_.Option("source");
    ScanSource wanted = settings_.source;
    if (wanted == ScanSource::kAsSet) {
        // A batch reads the feeder: the device's, when it has a choice of sources; a
        // prompted one the source as set.
        if (!settings_.batch || settings_.prompt || !sources || !sources->active || !sources->settable) return;
        const std::string feeder = DeviceSourceFor(*sources, ScanSource::kFeeder);
        if (feeder.empty()) {
            throw ToolError(device_.Name(), "--batch scans from a document feeder, and the device offers none (its "
                                            "sources are " +
                                                OfferedValues(*sources) + ")");
        }
        device_.SetText("source", feeder);
        return;
    }
    const std::string flag = wanted == ScanSource::kFlatbed  ? "--source flatbed"
                             : wanted == ScanSource::kFeeder ? "--source adf"
                                                             : "--source duplex";
    if (!sources || !sources->active || !sources->settable) {
        throw ToolError(flag, "device " + device_.Name() + " offers no choice of source");
    }
    const std::string name = DeviceSourceFor(*sources, wanted);
    if (name.empty()) throw ToolError(flag, "device " + device_.Name() + " offers " + OfferedValues(*sources));
    device_.SetText("source", name);
}

void PageScanner::SetDeviceOptions() {
    for (const Setting& setting : settings_.deviceOptions) {
        const std::string flag = "--device-option " + setting.name + "=" + setting.value;
        const std::string device = "device " + device_.Name();
        // Looked up afresh for each setting, as one set earlier in the list may have made this one
        // active or changed what it offers. The settings are therefore applied in the order given,
        // and those before a refused one have already reached the device.
        const std::optional<DeviceOption> option = device_.Option(setting.name);
        if (!option) {
            throw ToolError(flag, device + " has no option '" + setting.name + "' ('scanfx devices --device " +
                                      device_.Name() + "' lists its options)");
        }
        if (!option->settable) throw ToolError(flag, device + " sets " + setting.name + " itself, not by software");
        if (!option->active) throw ToolError(flag, device + " has " + setting.name + " inactive as it is set");
        if (option->button) {
            throw ToolError(flag, device + "'s " + setting.name + " is a button, which takes no value");
        }
        const std::string offered = device + " offers " + OfferedValues(*option) + " for " + setting.name;
        if (option->boolean) {
            const std::string value = LowerAscii(setting.value);
            if (value != "yes" && value != "no") throw ToolError(flag, offered);
            device_.SetBoolean(setting.name, value == "yes");
        } else if (option->text) {
            std::string value = setting.value;
            if (!option->names.empty()) {
                // Emptied first, so that an empty value after the loop means no match. Letter case
                // is ignored, but the device is sent its own spelling: "FLATBED" against an
                // offered "Flatbed" sends "Flatbed". An option that lists no names gets the text
                // as the user typed it.
                value.clear();
                for (const std::string& name : option->names) {
                    if (LowerAscii(name) == LowerAscii(setting.value)) value = name;
                }
                if (value.empty()) throw ToolError(flag, offered);
            }
            device_.SetText(setting.name, value);
        } else if (option->single) {
            // A decimal number, as the device's values are shown.
            const std::string& text = setting.value;
            char* end = nullptr;
            // strtod skips leading white space and stops at the first character it cannot use, so
            // both ends are checked by hand. Empty text and " 5" become NAN, "5mm" leaves end at
            // "m", and "1e999" overflows to infinity; all of them are refused with the list of
            // what the device offers.
            const double value =
                text.empty() || isspace(static_cast<unsigned char>(text[0])) ? NAN : strtod(text.c_str(), &end);
            if (isnan(value) || isinf(value) || end == nullptr || *end != '\0' || !OffersNumber(*option, value)) {
                throw ToolError(flag, offered);
            }
            device_.SetNumber(setting.name, value);
        } else {
            throw ToolError(flag,
                            device + "'s " + setting.name + " takes a list of numbers, which scanfx does not set");
        }
    }
}

void PageScanner::SetModeAndDepth() {
    const std::string device = device_.Name();
    uint32_t depth = settings_.depth;
    // Whether the device must take the depth: one asked for, or the 1 bit that makes
    // a grey mode line art.
    bool required = depth != 0 && settings_.mode != ScanMode::kLineart;
    // The flag that a depth error will blame. It changes to the mode's flag when line art falls
    // back to a grey mode, since the 1 bit then comes from --mode and not from --depth.
    std::string flag = "--depth " + std::to_string(depth);
    if (settings_.mode != ScanMode::kAsSet) {
        const std::string modeFlag = std::string("--mode ") + ModeWord(settings_.mode);
        const std::optional<DeviceOption> modes = device_.Option("mode");
        if (!modes || !modes->active || !modes->settable) {
            throw ToolError(modeFlag, "device " + device + " offers no choice of mode");
        }
        // With --mode lineart on a device offering only "Gray" and "Color", the first search finds
        // nothing, the second finds "Gray", and depth 1 becomes required. If that device offers
        // only depths 8 and 16, the scan is refused below rather than made in grey.
        std::string name = DeviceModeFor(*modes, settings_.mode);
        if (name.empty() && settings_.mode == ScanMode::kLineart) {
            // Line art from a device without such a mode: grey at 1 bit.
            name = DeviceModeFor(*modes, ScanMode::kGrey);
            required = !name.empty();
            flag = modeFlag;
        }
        if (name.empty()) throw ToolError(modeFlag, "device " + device + " offers " + OfferedValues(*modes));
        device_.SetText("mode", name);
        // Line art overrides any --depth. In a mode of its own the 1 bit is only tried, so a
        // device with no depth option there is accepted.
        if (settings_.mode == ScanMode::kLineart) depth = 1;
        // A mode chosen without a depth tries 8 bits, so that a depth left on the device from
        // earlier does not decide. As required is false here, a device that does not offer 8
        // simply keeps its own depth.
        if (depth == 0) depth = 8;
    }
    if (depth == 0) return;
    // Asked for only after the mode is set, because the mode can decide whether the depth is
    // active and which values it takes.
    const std::optional<DeviceOption> depths = device_.Option("depth");
    if (!depths || !depths->active || !depths->settable) {
        if (!required) return;
        throw ToolError(flag, "device " + device + " offers no choice of depth" +
                                  (flag == "--mode lineart" ? " in its grey mode, and no line-art mode" : ""));
    }
    if (!OffersNumber(*depths, depth)) {
        if (!required) return;
        throw ToolError(flag, "device " + device + " offers " + OfferedValues(*depths) +
                                  (flag == "--mode lineart" ? " in its grey mode, and no line-art mode" : ""));
    }
    device_.SetNumber("depth", depth);
}

// A resolution of 0 in the settings means that none was asked for, and the device keeps its own.
void PageScanner::SetResolution() {
    const std::optional<DeviceOption> option = device_.Option("resolution");
    if (settings_.resolution != 0) {
        const std::string flag = "--resolution " + std::to_string(settings_.resolution);
        if (!option || !option->active || !option->settable) {
            throw ToolError(flag, "device " + device_.Name() + " offers no choice of resolution");
        }
        if (!OffersNumber(*option, settings_.resolution)) {
            throw ToolError(flag, "device " + device_.Name() + " offers " + OfferedValues(*option));
        }
        device_.SetNumber("resolution", settings_.resolution);
    }
}

void PageScanner::SetArea() {
    if (settings_.areaFlag.empty()) return;
    const std::string& flag = settings_.areaFlag;
    const char* const kNames[] = {"tl-x", "tl-y", "br-x", "br-y"};
    std::optional<DeviceOption> edges[4];
    for (int i = 0; i < 4; ++i) {
        // All four edges are checked, and then all four values, before the first is set, so a
        // refused area leaves the device's area untouched. A range is demanded because the limits
        // below are read from its min and max.
        edges[i] = device_.Option(kNames[i]);
        if (!edges[i] || !edges[i]->active || !edges[i]->settable || !edges[i]->single || !edges[i]->range ||
            edges[i]->unit != "mm") {
            throw ToolError(flag, "device " + device_.Name() + " offers no choice of the area it scans");
        }
    }
    // Millimetres from the device's origin, the right and bottom edges those of the
    // left and top plus the size, as scanimage's -x and -y take them.
    const Rectangle& area = settings_.area;
    // The settings hold thousandths of a millimetre. A left of 10000 and a width of 200000 give
    // tl-x 10 and br-x 210.
    const double values[4] = {static_cast<double>(area.left) / 1000, static_cast<double>(area.top) / 1000,
                              static_cast<double>(area.left + area.width) / 1000,
                              static_cast<double>(area.top + area.height) / 1000};
    for (int i = 0; i < 4; ++i) {
        // Thousandths of a millimetre of leeway, for the device's fixed-point maximum.
        if (values[i] < edges[i]->min - 0.001 || values[i] > edges[i]->max + 0.001) {
            throw ToolError(flag, "the area reaches " + NumberText(values[2]) + " x " + NumberText(values[3]) +
                                      " mm, and device " + device_.Name() + " scans at most " +
                                      NumberText(edges[2]->max) + " x " + NumberText(edges[3]->max) + " mm");
        }
    }
    for (int i = 0; i < 4; ++i) {
        // Takes back the leeway allowed above, so that the device gets a value within its own
        // range: with a maximum of 215.8995, an asked 215.9 passes the check and is sent as
        // 215.8995.
        device_.SetNumber(kNames[i], std::min(std::max(values[i], edges[i]->min), edges[i]->max));
    }
}

// Fills colour_ in one of two ways, or leaves it empty. An embedded profile comes first and
// returns with convert still false, so the pixels stay as scanned; a device profile resolves a
// source and a destination for ConvertImage. NeedOf and ScanPage rely on the two not being set
// together.
void PageScanner::PlanColour() {
    if (!settings_.embedProfile.empty()) {
        const std::string& file = settings_.embedProfile;
        const std::string flag = "--embed-profile " + file;
        if (!device_.ExpectsColour()) {
            throw ToolError(flag, "is an RGB profile for colour scans, and device " + device_.Name() +
                                      " scans in grey as it is set (--mode color)");
        }
        std::string path = file;
        // A bare file name is looked for in the colour directory, while one with a slash is taken
        // as a path: "scan.icc" goes to the directory, "./scan.icc" does not.
        if (file.find('/') == std::string::npos) {
            path =
                (settings_.colourDirectory.empty() ? ColourDirectoryInUse() : settings_.colourDirectory) + "/" + file;
        }
        colour_.embedded = ReadColourFile(path, path);
        const std::string problem = RgbProfileProblem(colour_.embedded);
        if (!problem.empty()) throw ToolError(path, problem);
        return;
    }
    if (settings_.deviceProfile.empty()) return;
    const std::string& file = settings_.deviceProfile;
    const std::string flag = "--device-profile " + file;
    WideString wide;
    if (!Utf8ToWide(device_.Name(), wide) || wide.size() > kMaxDeviceNameUnits) {
        throw ToolError(flag, "the library keeps device names of at most " + std::to_string(kMaxDeviceNameUnits) +
                                  " UTF-16 code units, and '" + device_.Name() + "' is not one");
    }
    if (!device_.ExpectsColour()) {
        throw ToolError(flag, "converts colour scans, and device " + device_.Name() +
                                  " scans in grey as it is set (--mode color)");
    }
    // As convert does with a device: the profile associated with the SANE device's
    // name, and the library's colour object for that device resolving the source (the
    // device's profile, by name) and the destination.
    ColourOptions options;
    options.profile = file;
    options.device = device_.Name();
    options.deviceProfiles = {file};
    options.colourDirectory = settings_.colourDirectory;
    SetUpColour(options);
    const ProfileChoice choice = ChooseProfiles(options);
    if (choice.result != kIcmOk) FailChoice(options, choice);
    if (choice.source == choice.destination) {
        throw ToolError(file, "the library takes an input-class ('scnr') profile of the device as the destination, "
                              "so the scan would be converted from it to itself; give the device's profile of "
                              "another class (display or colour space)");
    }
    // Read to check that it is an RGB profile and to learn its size, which NeedOf counts. Its
    // bytes are not kept, as the conversion is given the source by name; the destination's bytes
    // are kept because each converted page embeds them.
    const std::vector<uint8_t> source = ReadColourFile(choice.source, choice.source);
    std::string problem = RgbProfileProblem(source);
    if (!problem.empty()) throw ToolError(file, problem);
    colour_.destination = ReadColourFile(choice.destination, choice.destination);
    problem = RgbProfileProblem(colour_.destination);
    if (!problem.empty()) throw ToolError(choice.destination, "the destination profile is " + problem);
    colour_.convert = true;
    colour_.sourceBytes = source.size();
    colour_.profiles.device = device_.Name();
    colour_.profiles.sourceName = file;
    colour_.profiles.sourceSubject = file;
    colour_.profiles.sourceWording = "it";
    colour_.profiles.destinationPath = choice.destination;
}

/* Refuses, before anything is scanned, pages that the output's writer would refuse
   for the depth they are written at, as the device will send them and the scaling
   makes them: line art or 16 bits into JPEG, a compression the depth has not. */
void PageScanner::CheckOutputDepth() const {
    ImageShape shape;
    shape.bitsPerPixel = device_.ExpectedBitsPerPixel();
    // A frame scanfx does not take is refused before the scan starts, saying so.
    if (shape.bitsPerPixel == 0) return;
    shape.maxval = DefaultMaxval(shape.bitsPerPixel);
    // Only the depth matters here, so 1 x 1 stands in for a size not yet known. Scaling comes
    // before the reduction, as in ScanPage, because scaling may change the depth that the
    // reduction starts from.
    if (settings_.resize) shape = ResizedShape(shape, 1, 1, settings_.bilevel);
    if (settings_.outputDepth != 0) {
        const std::string problem = OutputDepthProblem(shape.bitsPerPixel, settings_.outputDepth);
        if (!problem.empty()) throw ToolError(DisplayName(settings_.output, true), problem);
        shape = ReducedShape(shape, settings_.outputDepth);
    }
    const ImageFormat format = OutputFormatFor(settings_.output, settings_.write.format);
    const std::string problem = DepthProblem(format, settings_.write.compression, shape.bitsPerPixel);
    if (!problem.empty()) throw ToolError(DisplayName(settings_.output, true), problem);
}

// Follows the page through the same steps as ScanPage, with shape carrying each step's result to
// the next. The steps run one after another, so the answer is the largest need and not the sum,
// and what names the step that set it. A step added or moved in ScanPage must be added or moved
// here too.
uint64_t PageScanner::NeedOf(uint32_t width, uint64_t height, uint32_t bitsPerPixel, ImageFormat format,
                             OutputKind kind, const std::string& name, std::string& what) const {
    ImageShape shape;
    shape.width = width;
    shape.height = static_cast<uint32_t>(height);
    shape.bitsPerPixel = bitsPerPixel;
    shape.maxval = DefaultMaxval(bitsPerPixel);
    const uint64_t image = ImageBytes(width, height, bitsPerPixel);
    uint64_t need = image;
    what = "to hold it";
    if (colour_.convert) {
        // As convert counts it: the service's copies of both profiles, each row's
        // working copies and the output's copy of the destination.
        const uint64_t destination = colour_.destination.size();
        // For an image of 3,000,000 bytes with rows of 3,000, a source profile of 500 and a
        // destination of 1,000, this is 3,000,000 + 3,000 + 6,000 + 2,000 = 3,011,000 bytes.
        const uint64_t converting = image + 2 * (colour_.sourceBytes + destination) +
                                    2 * uint64_t{StrideBytes(width, bitsPerPixel)} + 2 * destination;
        if (converting > need) {
            need = converting;
            what = "to convert its colours";
        }
        shape.profileBytes = destination;
    }
    if (!colour_.embedded.empty()) shape.profileBytes = colour_.embedded.size();
    if (settings_.cleanup.Any()) {
        const uint64_t cleaning = CleanupMemoryBytes(shape, settings_.cleanup);
        if (cleaning > need) {
            need = cleaning;
            what = "to clean it up";
        }
        shape = OrientedShape(shape, 0, settings_.cleanup);
    }
    if (settings_.resize) {
        // The same calculation that ScanPage makes on the real image, with the size the clean-up
        // is expected to leave. The two calls must stay alike, or the memory judged is not that of
        // the scaling done.
        const TargetSize size = ComputeTargetSize(shape.width, shape.height, settings_.size, DensityOf(resolution_));
        const uint64_t scaling = ScaleMemoryBytes(shape, size.width, size.height, name, settings_.bilevel);
        if (scaling > need) {
            need = scaling;
            what = "to scale it to " + std::to_string(size.width) + " x " + std::to_string(size.height);
        }
        shape = ResizedShape(shape, size.width, size.height, settings_.bilevel);
    }
    if (settings_.outputDepth != 0) {
        const uint64_t reducing = ReduceDepthMemoryBytes(shape, settings_.outputDepth, Dithers());
        if (reducing > need) {
            need = reducing;
            what = "to write it at " + std::to_string(settings_.outputDepth) + " bits";
        }
        shape = ReducedShape(shape, settings_.outputDepth);
    }
    const uint64_t recognising = settings_.ocr ? settings_.ocr->MemoryBytes(shape) : 0;
    // Recognising and writing each need the finished image but not each other's memory, so only
    // the larger is added: an image of 10 MB with 4 to write and 6 to recognise needs 16.
    const uint64_t writing = ImageBytes(shape.width, shape.height, shape.bitsPerPixel) +
                             std::max(WriteMemoryBytes(format, shape, kind), recognising);
    if (writing > need) {
        need = writing;
        what = "to write it";
    }
    return need;
}

bool PageScanner::ScanPage(uint32_t page, const std::string& output, OutputKind kind, uint64_t limit,
                           ScannedPage& scanned, ImageDetails& details, uint64_t& need, bool* blank) {
    *blank = false;
    const std::string name = DisplayName(output, true);
    const ImageFormat format = OutputFormatFor(output, settings_.write.format);
    PageHooks hooks;
    hooks.interrupted = [this] { return Interrupted(); };
    hooks.progress = [this](uint64_t done, uint64_t expected) { progress_.Update(done, expected); };
    // ReadPage is handed this to judge the page's size, and growing marks a height that is not
    // final. Each call overwrites need, so the caller is left with the latest figure, also when
    // the page is refused. The throw passes through ReadPage to the catch below.
    hooks.judge = [&](uint32_t width, uint64_t height, uint32_t bitsPerPixel, bool growing) {
        std::string what;
        need = NeedOf(width, height, bitsPerPixel, format, kind, name, what);
        if (need <= limit) return;
        throw ToolError(
            name,
            "a page of " + std::to_string(width) + " x " + std::to_string(height) + " pixels at " +
                std::to_string(bitsPerPixel) + " bits" + (growing ? " so far" : "") + " needs " + MemoryText(need) +
                " of memory " + what + ", more than the limit of " + MemoryText(limit) +
                (limit == settings_.maxMemory ? " (--max-memory)" : " that --max-memory leaves beside the document"));
    };
    progress_.Start(page);
    // Taken before the read, so that DateTime tells when the page's scan began and not when it
    // ended.
    const std::string started = DateTimeNow();
    bool got = false;
    try {
        got = device_.ReadPage(hooks, scanned);
    } catch (...) {
        // Ends the progress line first, so that the error's message does not run on from it. The
        // bare throw keeps the exception's type, which lets a caller tell ScanInterrupted from
        // other errors.
        progress_.Break();
        throw;
    }
    if (!got) return false;
    progress_.End();
    for (const std::string& note : scanned.notes) PrintLine(note);

    // Starts from empty details, as the caller's object may still hold those of an earlier page.
    details = ImageDetails();
    // What the archive keeps of the scan: the device, the time and the user's fields.
    if (!listing_.vendor.empty()) details.metadata.Set("Make", listing_.vendor);
    if (!listing_.model.empty()) details.metadata.Set("Model", listing_.model);
    details.metadata.Set("DateTime", started);
    for (const auto& [key, value] : settings_.fields) details.metadata.Set(key, value);
    if (resolution_ > 0) details.resolution = ResolutionOfDensity(DensityOf(resolution_), Resolution());
    if (colour_.convert) {
        ConvertImage(scanned.image, colour_.profiles, name);
        details.iccProfile = colour_.destination;
    }
    if (!colour_.embedded.empty()) details.iccProfile = colour_.embedded;
    if (settings_.cleanup.Any()) {
        std::vector<std::string> notes;
        const bool kept =
            CleanPage(scanned.image, details, settings_.cleanup, name, "page " + std::to_string(page) + ": ", notes);
        for (const std::string& note : notes) PrintLine(note);
        if (!kept) {
            *blank = true;
            // True, because a page was read and the feeder is not known to be empty; *blank alone
            // tells the caller to leave it out. Scaling, recognition and the page hook are skipped
            // for it.
            return true;
        }
    }
    if (settings_.resize) {
        const TargetSize size =
            ComputeTargetSize(scanned.image.width, scanned.image.height, settings_.size, DensityOf(resolution_));
        scanned.image = ResizeImage(std::move(scanned.image), size.width, size.height, name, settings_.bilevel);
        details.resolution = ScaledResolution(details.resolution, settings_.size, size);
    }
    if (settings_.outputDepth != 0) scanned.image = ReduceDepth(scanned.image, settings_.outputDepth, Dithers());
    // Recognition comes last, so it reads the very pixels that are written and any positions it
    // records fit the final size.
    if (settings_.ocr) {
        std::vector<std::string> notes;
        settings_.ocr->Recognise(scanned.image, details, name, "page " + std::to_string(page), notes);
        for (const std::string& note : notes) PrintLine(note);
    }
    if (hooks_.page) hooks_.page(page, scanned.image);
    return true;
}

bool PageScanner::Wanted(uint32_t page) {
    if (!settings_.prompt || page == 1) return true;
    const bool wanted = hooks_.ask("place the next page and press Enter (q and Enter, or end of input, to finish)");
    // Tested after the question, since an interrupt may also end the wait for an answer. Without
    // this it could pass for a plain "no" and finish the batch as if the user had chosen to.
    if (Interrupted()) throw ScanInterrupted(device_.Name());
    return wanted;
}

std::string DeviceModeFor(const DeviceOption& modes, ScanMode mode) {
    std::vector<const char*> names;
    switch (mode) {
    case ScanMode::kLineart: names = {"lineart", "binary"}; break;
    case ScanMode::kGrey: names = {"gray", "grey"}; break;
    case ScanMode::kColour: names = {"color", "colour"}; break;
    default: return std::string();
    }
    // The whole name must match, apart from letter case, and the first match in the device's order
    // is returned in the device's spelling, ready for SetText. "Gray" is found for grey, but "True
    // Gray" is not. An empty result means no such mode.
    for (const std::string& offered : modes.names) {
        for (const char* name : names) {
            if (LowerAscii(offered) == name) return offered;
        }
    }
    return std::string();
}

std::string DeviceSourceFor(const DeviceOption& sources, ScanSource source) {
    for (const std::string& offered : sources.names) {
        const std::string lower = LowerAscii(offered);
        // Parts of names are enough here, so duplex must be ruled out for the feeder: "ADF Duplex"
        // contains "adf" too, but is returned only for kDuplex, while "ADF Front" is returned for
        // kFeeder. An empty result means that no name fits.
        const bool duplex = lower.find("duplex") != std::string::npos;
        const bool feeder =
            lower.find("adf") != std::string::npos || lower.find("automatic document feeder") != std::string::npos;
        if (source == ScanSource::kDuplex && duplex) return offered;
        if (source == ScanSource::kFeeder && feeder && !duplex) return offered;
        if (source == ScanSource::kFlatbed && !feeder && !duplex && lower.find("flatbed") != std::string::npos) {
            return offered;
        }
    }
    return std::string();
}
