// SPDX-License-Identifier: MIT
/* Colour management through CreateICMObj and the CICMFunction interface, and the
   colour service's setup calls. */
#include "host/library/colour.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "host/core/memory_budget.h"
#include "host/core/problem.h"
#include "host/core/text.h"
#include "host/library/conversion.h"
#include "host/library/icc_profile.h"
#include "host/library/wide_text.h"
#include "scanfx/colour_setup.h"
#include "scanfx/scanfx.h"

namespace {

/* Paths at the colour interface are buffers of this many WCHARs, terminator included. */
constexpr size_t kPathCapacity = 260;

/* The mode and source selector of a scanner's colour conversion: the device's profile
   (or sRGB) as destination, the named file as source. */
constexpr int32_t kScannerMode = 3;
constexpr int32_t kNamedSource = 2;

// Shared by the transform's set-up, the row conversion and SharedConversion, so that running out
// of memory reads the same wherever it happens; only the subject in front of it differs.
const char kNoMemoryToConvert[] = "not enough memory to convert the colours";

/* A name already checked by CheckColourOptions, or one of the tool's own. */
WideString Wide(const std::string& text) {
    WideString wide;
    // Text that went through CheckColourOptions has already passed the same Utf8ToWide conversion,
    // so this throw only fires for text that skipped the check.
    if (!Utf8ToWide(text, wide)) throw ToolError(text, "not well-formed UTF-8");
    return wide;
}

/* A colour object told the options' device and profile. */
ColourObject MakeColourObject(const ColourOptions& options) {
    const WideString profile = Wide(options.profile);
    const WideString device = Wide(options.device);
    CICMFunction* raw = nullptr;
    CreateICMObj(&raw);
    // Ownership passes to the smart pointer before Init is called, so an exception from here on
    // still ends in DeleteICMObj.
    ColourObject object(raw);
    // Without a device the object keeps its empty device name, which has no profiles.
    object->Init(0, options.device.empty() ? nullptr : device.c_str(), 0, profile.c_str());
    return object;
}

ProfileChoice Choose(CICMFunction& object) {
    // Both buffers start zeroed because SelectProfiles may leave either one unwritten; such a path
    // then reads as an empty string instead of stray memory.
    WCHAR source[kPathCapacity] = {};
    WCHAR destination[kPathCapacity] = {};
    ProfileChoice choice;
    // The result is stored, not judged: ChooseProfiles hands it on to its caller, while
    // LibraryTransform turns anything but kIcmOk into an error.
    choice.result = object.SelectProfiles(kScannerMode, kNamedSource, source, destination);
    choice.source = WindowsPathToUtf8(source);
    choice.destination = WindowsPathToUtf8(destination);
    return choice;
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

/* A data colour space other than RGB as a message names it, with its article. */
std::string SpacePhrase(uint32_t space, const std::string& shown) {
    struct Name {
        uint32_t signature;
        const char* phrase;
    };
    // Profile signatures are four characters long, so the shorter names carry trailing spaces;
    // "Lab" without its space would not match.
    static const Name kNames[] = {
        {IccSignature("GRAY"), "a grey"},  {IccSignature("CMYK"), "a CMYK"}, {IccSignature("CMY "), "a CMY"},
        {IccSignature("Lab "), "a Lab"},   {IccSignature("XYZ "), "an XYZ"}, {IccSignature("Luv "), "a Luv"},
        {IccSignature("YCbr"), "a YCbCr"}, {IccSignature("Yxy "), "a Yxy"},  {IccSignature("HSV "), "an HSV"},
        {IccSignature("HLS "), "an HLS"},
    };
    for (const Name& name : kNames) {
        if (name.signature == space) return std::string(name.phrase) + " profile";
    }
    // A space outside the table is quoted as the profile's summary spelled it, so the message
    // still tells the user what was found.
    return "a profile of colour space '" + shown + "'";
}

/* A class that cannot stand at either end of a transform, as a message names it. */
std::string ClassPhrase(uint32_t profileClass, const std::string& shown) {
    // RgbProfileProblem calls this only after ruling out the four classes it accepts, so the
    // default case stands for an unknown class and not for an ordinary one.
    switch (profileClass) {
    case IccSignature("link"): return "a device-link profile";
    case IccSignature("abst"): return "an abstract profile";
    case IccSignature("nmcl"): return "a named-colour profile";
    default: return "a profile of class " + shown;
    }
}

} // namespace

void CheckColourText(const std::string& field, const std::string& text) {
    WideString wide;
    // Only the success of the conversion matters here; the wide text is thrown away, and Wide
    // converts again when the library needs it.
    if (!Utf8ToWide(text, wide)) {
        throw FieldError({Field(field), " needs a name in well-formed UTF-8 without NUL characters"});
    }
}

void CheckColourName(const std::string& field, const std::string& name) {
    const std::string problem = ColourNameProblem(name);
    // "." and ".." hold no separator, so ColourNameProblem lets them through; they are refused
    // here because they name folders. The message then has no reason in brackets, since problem is
    // empty.
    if (!problem.empty() || name == "." || name == "..") {
        throw FieldError({Field(field), " takes the name of a file in the colour directory, not '" + Printable(name) +
                                            "'" + (problem.empty() ? std::string() : " (" + problem + ")")});
    }
}

void CheckColourDirectory(const std::string& directory) {
    // The library's paths are Windows paths, in which a backslash separates
    // folders: 'a\b' would silently become a/b.
    if (directory.find('\\') != std::string::npos) {
        throw FieldError({Field("colour_dir"), " cannot take a path with a backslash ('" + Printable(directory) +
                                                   "'): the library reads a backslash as a folder separator"});
    }
}

void CheckColourOptions(const ColourOptions& options) {
    if (!options.profile.empty()) {
        CheckColourText("profile", options.profile);
        // A path is read by the tool itself; a name goes to the library.
        const std::string problem = ColourNameProblem(options.profile);
        // The path test is needed because ColourNameProblem also objects to '/'. Thus
        // "icc/Wide.icc" passes as a path and "Wide.icc" as a name, while "C:Wide.icc" has a colon
        // but no '/' and is refused.
        if (!IsProfilePath(options.profile) && !problem.empty()) {
            throw FieldError({Field("profile"), " takes a file of the colour directory by its name, not '" +
                                                    Printable(options.profile) + "' (" + problem +
                                                    "); give a file elsewhere by a path with a '/' in it"});
        }
    }
    if (!options.device.empty()) {
        CheckColourText("device", options.device);
        WideString wide;
        // The result can be ignored: CheckColourText has just converted this same text
        // successfully.
        Utf8ToWide(options.device, wide);
        // The limit counts UTF-16 units, not bytes or characters: an accented letter of two UTF-8
        // bytes is one unit, and a character beyond the basic plane is two.
        if (wide.size() > kMaxDeviceNameUnits) {
            throw FieldError({Field("device"), " takes a name of at most " + std::to_string(kMaxDeviceNameUnits) +
                                                   " UTF-16 code units"});
        }
    }
    for (const std::string& file : options.deviceProfiles) {
        CheckColourText("device_profile", file);
        CheckColourName("device_profile", file);
    }
    // Associations are made per device, so files without a device name would have nothing to be
    // attached to.
    if (!options.deviceProfiles.empty() && options.device.empty()) {
        throw FieldError({Field("device_profile"), " needs ", Field("device")});
    }
    if (!options.colourDirectory.empty()) CheckColourDirectory(options.colourDirectory);
}

bool IsProfilePath(const std::string& profile) { return profile.find('/') != std::string::npos; }

std::string ColourNameProblem(const std::string& name) {
    if (name.find_first_of("\\/:") == std::string::npos) return std::string();
    return "the library takes a name with a '\\', '/' or ':' in it as a path";
}

// The directory is set before the associations because the device profiles are looked up in
// whichever directory is then in use. A failure part of the way leaves the earlier steps in force;
// SharedConversion relies on its guard objects to undo them.
void SetUpColour(const ColourOptions& options) {
    if (!options.colourDirectory.empty()) {
        const std::string& given = options.colourDirectory;
        std::error_code error;
        // The error_code overloads do not throw, so file-system failures become ToolErrors that
        // name the directory as the user gave it.
        const bool isDirectory = std::filesystem::is_directory(given, error);
        if (error) throw ToolError(given, "cannot use as the colour directory: " + error.message());
        if (!isDirectory) throw ToolError(given, "cannot use as the colour directory: not a directory");
        // The library joins names to the directory; a relative one would depend on
        // where it is used from.
        const std::string absolute = std::filesystem::absolute(given, error).lexically_normal().string();
        if (error) throw ToolError(given, "cannot use as the colour directory: " + error.message());
        if (ScanfxSetColourDirectory(absolute.c_str()) != 1) {
            throw ToolError(given,
                            "cannot use as the colour directory: its path is too long for the library (" +
                                std::to_string(kPathCapacity - 1) + " UTF-16 code units at most)",
                            ProblemKind::kLibrary);
        }
    }
    if (options.deviceProfiles.empty()) return;
    // Asked of the library instead of taken from the options, because colourDirectory may be empty
    // and the library's own directory then applies.
    const std::string directory = ColourDirectoryInUse();
    const WideString device = Wide(options.device);
    for (const std::string& file : options.deviceProfiles) {
        std::error_code error;
        // A missing file, a folder and a failed lookup all come out false here, so they share one
        // message.
        if (!std::filesystem::is_regular_file(directory + "/" + file, error)) {
            throw ToolError(file, "not a file of the colour directory " + directory);
        }
        // The null first argument means the local machine. Files are associated in the order
        // given, and the first one refused ends the loop with the earlier ones still associated.
        if (AssociateColorProfileWithDeviceW(nullptr, Wide(file).c_str(), device.c_str()) != 1) {
            throw ToolError(file, "the colour service did not associate it with device '" + options.device + "'",
                            ProblemKind::kLibrary);
        }
    }
}

std::vector<uint8_t> ReadColourFile(const std::string& path, const std::string& subject) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, O_CLOEXEC keeps the
    // descriptor out of programs the process starts, and O_NOCTTY stops a terminal from becoming
    // the controlling one.
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0) throw ToolError(subject, std::string("cannot be read: ") + strerror(errno));
    struct stat status;
    std::vector<uint8_t> bytes;
    // Failures are noted here instead of thrown on the spot, so that each path reaches the single
    // close below before the exception leaves.
    std::string problem;
    ProblemKind kind = ProblemKind::kFile;
    // The checks use the open descriptor and not the path, so they describe the very file that is
    // read even if the name is replaced meanwhile.
    if (fstat(file, &status) != 0) {
        problem = std::string("cannot be read: ") + strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        problem = "not a regular file";
    } else if (static_cast<uint64_t>(status.st_size) > kLargestProfileBytes) {
        problem = "larger than " + MemoryText(kLargestProfileBytes);
    } else {
        try {
            bytes.resize(static_cast<size_t>(status.st_size));
            size_t done = 0;
            // pread may return fewer bytes than asked, so the loop continues from done until the
            // size seen by fstat is reached. An interrupted call is repeated; an empty file skips
            // the loop and gives an empty vector.
            while (done < bytes.size()) {
                const ssize_t got = pread(file, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                done += static_cast<size_t>(got);
            }
            // A file that grew while it was read is taken as it was.
            if (done != bytes.size()) problem = "cannot be read: it shrank while it was read";
        } catch (const std::bad_alloc&) {
            problem = "cannot be read: not enough memory";
            kind = ProblemKind::kMemory;
        }
    }
    close(file);
    if (!problem.empty()) throw ToolError(subject, problem, kind);
    return bytes;
}

