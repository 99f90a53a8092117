// SPDX-License-Identifier: MIT
/* A build tool: writes Little CMS 2's built-in sRGB profile to the file named on its
   command line. The colour directory's default destination profile is made this way
   because no system package ships it under the name the library looks for. */
#include <errno.h>
#include <lcms2.h>
#include <stdio.h>
#include <string.h>

#include <string>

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
    /* Written beside the output and renamed over it, so that the output is either the
       whole profile or absent. */
    std::string partial = std::string(output) + ".partial";
    bool saved = cmsSaveProfileToFile(profile, partial.c_str()) != 0;
    cmsCloseProfile(profile);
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
