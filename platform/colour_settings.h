// SPDX-License-Identifier: MIT
/* The colour service's per-process settings as the service reads them: the colour
   directory and the profiles associated with each device. The host sets them through
   scanfx/colour_setup.h. Internal to the platform layer. */
#ifndef SCANFX_PLATFORM_COLOUR_SETTINGS_H
#define SCANFX_PLATFORM_COLOUR_SETTINGS_H

#include <string>
#include <string_view>
#include <vector>

/* The colour directory as a file-system path (UTF-8, no trailing slash): the one the
   host set, else the default. May throw std::bad_alloc. */
std::string CurrentColourDirectory();

/* The profile file names associated with device, in the order they were associated;
   empty when there are none. May throw std::bad_alloc. */
std::vector<std::u16string> ProfilesOfDevice(std::u16string_view device);

#endif