std::string ColourDirectoryInUse() {
    // Four bytes for each WCHAR leaves ample room, as one UTF-16 unit takes at most three bytes in
    // UTF-8; the first call is therefore enough for a path within kPathCapacity.
    std::string directory(kPathCapacity * 4, '\0');
    size_t length = ScanfxGetColourDirectory(directory.data(), directory.size());
    // A length that reaches the buffer's size means the path and its terminator did not fit, so
    // the call is repeated once with length + 1 bytes.
    if (length >= directory.size()) {
        directory.assign(length + 1, '\0');
        length = ScanfxGetColourDirectory(directory.data(), directory.size());
    }
    // Tested after the possible second call too, so a path that still does not fit is reported and
    // never returned cut short.
    if (length == 0 || length >= directory.size()) {
        throw ToolError("colour directory", "the colour service does not tell where it is", ProblemKind::kLibrary);
    }
    // Drops the terminator and the unused zero bytes, which would otherwise count as part of the
    // string.
    directory.resize(length);
    return directory;
}

// Uses a colour object of its own for the one question and deletes it on return. An unresolved
// profile is not an exception here: the caller reads result and can pass the choice to FailChoice.
ProfileChoice ChooseProfiles(const ColourOptions& options) {
    try {
        ColourObject object = MakeColourObject(options);
        return Choose(*object);
    } catch (const std::bad_alloc&) {
        throw ToolError(options.profile, "not enough memory to resolve the profiles", ProblemKind::kMemory);
    }
}

