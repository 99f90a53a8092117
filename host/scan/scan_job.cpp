// SPDX-License-Identifier: MIT
/* Scanning into files: the device set up, pages read, converted, scaled and written. */
#include "host/scan/scan_job.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "host/core/memory_budget.h"
#include "host/core/problem.h"
#include "host/core/progress.h"
#include "host/core/text.h"
#include "host/formats/output_file.h"
#include "host/library/colour.h"
#include "host/library/depth.h"
#include "host/library/wide_text.h"

namespace {

/* SIGINT during a scan: the first sets the flag, which the scan polls after every
   read and between steps, so that the device is cancelled and nothing partial is
   written; a second one goes to the handler there was before (which removes the
   outputs' temporary files and ends the process), for a device that does not return. */
volatile sig_atomic_t interruptedFlag = 0;
struct sigaction previousAction;

void OnInterrupt(int signalNumber) {
    if (interruptedFlag != 0) {
        sigaction(signalNumber, &previousAction, nullptr);
        raise(signalNumber);
        return;
    }
    interruptedFlag = 1;
}

bool Interrupted() { return interruptedFlag != 0; }

/* The SIGINT handler of a scan, for as long as the object lives. Without SA_RESTART,
   so that a read the device blocks in returns when the user presses Ctrl-C. */
class InterruptGuard {
  public:
    InterruptGuard() {
        interruptedFlag = 0;
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousAction);
    }
    ~InterruptGuard() { sigaction(SIGINT, &previousAction, nullptr); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};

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
    char text[32] = "";
    if (localtime_r(&now, &local) != nullptr) strftime(text, sizeof(text), "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

/* Progress on a terminal: one line per page, redrawn in place as it is read, with the
   bytes read of those expected and the rate. */
class ScanProgress {
  public:
    explicit ScanProgress(bool quiet) : line_(quiet) {}

    void Start(uint32_t page) {
        line_.Restart();
        page_ = page;
        done_ = 0;
        expected_ = 0;
    }

    void Update(uint64_t done, uint64_t expected) {
        done_ = done;
        expected_ = expected;
        if (line_.Drawn() && line_.Due()) Draw();
    }

    /* Ends the page's line with its final figures. */
    void End() {
        if (!line_.Shown()) return;
        Draw();
        line_.End();
    }

    /* Ends the line where it is, before a message. */
    void Break() { line_.End(); }

  private:
    void Draw() {
        const double seconds = line_.Seconds();
        const uint64_t rate = seconds > 0 ? static_cast<uint64_t>(static_cast<double>(done_) / seconds) : 0;
        std::string text = "page " + std::to_string(page_) + ": " + MemoryText(done_);
        if (expected_ != 0) text += " of " + MemoryText(expected_);
        line_.Draw(text + ", " + MemoryText(rate) + "/s");
    }

    ProgressLine line_;
    uint32_t page_ = 0;
    uint64_t done_ = 0;
    uint64_t expected_ = 0;
};

/* The pages of one pass of a two-pass duplex, held until both passes are scanned:
   their pixels in a file of a folder of their own (unnamed where the file system has
   such files, else removed at once), so that nothing of them stays once the scan ends
   however it ends, and their details in memory. */
class HeldPages {
  public:
    /* Makes the file in folder; throws ToolError naming folder when it cannot. */
    explicit HeldPages(const std::string& folder) : folder_(folder) {
        fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            std::string path = folder + "/.scanfx-sides.XXXXXX";
            fd_ = mkostemp(&path[0], O_CLOEXEC);
            if (fd_ >= 0) unlink(path.c_str());
        }
        if (fd_ < 0) Fail("cannot make a file to hold the scanned sides in");
    }
    ~HeldPages() { close(fd_); }
    HeldPages(const HeldPages&) = delete;
    HeldPages& operator=(const HeldPages&) = delete;

    uint32_t Count() const { return static_cast<uint32_t>(held_.size()); }

    /* Holds image with details; a blank side (left out by the clean-up) is only counted. */
    void Add(const Image& image, const ImageDetails& details, bool blank) {
        Held held;
        held.blank = blank;
        if (!blank) {
            held.offset = end_;
            held.image.width = image.width;
            held.image.height = image.height;
            held.image.bitsPerPixel = image.bitsPerPixel;
            held.image.maxval = image.maxval;
            held.image.stride = image.stride;
            held.details = details;
            const uint8_t* data = image.pixels.data();
            size_t left = image.pixels.size();
            while (left > 0) {
                const ssize_t written = pwrite(fd_, data, left, static_cast<off_t>(end_));
                if (written < 0 && errno == EINTR) continue;
                if (written <= 0) Fail("cannot hold a scanned side");
                data += written;
                left -= static_cast<size_t>(written);
                end_ += static_cast<uint64_t>(written);
            }
        }
        held_.push_back(std::move(held));
    }

    /* Whether side number (from 1) was left out as blank. */
    bool Blank(uint32_t number) const { return held_[number - 1].blank; }

    /* Side number (from 1) as it was held. */
    void Take(uint32_t number, Image& image, ImageDetails& details) const {
        const Held& held = held_[number - 1];
        image = held.image;
        image.pixels = PixelBuffer(static_cast<size_t>(held.image.height) * held.image.stride);
        uint8_t* data = image.pixels.data();
        size_t left = image.pixels.size();
        uint64_t at = held.offset;
        while (left > 0) {
            const ssize_t got = pread(fd_, data, left, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) Fail("cannot read a scanned side back");
            data += got;
            left -= static_cast<size_t>(got);
            at += static_cast<uint64_t>(got);
        }
        details = held.details;
    }

  private:
    struct Held {
        bool blank = false;
        uint64_t offset = 0;
        Image image; /* its shape; no pixels */
        ImageDetails details;
    };

    [[noreturn]] void Fail(const std::string& what) const {
        throw ToolError(DisplayName(folder_, true), what + ": " + strerror(errno ? errno : EIO));
    }

    const std::string folder_;
    int fd_ = -1;
    uint64_t end_ = 0;
    std::vector<Held> held_;
};

/* The folder the sides of a two-pass duplex into output are held in: the output's
   own, or for standard output TMPDIR's (else /tmp). */
std::string HoldingFolder(const std::string& output) {
    if (output == "-") {
        const char* tmpdir = getenv("TMPDIR");
        return tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
    }
    const size_t slash = output.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : output.substr(0, slash);
}

/* The profiles of a scan's colour conversion, resolved before the scan. */
struct ColourPlan {
    bool convert = false;
    ConversionProfiles profiles;
    std::vector<uint8_t> destination; /* embedded in every page */
    uint64_t sourceBytes = 0;
    std::vector<uint8_t> embedded; /* --embed-profile's, embedded unconverted */
};

/* A scan's device, as set up, and what it does to every page. */
class ScanJob {
  public:
    ScanJob(const ScanSettings& settings, SaneDevice& device, const ScanHooks& hooks, const ScannerInfo& listing)
        : settings_(settings), device_(device), hooks_(hooks), listing_(listing) {}

