// SPDX-License-Identifier: MIT
/* The profiles of a conversion made ready before any image is converted, as the tool's
   convert and Python's colour transforms make them. */
#ifndef SCANFX_HOST_LIBRARY_CONVERSION_H
#define SCANFX_HOST_LIBRARY_CONVERSION_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "host/library/colour.h"
#include "host/library/private_colour_dir.h"

/* The library finds a source profile only by its name in the colour directory, which
   is one setting for the whole process; so, with the options' colour directory and
   device associations in place (SetUpColour), the destination is resolved there, read
   and checked, and so is options.profile's source (a file of the colour directory by
   its name, or any file by its path), both are copied into a private colour directory
   that becomes the library's until this goes, and the library is checked to resolve
   the same destination there. */
class ConversionSetUp {
  public:
    /* Throws ToolError for a destination the library does not resolve or that is not
       an RGB profile, a profile that is not found, cannot be read or is not an RGB
       profile, a private directory that cannot be made, or another destination
       resolved in it. */
    explicit ConversionSetUp(const ColourOptions& options);

    /* The destination's bytes, embedded in every output, and its path in the options'
       colour directory, for messages. */
    const std::vector<uint8_t>& Destination() const { return destination_; }
    const std::string& DestinationPath() const { return destinationPath_; }
    /* The destination's file name, in the private directory too. */
    const std::string& DestinationName() const { return destinationName_; }
    /* options.profile's file in the private directory and its size; empty and 0
       without one. */
    const std::string& SourceName() const { return sourceName_; }
    uint64_t SourceBytes() const { return sourceBytes_; }
    /* The private directory, in which further sources (embedded profiles) are placed. */
    PrivateColourDirectory& Directory() { return *directory_; }

  private:
    std::vector<uint8_t> destination_;
    std::string destinationPath_;
    std::string destinationName_;
    std::string sourceName_;
    uint64_t sourceBytes_ = 0;
    std::optional<PrivateColourDirectory> directory_;
};

#endif