void FailChoice(const ColourOptions& options, const ProfileChoice& choice) {
    if (choice.result == kIcmNotAccepted) {
        // An empty profile name is shown as a pair of quotes, so that the message still has a
        // visible subject.
        throw ToolError(options.profile.empty() ? "''" : options.profile,
                        "no profile of that name in the colour directory " + ColourDirectoryInUse());
    }
    if (choice.result == kIcmNoDestination) {
        throw ToolError(ColourDirectoryInUse(),
                        "the library resolves no destination profile (its path would not fit " +
                            std::to_string(kPathCapacity - 1) +
                            " UTF-16 code units, or the device's profile "
                            "list could not be read)",
                        ProblemKind::kLibrary);
    }
    // Reached for any result without a wording of its own; the number is kept in the text as the
    // only clue to the cause.
    throw ToolError(options.profile,
                    "the library could not resolve the profiles (result " + std::to_string(choice.result) + ")",
                    ProblemKind::kLibrary);
}

// The depth is settled before maxval is looked at, so DefaultMaxval is only asked about 24 and 48
// bits. A 48-bit image of maxval 4095 is refused, because its brightest sample would be read as
// about a sixteenth of full scale.
std::string ConvertibleProblem(uint32_t bitsPerPixel, uint32_t maxval) {
    if (bitsPerPixel == 1 || bitsPerPixel == 8 || bitsPerPixel == 16) {
        return std::string("cannot convert a ") + (bitsPerPixel == 1 ? "1-bit black-and-white" : "grey") +
               " image: only 24- and 48-bit RGB images have colours to convert";
    }
    if (bitsPerPixel != 24 && bitsPerPixel != 48) {
        return std::to_string(bitsPerPixel) + " bits per pixel is not an RGB depth";
    }
    if (maxval != DefaultMaxval(bitsPerPixel)) {
        return "cannot convert an image of maxval " + std::to_string(maxval) +
               ": the colour service reads samples as the full range 0 to " +
               std::to_string(DefaultMaxval(bitsPerPixel));
    }
    return std::string();
}