    /* Sets the device's source, mode, depth and resolution, and resolves the colour
       profiles, before anything is scanned. */
    void SetUp();

    /* Scans into the output as the settings say; see RunScan. */
    int Run();

  private:
    void SetSource();
    void SetDeviceOptions();
    void SetModeAndDepth();
    void SetResolution();
    void SetArea();
    void PlanColour();
    void CheckOutputDepth() const;
    /* Whether grey is reduced to 1 bit by error diffusion (--bilevel dither). */
    bool Dithers() const { return settings_.bilevel == BilevelScale::kDither; }

    /* What a page of width x height at bitsPerPixel needs at most at once, for
       output format: as scanned, converted, scaled and written; what is the step
       that needs it, as a phrase ("to write it"). */
    uint64_t NeedOf(uint32_t width, uint64_t height, uint32_t bitsPerPixel, ImageFormat format, const std::string& name,
                    std::string& what) const;
    /* Reads page number page into scanned and makes it what is written, its memory
       judged against limit (the need recorded in need). False when the feeder is
       empty. *blank is set when the clean-up leaves the page out. */
    bool ScanPage(uint32_t page, const std::string& output, uint64_t limit, ScannedPage& scanned, ImageDetails& details,
                  uint64_t& need, bool* blank);
    /* Writes page as the one page of out, with the notes of its writer. */
    void Write(OutputFile& out, const ScannedPage& page, const ImageDetails& details);

