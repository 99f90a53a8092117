// SPDX-License-Identifier: MIT
/* A scripted colour service, linked in place of the real one: a test sets what the
   service reports and how it translates, then reads back what the library asked of
   it. Its handles are its own records, counted so a test can tell what is left open.
   It also stands in for global memory, so a test can refuse the colour-space record. */
#ifndef SCANFX_TESTS_SUPPORT_FAKE_COLOUR_SERVICE_H
#define SCANFX_TESTS_SUPPORT_FAKE_COLOUR_SERVICE_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/colour_service.h"

struct FakeColourService {
    /* What GetColorDirectoryW reports (a Windows path). */
    std::u16string directory = u"\\colour";

    /* The profiles listed for every device query, in order, and whether the second
       call of the two-call protocol fails. */
    std::vector<std::u16string> listed;
    bool failFilling = false;
    /* What the library asked to list. */
    std::vector<ENUMTYPEW> queries;
    std::vector<std::u16string> queriedDevices;

    /* Opening: every path asked for (the data of the PROFILE record), its byte size. */
    std::vector<std::u16string> openedPaths;
    std::vector<DWORD> openedSizes;
    bool refuseOpen = false;
    bool refuseValid = false;
    int liveProfiles = 0;

    /* Global memory for the colour-space record. */
    bool refuseGlobal = false;
    int liveGlobalBlocks = 0;

    /* Transforms. */
    bool refuseTransform = false;
    std::vector<LOGCOLORSPACEW> sources; /* copies of each record handed over */
    std::vector<DWORD> flags;
    std::vector<bool> targetWasNull;
    std::vector<DWORD> lastErrorAtCreate;
    int liveTransforms = 0;
    int deletedTransforms = 0;

    /* Translation: called with the pixel's index among all calls since the reset;
       returns false to fail. The default returns its input. */
    std::function<bool(uint32_t index, const RGBCOLOR& in, RGBCOLOR& out)> translate;
    std::vector<RGBCOLOR> translatedInputs;
    std::vector<HTRANSFORM> translatedWith;
};

/* The one script of the process, reset to the defaults above. */
FakeColourService& Fake();
void ResetFake();

/* A transform handle of the fake's, as CreateColorTransformW makes. */
HTRANSFORM MakeFakeTransform();

#endif
