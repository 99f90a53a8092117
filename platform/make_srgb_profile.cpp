// SPDX-License-Identifier: MIT
/* A build tool: writes Little CMS 2's built-in sRGB profile to the file named on its
   command line. The colour directory's default destination profile is made this way
   because no system package ships it under the name the library looks for. Little CMS
   stamps a profile with the time it is made; the header's date is set to a fixed one,
   so that every build writes the same bytes (and so does every conversion that embeds
   the profile). */
#include <errno.h>
#include <lcms2.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

/* The header's dateTimeNumber: year, month, day, hours, minutes, seconds, big-endian. */
constexpr size_t kDateOffset = 24;
constexpr uint16_t kCreated[6] = {2026, 1, 1, 0, 0, 0};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_srgb_profile OUTPUT\n");
        return 2;
    }
    const char* output = argv[1];
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    if (profile == nullptr) {
        fprintf(stderr, "%s: Little CMS could not make its sRGB profile\n", output);
        return 1;
    }
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    bool saved = cmsSaveProfileToMem(profile, nullptr, &size) != 0 && size > kDateOffset + sizeof(kCreated);
    if (saved) {
        bytes.resize(size);
        saved = cmsSaveProfileToMem(profile, bytes.data(), &size) != 0;
    }
    cmsCloseProfile(profile);
    if (!saved) {
        fprintf(stderr, "%s: Little CMS could not save its sRGB profile\n", output);
        return 1;
    }
    for (size_t i = 0; i < 6; ++i) {
        bytes[kDateOffset + 2 * i] = static_cast<uint8_t>(kCreated[i] >> 8);
        bytes[kDateOffset + 2 * i + 1] = static_cast<uint8_t>(kCreated[i]);
    }
    /* Written beside the output and renamed over it, so that the output is either the
       whole profile or absent. */
    std::string partial = std::string(output) + ".partial";
    FILE* file = fopen(partial.c_str(), "wb");
    saved = file != nullptr && fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file != nullptr && fclose(file) != 0) saved = false;
    if (!saved) {
        remove(partial.c_str());
        fprintf(stderr, "%s: cannot write the profile\n", partial.c_str());
        return 1;
    }
    if (rename(partial.c_str(), output) != 0) {
        int error = errno;
        remove(partial.c_str());
        fprintf(stderr, "%s: cannot write the profile: %s\n", output, strerror(error));
        return 1;
    }
    return 0;
}