    /* Whether the scan is to stop (SIGINT on the command line, a cancel in the
       server), and a message, as the hooks take them. */
    bool Interrupted() const { return hooks_.cancelled && hooks_.cancelled(); }
    void PrintLine(const std::string& text) const { hooks_.note(text); }
    /* Whether page number page is to be scanned: always, but in a prompted batch
       after the first, where the user is asked. Throws ScanInterrupted on SIGINT. */
    bool Wanted(uint32_t page);

    int ScanOne();
    int ScanDocument();
    int ScanNumbered(const PagePattern& pattern);
    /* --duplex manual: the fronts, the stack turned, the backs, then the sides in
       reading order into the output or numbered files. */
    int ScanManualDuplex(const std::optional<PagePattern>& pattern);
    /* Scans a pass of the feeder into sides until it is empty (or --max-pages), the
       pages numbered on from page; need becomes the most a page needed. */
    void ScanPass(HeldPages& sides, uint32_t& page, uint64_t& need);

    const ScanSettings& settings_;
    SaneDevice& device_;
    const ScanHooks& hooks_;
    const ScannerInfo listing_; /* its vendor and model, when SANE lists it */
    ScanProgress progress_{settings_.quiet};
    double resolution_ = 0; /* dpi as the device scans; 0 when it states none */
    ColourPlan colour_;
    std::unique_ptr<OcrTextFile> text_; /* --ocr-text's file */
};

void ScanJob::SetUp() {
    // The source first: a feeder may offer other modes and resolutions than the glass.
    SetSource();
    SetModeAndDepth();
    SetResolution();
    // The device's own options after the tool's names for its settings, so that the
    // ones those make active can be set; the area judged against the reach the
    // device has as set.
    SetDeviceOptions();
    SetArea();
    const std::optional<DeviceOption> resolution = device_.Option("resolution");
    resolution_ = resolution && resolution->active && resolution->unit == "dpi" ? resolution->currentNumber : 0;
    if (settings_.resize && settings_.size.dpi.xThousandths != 0 && resolution_ <= 0) {
        throw ToolError(device_.Name(), "the device states no resolution for --dpi to scale from");
    }
    PlanColour();
    CheckOutputDepth();
}

void ScanJob::SetSource() {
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

void ScanJob::SetDeviceOptions() {
    for (const Setting& setting : settings_.deviceOptions) {
        const std::string flag = "--device-option " + setting.name + "=" + setting.value;
        const std::string device = "device " + device_.Name();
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

void ScanJob::SetModeAndDepth() {
    const std::string device = device_.Name();
    uint32_t depth = settings_.depth;
    // Whether the device must take the depth: one asked for, or the 1 bit that makes
    // a grey mode line art.
    bool required = depth != 0 && settings_.mode != ScanMode::kLineart;
    std::string flag = "--depth " + std::to_string(depth);
    if (settings_.mode != ScanMode::kAsSet) {
        const std::string modeFlag = std::string("--mode ") + ModeWord(settings_.mode);
        const std::optional<DeviceOption> modes = device_.Option("mode");
        if (!modes || !modes->active || !modes->settable) {
            throw ToolError(modeFlag, "device " + device + " offers no choice of mode");
        }
        std::string name = DeviceModeFor(*modes, settings_.mode);
        if (name.empty() && settings_.mode == ScanMode::kLineart) {
            // Line art from a device without such a mode: grey at 1 bit.
            name = DeviceModeFor(*modes, ScanMode::kGrey);
            required = !name.empty();
            flag = modeFlag;
        }
        if (name.empty()) throw ToolError(modeFlag, "device " + device + " offers " + OfferedValues(*modes));
        device_.SetText("mode", name);
        if (settings_.mode == ScanMode::kLineart) depth = 1;
        if (depth == 0) depth = 8;
    }
    if (depth == 0) return;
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

void ScanJob::SetResolution() {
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

void ScanJob::SetArea() {
    if (settings_.areaFlag.empty()) return;
    const std::string& flag = settings_.areaFlag;
    const char* const kNames[] = {"tl-x", "tl-y", "br-x", "br-y"};
    std::optional<DeviceOption> edges[4];
    for (int i = 0; i < 4; ++i) {
        edges[i] = device_.Option(kNames[i]);
        if (!edges[i] || !edges[i]->active || !edges[i]->settable || !edges[i]->single || !edges[i]->range ||
            edges[i]->unit != "mm") {
            throw ToolError(flag, "device " + device_.Name() + " offers no choice of the area it scans");
        }
    }
    // Millimetres from the device's origin, the right and bottom edges those of the
    // left and top plus the size, as scanimage's -x and -y take them.
    const Rectangle& area = settings_.area;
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
        device_.SetNumber(kNames[i], std::min(std::max(values[i], edges[i]->min), edges[i]->max));
    }
}

void ScanJob::PlanColour() {
    if (!settings_.embedProfile.empty()) {
        const std::string& file = settings_.embedProfile;
        const std::string flag = "--embed-profile " + file;
        if (!device_.ExpectsColour()) {
            throw ToolError(flag, "is an RGB profile for colour scans, and device " + device_.Name() +
                                      " scans in grey as it is set (--mode color)");
        }
        std::string path = file;
        if (file.find('/') == std::string::npos) {
            path =
                (settings_.colourDirectory.empty() ? ColourDirectoryInUse() : settings_.colourDirectory) + "/" + file;
        }
        std::string problem;
        if (!ReadColourFile(path, colour_.embedded, problem)) throw ToolError(path, problem);
        problem = RgbProfileProblem(colour_.embedded);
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
    std::vector<uint8_t> source;
    std::string problem;
    if (!ReadColourFile(choice.source, source, problem)) throw ToolError(choice.source, problem);
    problem = RgbProfileProblem(source);
    if (!problem.empty()) throw ToolError(file, problem);
    if (!ReadColourFile(choice.destination, colour_.destination, problem)) throw ToolError(choice.destination, problem);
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
void ScanJob::CheckOutputDepth() const {
    ImageShape shape;
    shape.bitsPerPixel = device_.ExpectedBitsPerPixel();
    // A frame scanfx does not take is refused before the scan starts, saying so.
    if (shape.bitsPerPixel == 0) return;
    shape.maxval = DefaultMaxval(shape.bitsPerPixel);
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

/* The density of a resolution in dpi, in thousandths, as --dpi's are. */
Density DensityOf(double dpi) {
    const uint64_t thousandths = static_cast<uint64_t>(dpi * 1000 + 0.5);
    return Density{thousandths, thousandths};
}

uint64_t ScanJob::NeedOf(uint32_t width, uint64_t height, uint32_t bitsPerPixel, ImageFormat format,
                         const std::string& name, std::string& what) const {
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
    const uint64_t writing = ImageBytes(shape.width, shape.height, shape.bitsPerPixel) +
                             std::max(WriteMemoryBytes(format, shape), recognising);
    if (writing > need) {
        need = writing;
        what = "to write it";
    }
    return need;
}

bool ScanJob::ScanPage(uint32_t page, const std::string& output, uint64_t limit, ScannedPage& scanned,
                       ImageDetails& details, uint64_t& need, bool* blank) {
    *blank = false;
    const std::string name = DisplayName(output, true);
    const ImageFormat format = OutputFormatFor(output, settings_.write.format);
    PageHooks hooks;
    hooks.interrupted = [this] { return Interrupted(); };
    hooks.progress = [this](uint64_t done, uint64_t expected) { progress_.Update(done, expected); };
    hooks.judge = [&](uint32_t width, uint64_t height, uint32_t bitsPerPixel, bool growing) {
        std::string what;
        need = NeedOf(width, height, bitsPerPixel, format, name, what);
        if (need <= limit) return;
        throw ToolError(
            name,
            "a page of " + std::to_string(width) + " x " + std::to_string(height) + " pixels at " +
                std::to_string(bitsPerPixel) + " bits" + (growing ? " so far" : "") + " needs " + MemoryText(need) +
                " of memory " + what + ", more than the limit of " + MemoryText(limit) +
                (limit == settings_.maxMemory ? " (--max-memory)" : " that --max-memory leaves beside the document"));
    };
    progress_.Start(page);
    const std::string started = DateTimeNow();
    bool got = false;
    try {
        got = device_.ReadPage(hooks, scanned);
    } catch (...) {
        progress_.Break();
        throw;
    }
    if (!got) return false;
    progress_.End();
    for (const std::string& note : scanned.notes) PrintLine(note);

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
            return true;
        }
    }
    if (settings_.resize) {
        const TargetSize size =
            ComputeTargetSize(scanned.image.width, scanned.image.height, settings_.size, DensityOf(resolution_));
        scanned.image = ResizeImage(scanned.image, size.width, size.height, name, settings_.bilevel);
        details.resolution = ScaledResolution(details.resolution, settings_.size, size);
    }
    if (settings_.outputDepth != 0) scanned.image = ReduceDepth(scanned.image, settings_.outputDepth, Dithers());
    if (settings_.ocr) {
        std::vector<std::string> notes;
        settings_.ocr->Recognise(scanned.image, details, name, "page " + std::to_string(page), notes);
        for (const std::string& note : notes) PrintLine(note);
        // The sides of a manual duplex are added in reading order, as they are written.
        if (text_ && !settings_.manualDuplex) text_->Add(details);
    }
    if (hooks_.page) hooks_.page(page, scanned.image);
    return true;
}

void ScanJob::Write(OutputFile& out, const ScannedPage& page, const ImageDetails& details) {
    std::vector<std::string> notes;
    std::unique_ptr<PageWriter> writer = OpenPageWriter(out, settings_.write, nullptr);
    writer->AddPage(page.image, details, notes);
    writer->Finish();
    for (const std::string& note : notes) PrintLine(note);
}

bool ScanJob::Wanted(uint32_t page) {
    if (!settings_.prompt || page == 1) return true;
    const bool wanted = hooks_.ask("place the next page and press Enter (q and Enter, or end of input, to finish)");
    if (Interrupted()) throw ScanInterrupted(device_.Name());
    return wanted;
}

int ScanJob::ScanOne() {
    // The output is made first, so that a place it cannot be written is found before
    // the scan; it appears only at the commit.
    OutputFile out(settings_.output);
    ScannedPage page;
    ImageDetails details;
    uint64_t need = 0;
    bool blank = false;
    if (!ScanPage(1, settings_.output, settings_.maxMemory, page, details, need, &blank)) {
        throw ToolError(device_.Name(), "no document to scan: the document feeder is empty");
    }
    if (blank) throw ToolError(out.Name(), kEveryPageBlank);
    Write(out, page, details);
    if (Interrupted()) throw ScanInterrupted(device_.Name());
    out.Commit();
    return kExitOk;
}

int ScanJob::ScanDocument() {
    OutputFile out(settings_.output);
    const std::string name = out.Name();
    // The document's pages are held from a budget of their own: what --max-memory
    // leaves beside the first page's need, which every later page must keep to.
    std::unique_ptr<MemoryBudget> documentBudget;
    std::unique_ptr<PageWriter> writer;
    uint64_t pageLimit = settings_.maxMemory;
    uint32_t pages = 0;
    uint32_t scanned = 0; /* the pages left out as blank too */
    for (;;) {
        if (settings_.maxPages != 0 && scanned == settings_.maxPages) break;
        if (!Wanted(scanned + 1)) break;
        ScannedPage page;
        ImageDetails details;
        uint64_t need = 0;
        bool got = false;
        bool blank = false;
        try {
            got = ScanPage(scanned + 1, settings_.output, pageLimit, page, details, need, &blank);
        } catch (const ScanInterrupted&) {
            throw;
        } catch (const ToolError& error) {
            if (pages == 0) throw;
            // The pages before the failure make a document of their own.
            writer->Finish();
            out.Commit();
            PrintLine(std::string(error.what()) + " (page " + std::to_string(pages + 1) + "; " + name + " holds the " +
                      std::to_string(pages) + " page" + (pages == 1 ? "" : "s") + " before it)");
            return kExitFailed;
        }
        if (!got) break;
        ++scanned;
        if (blank) continue;
        if (!writer) {
            pageLimit = need;
            documentBudget = std::make_unique<MemoryBudget>(settings_.maxMemory - need);
            writer = OpenPageWriter(out, settings_.write, documentBudget.get());
        }
        std::vector<std::string> notes;
        writer->AddPage(page.image, details, notes);
        for (const std::string& note : notes) PrintLine(note);
        ++pages;
        if (Interrupted()) throw ScanInterrupted(device_.Name());
    }
    if (pages == 0 && scanned > 0) throw ToolError(name, kEveryPageBlank);
    if (pages == 0) throw ToolError(device_.Name(), "no document to scan: the document feeder is empty");
    writer->Finish();
    if (Interrupted()) throw ScanInterrupted(device_.Name());
    out.Commit();
    PrintLine(std::to_string(pages) + " page" + (pages == 1 ? "" : "s") + " scanned into " + name);
    return kExitOk;
}

int ScanJob::ScanNumbered(const PagePattern& pattern) {
    uint32_t written = 0;
    // "scan-001.png" or "scan-001.png to scan-004.png".
    const auto files = [&] {
        const std::string first = DisplayName(pattern.NameOf(1), true);
        return written == 1 ? first : first + " to " + DisplayName(pattern.NameOf(written), true);
    };
    const auto kept = [&] {
        return written == 0 ? std::string("nothing written") : files() + (written == 1 ? " is kept" : " are kept");
    };
    uint32_t blanks = 0;
    for (uint32_t page = 1; settings_.maxPages == 0 || page <= settings_.maxPages; ++page) {
        // Numbered by the pages written: a blank one left out takes no number.
        const std::string output = pattern.NameOf(written + 1);
        ScannedPage scanned;
        ImageDetails details;
        uint64_t need = 0;
        bool blank = false;
        try {
            if (!Wanted(page)) break;
            // A numbered name is made, not given: a link under it is replaced, as in a
            // batch's folder, never followed.
            OutputFile out(output, OutputPlace::kFolderEntry);
            if (!ScanPage(page, output, settings_.maxMemory, scanned, details, need, &blank)) break;
            if (blank) {
                ++blanks;
                continue;
            }
            Write(out, scanned, details);
            if (Interrupted()) throw ScanInterrupted(device_.Name());
            out.Commit();
            ++written;
        } catch (const ScanInterrupted& error) {
            PrintLine(std::string(error.what()) + " at page " + std::to_string(page) + "; " + kept());
            return kExitInterrupted;
        } catch (const ToolError& error) {
            if (written == 0) throw;
            PrintLine(std::string(error.what()) + " (page " + std::to_string(page) + "; " + kept() + ")");
            return kExitFailed;
        }
    }
    if (written == 0 && blanks > 0) {
        throw ToolError(DisplayName(pattern.NameOf(1), true), kEveryPageBlank);
    }
    if (written == 0) throw ToolError(device_.Name(), "no document to scan: the document feeder is empty");
    PrintLine(std::to_string(written) + " page" + (written == 1 ? "" : "s") + " scanned into " + files());
    return kExitOk;
}

void ScanJob::ScanPass(HeldPages& sides, uint32_t& page, uint64_t& need) {
    while (settings_.maxPages == 0 || sides.Count() < settings_.maxPages) {
        ScannedPage scanned;
        ImageDetails details;
        uint64_t pageNeed = 0;
        bool blank = false;
        if (!ScanPage(page + 1, settings_.output, settings_.maxMemory, scanned, details, pageNeed, &blank)) return;
        ++page;
        need = std::max(need, pageNeed);
        sides.Add(scanned.image, details, blank);
        if (Interrupted()) throw ScanInterrupted(device_.Name());
    }
}

int ScanJob::ScanManualDuplex(const std::optional<PagePattern>& pattern) {
    // A single output is made first, so that a place it cannot be written is found
    // before the scan.
    std::unique_ptr<OutputFile> document = pattern ? nullptr : std::make_unique<OutputFile>(settings_.output);
    const std::string folder = HoldingFolder(pattern ? pattern->NameOf(1) : settings_.output);
    HeldPages fronts(folder);
    HeldPages backs(folder);
    uint32_t page = 0;
    uint64_t need = 0;
    ScanPass(fronts, page, need);
    const uint32_t sheets = fronts.Count();
    if (sheets == 0) throw ToolError(device_.Name(), "no document to scan: the document feeder is empty");
    const std::string scannedFronts = std::to_string(sheets) + (sheets == 1 ? " front" : " fronts");
    const bool turned = hooks_.ask(scannedFronts + " scanned: turn the stack over, put it back in the feeder and "
                                                   "press Enter (q and Enter, or end of input, to stop)");
    if (Interrupted()) throw ScanInterrupted(device_.Name());
    if (!turned) throw ToolError(device_.Name(), "stopped before the backs were scanned: nothing written");
    ScanPass(backs, page, need);
    if (backs.Count() != sheets) {
        throw ToolError(device_.Name(), "the second pass gave " + std::to_string(backs.Count()) +
                                            (backs.Count() == 1 ? " back" : " backs") + " for " + scannedFronts +
                                            ": --duplex manual takes a back for every front (the same stack "
                                            "turned over); nothing written");
    }

    const std::vector<SheetSide> order = SheetOrder(sheets, settings_.backs);
    uint32_t written = 0;
    if (document) {
        // The document's pages are held beside the one page read back at a time.
        MemoryBudget documentBudget(settings_.maxMemory - std::min(need, settings_.maxMemory));
        std::unique_ptr<PageWriter> writer = OpenPageWriter(*document, settings_.write, &documentBudget);
        for (const SheetSide& side : order) {
            const HeldPages& sides = side.back ? backs : fronts;
            if (sides.Blank(side.number)) continue;
            ScannedPage held;
            ImageDetails details;
            sides.Take(side.number, held.image, details);
            if (text_) text_->Add(details);
            std::vector<std::string> notes;
            writer->AddPage(held.image, details, notes);
            for (const std::string& note : notes) PrintLine(note);
            ++written;
            if (Interrupted()) throw ScanInterrupted(device_.Name());
        }
        if (written == 0) throw ToolError(document->Name(), kEveryPageBlank);
        writer->Finish();
        if (Interrupted()) throw ScanInterrupted(device_.Name());
        document->Commit();
        PrintLine(std::to_string(written) + " page" + (written == 1 ? "" : "s") + " of " + std::to_string(sheets) +
                  (sheets == 1 ? " sheet" : " sheets") + " scanned into " + document->Name());
        return kExitOk;
    }
    for (const SheetSide& side : order) {
        const HeldPages& sides = side.back ? backs : fronts;
        if (sides.Blank(side.number)) continue;
        if (Interrupted()) {
            PrintLine(ScanInterrupted(device_.Name()).what() + std::string("; ") + std::to_string(written) +
                      " of the numbered files kept");
            return kExitInterrupted;
        }
        OutputFile out(pattern->NameOf(written + 1), OutputPlace::kFolderEntry);
        ScannedPage held;
        ImageDetails details;
        sides.Take(side.number, held.image, details);
        if (text_) text_->Add(details);
        Write(out, held, details);
        out.Commit();
        ++written;
    }
    if (written == 0) throw ToolError(DisplayName(pattern->NameOf(1), true), kEveryPageBlank);
    PrintLine(std::to_string(written) + " page" + (written == 1 ? "" : "s") + " of " + std::to_string(sheets) +
              (sheets == 1 ? " sheet" : " sheets") + " scanned into " + DisplayName(pattern->NameOf(1), true) +
              (written == 1 ? "" : " to " + DisplayName(pattern->NameOf(written), true)));
    return kExitOk;
}

int ScanJob::Run() {
    if (!settings_.ocrText.empty()) text_ = std::make_unique<OcrTextFile>(settings_.ocrText);
    const std::optional<PagePattern> pattern = settings_.batch ? ReadPagePattern(settings_.output) : std::nullopt;
    const int status = settings_.manualDuplex ? ScanManualDuplex(pattern)
                       : !settings_.batch     ? ScanOne()
                       : pattern              ? ScanNumbered(*pattern)
                                              : ScanDocument();
    // The text of the pages kept is kept with them.
    if (text_ && status != kExitInterrupted) text_->Commit();
    return status;
}

} // namespace

std::string DeviceModeFor(const DeviceOption& modes, ScanMode mode) {
    std::vector<const char*> names;
    switch (mode) {
    case ScanMode::kLineart: names = {"lineart", "binary"}; break;
    case ScanMode::kGrey: names = {"gray", "grey"}; break;
    case ScanMode::kColour: names = {"color", "colour"}; break;
    default: return std::string();
    }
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

namespace {

/* The device of that name as SANE lists it, for its vendor and model: a backend's name
   alone ("test") is its first device ("test:0"). Empty when it is not listed, or the
   listing fails (the device was opened all the same). */
ScannerInfo ListingOf(SaneSession& session, const std::string& name) {
    try {
        for (const ScannerInfo& device : session.Devices()) {
            if (device.name == name || device.name.rfind(name + ":", 0) == 0) return device;
        }
    } catch (const ToolError&) {
    }
    return ScannerInfo();
}

} // namespace

namespace {

/* The user's answer to question on standard input: false for q or the end of input,
   or when Ctrl-C comes first. */
bool AskOnStandardInput(const std::string& question) {
    PrintMessage(question);
    std::string line;
    for (;;) {
        const int c = fgetc(stdin);
        if (Interrupted() || c == EOF) return false;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    return LowerAscii(line) != "q";
}

} // namespace

int RunScan(const ScanSettings& settings) {
    InterruptGuard guard;
    SaneSession session;
    ScanHooks hooks;
    hooks.cancelled = Interrupted;
    hooks.note = PrintMessage;
    hooks.ask = AskOnStandardInput;
    try {
        return RunScanIn(session, settings, hooks);
    } catch (const ScanInterrupted& error) {
        PrintMessage(std::string(error.what()) + "; nothing written");
        return kExitInterrupted;
    }
}

int RunScanIn(SaneSession& session, const ScanSettings& settings, const ScanHooks& hooks) {
    std::string name = settings.device;
    ScannerInfo listing;
    if (name.empty()) {
        const std::vector<ScannerInfo> devices = session.Devices();
        if (devices.empty()) throw ToolError("SANE", "no scanner found");
        listing = devices[0];
        name = listing.name;
    }
    SaneDevice device(session, name);
    if (listing.name.empty()) listing = ListingOf(session, name);
    if (hooks.prepare) hooks.prepare(device);
    ScanJob job(settings, device, hooks, listing);
    job.SetUp();
    return job.Run();
}
