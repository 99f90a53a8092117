// SPDX-License-Identifier: MIT
/* Colour management through the library's public interface: the colour options that
   the profile listing and the conversion share, the service's setup for them, the
   profiles the library resolves, the images and profiles a conversion takes, the
   library's transforms and converting an image in place through them, and a
   conversion set up on its own by a caller that shares the process. */
#ifndef SCANFX_HOST_LIBRARY_COLOUR_H
#define SCANFX_HOST_LIBRARY_COLOUR_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/core/image.h"
#include "scanfx/scanfx.h"

/* The longest device name the library keeps, in UTF-16 code units. */
constexpr size_t kMaxDeviceNameUnits = 127;

/* The colour options as given, in UTF-8; each empty when not given. */
struct ColourOptions {
    std::string profile;                     /* the source profile: a file name in the colour directory, or a
                                                path to a file when it holds a '/' (IsProfilePath) */
    std::string device;                      /* the scanner device's name */
    std::vector<std::string> deviceProfiles; /* files of the colour directory to associate with the device */
    std::string colourDirectory;             /* instead of the library's default */
};

/* True when --profile names a file by its path (it holds a '/'), false when it names a
   file of the colour directory. */
bool IsProfilePath(const std::string& profile);

/* Empty when the library can take name as the name of a file in the colour directory;
   otherwise why not, as a phrase for a message: the library takes a name that holds a
   backslash or a colon as a path of its own (which may lead out of the folder), and
   a '/' becomes a backslash on the way. Every name the tool and the Python module hand
   the library as a file of the colour directory passes this. */
std::string ColourNameProblem(const std::string& name);

/* The checks of colour settings, whoever filled them; each throws FieldError naming
   the setting by its field: profile, device, device_profile, colour_dir. */
/* Throws when text, given to field, is not well-formed UTF-8 without NUL characters. */
void CheckColourText(const std::string& field, const std::string& text);
/* Throws when name, given to field as a file of the colour directory, is "." or "..",
   or one that ColourNameProblem refuses. */
void CheckColourName(const std::string& field, const std::string& name);
/* Throws when colour_dir's directory holds a backslash, which the library reads as a
   folder separator. */
void CheckColourDirectory(const std::string& directory);
/* Throws for a name that is not well-formed UTF-8, a device name longer than the
   library keeps, a profile or device profile named by a name the library would take
   as a path (CheckColourName; a profile may be a path, IsProfilePath), device profiles
   without a device, or a colour directory whose path holds a backslash. */
void CheckColourOptions(const ColourOptions& options);

/* Makes the given colour directory the library's (as an absolute path), then
   associates each device profile with the device for the rest of the process. Throws
   ToolError when the directory is not one or its path is too long for the library,
   or a device profile is not a file of the colour directory. */
void SetUpColour(const ColourOptions& options);

/* The largest profile file the colour service reads, and so the tool. */
constexpr uint64_t kLargestProfileBytes = uint64_t{256} << 20;

/* The bytes of the profile file at path, read as the colour service reads one:
   opened without blocking (a FIFO or a device named like a profile must not hang the
   tool), and only when it is a regular file of at most kLargestProfileBytes.
   Otherwise throws ToolError about subject (the file as messages name it), its text
   a phrase that follows the name: "not a regular file", "larger than 256 MiB",
   "cannot be read: REASON" (kFile), or "cannot be read: not enough memory"
   (kMemory). */
std::vector<uint8_t> ReadColourFile(const std::string& path, const std::string& subject);

/* The colour directory the library uses now. Throws ToolError when it cannot tell. */
std::string ColourDirectoryInUse();

/* The library's choice for a profile name and device: SelectProfiles with mode 3 and
   source selector 2. The paths are file-system paths, each empty when not written
   (the destination is written also when the source is not found). */
struct ProfileChoice {
    int32_t result = kIcmNoDestination;
    std::string source;
    std::string destination;
};

/* What the library resolves for options.profile and options.device. Throws
   ToolError when memory runs out. */
ProfileChoice ChooseProfiles(const ColourOptions& options);

/* Throws the ToolError that tells why choice (whose result is not kIcmOk) is
   none: the source profile not found (naming it and the colour directory), or no
   destination. */
[[noreturn]] void FailChoice(const ColourOptions& options, const ProfileChoice& choice);

/* Empty when an image of bitsPerPixel and maxval can be converted: 24- or 48-bit RGB
   at the full maxval (255 or 65535, the range the colour service reads). Otherwise
   why not, as a phrase for a message about the image. */
std::string ConvertibleProblem(uint32_t bitsPerPixel, uint32_t maxval);

/* Empty when bytes are a profile that convert can convert from or to: an ICC profile
   (as ReadIccSummary reads one) of the 'RGB ' colour space, of the input, display,
   output or colour-space class. Otherwise what it is, as a phrase that follows the
   profile's name or "is": "not an ICC profile (no 'acsp' signature)", "a grey profile;
   convert takes RGB images and RGB profiles", "a device-link profile; ...". The colour
   service may still refuse a profile that passes (a damaged tag, say). */
