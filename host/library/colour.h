/* Colour management through the library's public interface: the colour options that
   the profile listing and the conversion share, the service's setup for them, the
   profiles the library resolves, and converting an image in place. */
#ifndef SCANFX_HOST_LIBRARY_COLOUR_H
#define SCANFX_HOST_LIBRARY_COLOUR_H

#include <stdint.h>

#include <string>
#include <vector>

#include "host/formats/image.h"

/* Results of the library's colour operations, as its public header gives them. */
constexpr int32_t kColourDone = 0;
constexpr int32_t kColourRefused = 1;       /* the colour service refused a profile, the transform or a pixel */
constexpr int32_t kColourNotAccepted = 3;   /* source profile not found, no working memory, bad layout */
constexpr int32_t kColourNoDestination = 4; /* no destination profile */

/* The longest device name the library keeps, in UTF-16 code units. */
constexpr size_t kMaxDeviceNameUnits = 127;

/* The colour options as given, in UTF-8; each empty when not given. */
struct ColourOptions {
    std::string profile;                     /* the source profile's file name in the colour directory */
    std::string device;                      /* the scanner device's name */
    std::vector<std::string> deviceProfiles; /* files of the colour directory to associate with the device */
    std::string colourDirectory;             /* instead of the library's default */
};

/* Makes the given colour directory the library's (as an absolute path), then
   associates each device profile with the device for the rest of the process. Throws
   ToolError when the directory is not one or its path is too long for the library,
   or a device profile is not a file of the colour directory. */
void SetUpColour(const ColourOptions& options);

/* The largest profile file the colour service reads, and so the tool. */
constexpr uint64_t kLargestProfileBytes = uint64_t{256} << 20;

/* The bytes of a file of the colour directory, read as the colour service reads
   one: opened without blocking (a FIFO or a device named like a profile must not hang
   the tool), and only when it is a regular file of at most kLargestProfileBytes.
   False otherwise, with problem set to a phrase for a message: "not a regular file",
   "larger than 256 MiB", "cannot be read: REASON". */
bool ReadColourFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& problem);

/* The colour directory the library uses now. Throws ToolError when it cannot tell. */
std::string CurrentColourDirectory();

/* The library's choice for a profile name and device: SelectProfiles with mode 3 and
   source selector 2. The paths are file-system paths, each empty when not written
   (the destination is written also when the source is not found). */
struct ProfileChoice {
    int32_t result = kColourNoDestination;
    std::string source;
    std::string destination;
};

/* What the library resolves for options.profile and options.device. Throws
   ToolError when memory runs out. */
ProfileChoice ChooseProfiles(const ColourOptions& options);

/* Throws the ToolError that tells why choice (whose result is not kColourDone) is
   none: the source profile not found (naming it and the colour directory), or no
   destination. */
[[noreturn]] void FailChoice(const ColourOptions& options, const ProfileChoice& choice);

/* Converts image in place from the source profile to the destination that the library
   resolves for options.profile and options.device: a transform built with
   CreateTransform(3, 2, 0), then TranslateBuffer row by row. Throws ToolError naming
   name (the image) or the profile for an image that is not 24- or 48-bit RGB at the
   full maxval (255 or 65535, the range the colour service reads), a profile not found,
   no destination, a transform the service refuses, a row it does not convert or no
   memory; the image is then partly converted. */
void ConvertImage(Image& image, const ColourOptions& options, const std::string& name);

#endif
