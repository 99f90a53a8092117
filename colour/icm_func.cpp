// SPDX-License-Identifier: MIT
/* The colour-management object: construction, Init and destruction. */
#include "colour/icm_func.h"

#include <string.h>

#include "colour/bounded_text.h"
#include "heap/heap.h"
#include "platform/wide_string.h"

const WCHAR kDefaultProfileName[] = SCANFX_WIDE("sRGB Color Space Profile.icm");

CICMFunc::CICMFunc() : profileName(nullptr), transform(nullptr) { deviceName[0] = 0; }

CICMFunc::~CICMFunc() {
    if (transform != nullptr) DeleteColorTransform(transform);
    transform = nullptr;
    ReleaseBlock(profileName);
    profileName = nullptr;
}

int32_t CICMFunc::Init(uint32_t, const WCHAR* device, uint32_t, const WCHAR* profile) {
    size_t length = profile == nullptr ? 0 : wcslen(profile);
    auto* copy = static_cast<WCHAR*>(AllocateBlock((length + 1) * sizeof(WCHAR)));
    if (copy != nullptr) {
        if (length > 0) memcpy(copy, profile, length * sizeof(WCHAR));
        copy[length] = 0;
    }
    ReleaseBlock(profileName);
    profileName = copy; /* null, the empty name, when there was no memory for the copy */

    /* The bounded copy leaves deviceName empty when the name does not fit. */
    if (device != nullptr) CopyBounded(deviceName, kDeviceNameCapacity, device);
    return kIcmOk;
}