std::string RgbProfileProblem(const std::vector<uint8_t>& bytes) {
    IccSummary summary;
    std::string problem;
    // The order of the tests decides the message: bytes that do not parse give the reader's own
    // reason, then the colour space is judged, and the class only for RGB profiles.
    if (!ReadIccSummary(bytes, summary, problem)) return problem;
    if (summary.colourSpaceSignature != IccSignature("RGB ")) {
        return SpacePhrase(summary.colourSpaceSignature, summary.colourSpace) +
               "; convert takes RGB images and RGB profiles";
    }
    switch (summary.classSignature) {
    case IccSignature("scnr"):
    case IccSignature("mntr"):
    case IccSignature("prtr"):
    case IccSignature("spac"): return std::string();
    default:
        return ClassPhrase(summary.classSignature, summary.profileClass) +
               "; convert takes input, display, output and colour-space profiles";
    }
}

// Profiles are resolved with SelectProfiles before CreateTransform, with the same mode and
// selector. This tells a source that was not found from a transform that was refused, and gives
// the destination path for the second message.
LibraryTransform::LibraryTransform(const ConversionProfiles& profiles, const std::string& name) {
    ColourOptions options;
    options.profile = profiles.sourceName;
    options.device = profiles.device;
    try {
        ColourObject object = MakeColourObject(options);
        const ProfileChoice choice = Choose(*object);
        // Handled here and not in FailChoice because the source may be something other than a
        // named file, such as an image's embedded profile; sourceSubject and sourceWording carry
        // the right words.
        if (choice.result == kIcmNotAccepted) {
            throw ToolError(profiles.sourceSubject, "the library did not find " + profiles.sourceWording +
                                                        " in the colour directory " + ColourDirectoryInUse());
        }
        if (choice.result != kIcmOk) FailChoice(options, choice);
        const std::string& destination =
            profiles.destinationPath.empty() ? choice.destination : profiles.destinationPath;
        const int32_t made = object->CreateTransform(kScannerMode, kNamedSource, 0);
        if (made == kIcmServiceRefused) {
            throw ToolError(profiles.sourceSubject,
                            "the colour service refused a transform from " + profiles.sourceWording + " to " +
                                FileName(destination) + " (" + destination + ")",
                            ProblemKind::kLibrary);
        }
        // CreateTransform's result is joined to the paths resolved earlier, so FailChoice can word
        // both kinds of failure.
        if (made != kIcmOk) FailChoice(options, ProfileChoice{made, choice.source, choice.destination});
        // The member is filled only once the transform exists; on any earlier exception the local
        // object is deleted instead.
        object_ = std::move(object);
    } catch (const std::bad_alloc&) {
        throw ToolError(name, kNoMemoryToConvert, ProblemKind::kMemory);
    }
}