std::string RgbProfileProblem(const std::vector<uint8_t>& bytes);

/* The profiles of a conversion as the library finds them in the colour directory, and
   as messages name them. */
struct ConversionProfiles {
    std::string device;          /* the scanner device, whose profile is the destination; empty: sRGB */
    std::string sourceName;      /* the source profile's file name in the colour directory */
    std::string sourceSubject;   /* what a message about the source is about: "Wide.icc", "scan.tif" */
    std::string sourceWording;   /* the source in such a message: "it", "its embedded profile" */
    std::string destinationPath; /* the destination as messages show it; empty: where the library finds it */
};

/* The fewest pixels a strip of a conversion is given: below that, making a strip's
   own colour object and transform costs more than it saves. */
constexpr uint64_t kMinStripPixels = uint64_t{1} << 18;

/* How many strips an image of width x height pixels is converted in with up to
   threads threads: threads, fewer when a strip would have fewer than kMinStripPixels
   pixels or no row, and at least one. */
uint32_t ConversionStrips(uint32_t width, uint32_t height, uint32_t threads);

/* What each strip of a conversion holds beside the image and the rows' working
   copies: the colour service's copies and parses of the source and destination
   profiles (twice their bytes) and, at most, the transform's own tables. */
uint64_t ConversionStripBytes(uint64_t sourceProfileBytes, uint64_t destinationProfileBytes);

struct ColourObjectDeleter {
    void operator()(CICMFunction* object) const { DeleteICMObj(object); }
};
/* A colour object of the library, deleted with DeleteICMObj. */
using ColourObject = std::unique_ptr<CICMFunction, ColourObjectDeleter>;

/* A transform of the library's colour object from profiles.sourceName, a file of the
   colour directory in use, to the destination the library resolves for
   profiles.device: built once with CreateTransform(3, 2, 0), then converting rows of
   images with TranslateBuffer as often as asked. The library's objects are each for
   one thread at a time: a transform serves one caller at a time. */
class LibraryTransform {
  public:
    /* Throws ToolError naming profiles.sourceSubject for a source the library does not
       find, as FailChoice does for no destination, naming the source for a transform
       the colour service refuses (kLibrary), and naming name (the image) for memory
       that runs out (kMemory). */
    LibraryTransform(const ConversionProfiles& profiles, const std::string& name);

    /* Converts the rows first to end - 1 of image (which ConvertibleProblem passes) in
       place, row by row. Throws ToolError naming name for a row the service does not
       convert (the first such row; kLibrary), or memory that runs out (kMemory); the
       rows before it are converted. */
    void ConvertRows(Image& image, uint32_t first, uint32_t end, const std::string& name);

  private:
    ColourObject object_;
};

/* Converts image in place from profiles.sourceName to the destination that the
   library resolves for profiles.device, through a LibraryTransform. With strips above
   1 the image is cut into that many bands of whole rows, each converted on a thread of
   its own through a transform of its own; the pixels come out the same. Throws
   ToolError naming name (the image) for an image that ConvertibleProblem refuses, and
   as LibraryTransform does (for a row, the first that failed); the image is then partly
   converted. */
void ConvertImage(Image& image, const ConversionProfiles& profiles, const std::string& name, uint32_t strips = 1);

/* The same from options.profile, a file of the colour directory, to the destination
   for options.device, with messages naming options.profile and the destination's
   path. */
void ConvertImage(Image& image, const ColourOptions& options, const std::string& name);

/* A conversion set up by a caller that shares the process with others (Python's colour
   transforms), from options.profile (a file of the colour directory by its name, or
   any file by its path) to the destination the library resolves for options.device.
   The colour service's settings are the process's: under one lock over them, the
   options' colour directory and device associations are set (SetUpColour), the
   profiles made ready (ConversionSetUp) and the transform built from them; then the
   associations are undone and the colour directory is given back as it was, before
   the lock is released, whether the set-up succeeded or not. Its conversions take no
   setting. The options are checked (CheckColourOptions) before. */
class SharedConversion {
  public:
    /* Throws ToolError as SetUpColour, ConversionSetUp and LibraryTransform do, naming
       options.profile for memory that runs out. */
    explicit SharedConversion(const ColourOptions& options);

    /* The destination's bytes, and its path in the options' colour directory. */
    const std::vector<uint8_t>& Destination() const { return destination_; }
    const std::string& DestinationPath() const { return destinationPath_; }

    /* Converts image (which ConvertibleProblem passes) in place, for one caller at a
       time. Throws as LibraryTransform::ConvertRows does, naming name. */
    void Convert(Image& image, const std::string& name);

  private:
    std::vector<uint8_t> destination_;
    std::string destinationPath_;
    std::optional<LibraryTransform> transform_;
    std::mutex mutex_; /* over transform_'s conversions */
};

#endif