void LibraryTransform::ConvertRows(Image& image, uint32_t first, uint32_t end, const std::string& name) {
    // Row by row: a row's padding up to its stride holds no pixels, and each call
    // needs working copies only of one row.
    try {
        // The range is half open, so first equal to end converts nothing. Rows go in ascending
        // order and the first failure ends the loop.
        for (uint32_t y = first; y < end; ++y) {
            const int32_t translated = object_->TranslateBuffer(image.Row(y), image.width, 0, image.bitsPerPixel);
            if (translated == kIcmServiceRefused) {
                throw ToolError(name, "the colour service failed to convert row " + std::to_string(y),
                                ProblemKind::kLibrary);
            }
            // Results other than success and refusal are reported as memory running out, by way of
            // the handler below.
            if (translated != kIcmOk) throw std::bad_alloc();
        }
    } catch (const std::bad_alloc&) {
        throw ToolError(name, kNoMemoryToConvert, ProblemKind::kMemory);
    }
}

uint32_t ConversionStrips(uint32_t width, uint32_t height, uint32_t threads) {
    // The product is taken in 64 bits, as 70000 x 70000 pixels already exceeds 32. An image of
    // 1000 x 600 has 600000 pixels, and divided by 262144 that gives 2, so eight threads on offer
    // still make two strips.
    const uint64_t bySize = static_cast<uint64_t>(width) * height / kMinStripPixels;
    uint64_t strips = threads;
    if (strips > bySize) strips = bySize;
    if (strips > height) strips = height;
    // Small images, an empty image and a thread count of 0 all arrive here as 0 and are raised to
    // one strip.
    return strips < 1 ? 1 : static_cast<uint32_t>(strips);
}

uint64_t ConversionStripBytes(uint64_t sourceProfileBytes, uint64_t destinationProfileBytes) {
    // The transform's tables: a 16-bit grid of 49 nodes a side for three outputs (the
    // service's best quality) and its tone curves come to about 0.8 MiB, and the
    // service's own evaluation keeps a padded copy of that grid (about 0.7 MiB).
    constexpr uint64_t kTransformTableBytes = uint64_t{2} << 20;
    // For profiles of 500000 and 3000 bytes this gives 1006000 + 2097152 = 3103152 bytes for each
    // strip.
    return 2 * (sourceProfileBytes + destinationProfileBytes) + kTransformTableBytes;
}

void ConvertImage(Image& image, const ConversionProfiles& profiles, const std::string& name, uint32_t strips) {
    const std::string problem = ConvertibleProblem(image.bitsPerPixel, image.maxval);
    if (!problem.empty()) throw ToolError(name, problem);
    // Keeps every strip at one row or more. A height of 0 makes strips 0, which takes the
    // single-strip path and converts no rows.
    if (strips > image.height) strips = image.height;
    if (strips <= 1) {
        LibraryTransform(profiles, name).ConvertRows(image, 0, image.height, name);
        return;
    }
    // Each strip's failure is kept, and the first strip's that failed is thrown once
    // all have ended: that is the first row that failed, as one thread would find it.
    std::vector<std::exception_ptr> failures(strips);
    const auto convertStrip = [&](uint32_t strip) {
        // A strip's end is computed exactly as the next one's start, so the bands meet without gap
        // or overlap: 10 rows in 3 strips give 0-3, 3-6 and 6-10, ends excluded. The 64-bit
        // product keeps height times strip from overflowing.
        const uint32_t first = static_cast<uint32_t>(static_cast<uint64_t>(image.height) * strip / strips);
        const uint32_t end = static_cast<uint32_t>(static_cast<uint64_t>(image.height) * (strip + 1) / strips);
        try {
            // Each strip builds its own transform because a library object serves one thread at a
            // time.
            LibraryTransform(profiles, name).ConvertRows(image, first, end, name);
        } catch (...) {
            // Everything is caught because an exception leaving a thread's function would end the
            // process.
            failures[strip] = std::current_exception();
        }
    };
    // The first strip is this thread's; a strip no new thread could take is done here
    // too, after it.
    std::vector<std::thread> threads;
    // Index of the first strip not yet handed to a thread; it starts at 1 because strip 0 stays
    // here.
    uint32_t started = 1;
    try {
        threads.reserve(strips - 1);
        // The counter advances only after a thread has started. With 4 strips and a failure at
        // strip 2, started stays 2, so strip 1 runs on its thread and this thread does 0, 2 and 3.
        for (; started < strips; ++started) threads.emplace_back(convertStrip, started);
    } catch (const std::exception&) {
    }
    convertStrip(0);
    for (uint32_t strip = started; strip < strips; ++strip) convertStrip(strip);
    // Joining comes before the failures are read, and before the locals that convertStrip holds by
    // reference go away. Destroying a thread still unjoined would end the process.
    for (std::thread& thread : threads) thread.join();
    // Goes by strip number and not by the time of failure, so the error from the topmost rows
    // wins.
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

// Leaves destinationPath empty, so messages show the path the library resolves, and uses the
// default single strip.
void ConvertImage(Image& image, const ColourOptions& options, const std::string& name) {
    ConversionProfiles profiles;
    profiles.device = options.device;
    profiles.sourceName = options.profile;
    profiles.sourceSubject = options.profile;
    profiles.sourceWording = "it";
    ConvertImage(image, profiles, name);
}

namespace {

/* The device associations of options, undone when this goes. */
class DeviceAssociations {
  public:
    // Only a reference is kept, so the options must outlive this object.
    explicit DeviceAssociations(const ColourOptions& options) : options_(options) {}
    ~DeviceAssociations() {
        // The names were checked to be well-formed before they were associated.
        WideString device;
        WideString file;
        if (options_.deviceProfiles.empty() || !Utf8ToWide(options_.device, device)) return;
        for (const std::string& name : options_.deviceProfiles) {
            // Runs for every listed file, including any that SetUpColour had not reached when it
            // failed; the result is ignored, as a destructor has no one to report it to.
            if (Utf8ToWide(name, file)) DisassociateColorProfileFromDeviceW(nullptr, file.c_str(), device.c_str());
        }
    }
    DeviceAssociations(const DeviceAssociations&) = delete;
    DeviceAssociations& operator=(const DeviceAssociations&) = delete;

  private:
    const ColourOptions& options_;
};

/* The colour directory the library had, given back when this goes. */
class ColourDirectoryKept {
  public:
    // Throws when the directory cannot be told, which happens before any setting has been changed.
    ColourDirectoryKept() : directory_(ColourDirectoryInUse()) {}
    ~ColourDirectoryKept() { ScanfxSetColourDirectory(directory_.c_str()); }
    ColourDirectoryKept(const ColourDirectoryKept&) = delete;
    ColourDirectoryKept& operator=(const ColourDirectoryKept&) = delete;

  private:
    const std::string directory_;
};

/* Over the colour service's settings while a SharedConversion is set up. */
std::mutex colourSetupMutex;

} // namespace

SharedConversion::SharedConversion(const ColourOptions& options) {
    const std::lock_guard<std::mutex> lock(colourSetupMutex);
    try {
        // The order of these declarations matters, as they are destroyed in reverse: setUp goes
        // first, then the associations are undone, then the old directory returns, all under the
        // lock. Both guards stand before SetUpColour so that they also clean up after a set-up
        // that fails half way.
        const ColourDirectoryKept kept;
        const DeviceAssociations associations(options);
        SetUpColour(options);
        const ConversionSetUp setUp(options);
        ConversionProfiles profiles;
        profiles.device = options.device;
        // Taken from setUp and not from options.profile, which may be a path, whereas the
        // transform needs the name of a file in the colour directory.
        profiles.sourceName = setUp.SourceName();
        profiles.sourceSubject = options.profile;
        profiles.sourceWording = "it";
        profiles.destinationPath = setUp.DestinationPath();
        // Built while the options' directory and associations are still in force, since the
        // library resolves both profiles through them.
        transform_.emplace(profiles, options.profile);
        destination_ = setUp.Destination();
        destinationPath_ = setUp.DestinationPath();
    } catch (const std::bad_alloc&) {
        throw ToolError(options.profile, kNoMemoryToConvert, ProblemKind::kMemory);
    }
}

void SharedConversion::Convert(Image& image, const std::string& name) {
    // This lock belongs to the one object, so different SharedConversions can convert at the same
    // time and none waits for another's set-up. transform_ needs no test, because the constructor
    // either fills it or throws.
    const std::lock_guard<std::mutex> lock(mutex_);
    transform_->ConvertRows(image, 0, image.height, name);
}
