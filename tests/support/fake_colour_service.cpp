// SPDX-License-Identifier: MIT
/* The scripted colour service and global memory. */
#include "support/fake_colour_service.h"

#include <stdlib.h>
#include <string.h>

#include "platform/global_memory.h"

namespace {

// Stands in for the colour service with one process-wide script. Each entry point records its
// arguments or adjusts a live count, then answers as the script's fields dictate. Profiles and
// transforms are heap records told apart by their tag, which is tested before a handle is used,
// closed or deleted. A test resets the script, sets its answers, runs the library, then reads the
// recordings and counts.
struct FakeHandle {
    uint32_t tag;
};
constexpr uint32_t kProfileTag = 0x50524F46;
constexpr uint32_t kTransformTag = 0x5846524D;

FakeColourService& Script() {
    static FakeColourService script;
    return script;
}

// The tag is read through the pointer, so a handle must be null or point to a record that is still
// allocated. A profile handed over as a transform fails on its tag.
bool IsHandle(const void* handle, uint32_t tag) {
    return handle != nullptr && static_cast<const FakeHandle*>(handle)->tag == tag;
}

}  // namespace

FakeColourService& Fake() { return Script(); }
// Assigns over the same object, so references from Fake() stay good. The counts restart at 0 too:
// a profile opened before the reset and closed after it leaves liveProfiles at -1, so release
// handles first.
void ResetFake() { Script() = FakeColourService(); }

HTRANSFORM MakeFakeTransform() {
    ++Fake().liveTransforms;
    return reinterpret_cast<HTRANSFORM>(new FakeHandle{kTransformTag});
}

extern "C" BOOL WINAPI GetColorDirectoryW(const WCHAR*, WCHAR* buffer, DWORD* size) {
    const std::u16string& directory = Fake().directory;
    // The terminator is counted: the default directory has 7 characters, so 8 units or 16 bytes
    // are needed.
    DWORD needed = static_cast<DWORD>((directory.size() + 1) * sizeof(WCHAR));
    if (*size < needed) {
        *size = needed;
        return 0;
    }
    memcpy(buffer, directory.c_str(), needed);
    return 1;
}

extern "C" BOOL WINAPI EnumColorProfilesW(const WCHAR*, ENUMTYPEW* query, BYTE* buffer, DWORD* size, DWORD* count) {
    FakeColourService& fake = Fake();
    fake.queries.push_back(*query);
    fake.queriedDevices.emplace_back(query->pDeviceName != nullptr ? query->pDeviceName : u"(null)");
    std::u16string list;
    for (const std::u16string& name : fake.listed) list += name + u'\0';
    list += u'\0';
    // The list is a double-terminated string: "a.icc" and "b.icm" take 6 + 6 + 1 units, 26 bytes.
    // An empty list needs 0 bytes, which makes the size query below return 0.
    DWORD needed = fake.listed.empty() ? 0 : static_cast<DWORD>(list.size() * sizeof(WCHAR));
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        *count = static_cast<DWORD>(fake.listed.size());
        // Only the size query, with a null buffer, can succeed here. A buffer that is too small
        // fails, but still learns the size and count.
        return buffer == nullptr && needed > 0;
    }
    if (fake.failFilling) return 0;
    memcpy(buffer, list.data(), needed);
    *count = static_cast<DWORD>(fake.listed.size());
    return 1;
}

extern "C" HPROFILE WINAPI OpenColorProfileW(const PROFILE* profile, DWORD, DWORD, DWORD) {
    FakeColourService& fake = Fake();
    fake.openedPaths.emplace_back(static_cast<const WCHAR*>(profile->pProfileData));
    fake.openedSizes.push_back(profile->cbDataSize);
    // Refusal comes after recording, so refused paths also appear in openedPaths, and before the
    // count, so they leave nothing to close.
    if (fake.refuseOpen) return nullptr;
    ++fake.liveProfiles;
    return reinterpret_cast<HPROFILE>(new FakeHandle{kProfileTag});
}

extern "C" BOOL WINAPI IsColorProfileValid(HPROFILE profile, BOOL* valid) {
    BOOL answer = IsHandle(profile, kProfileTag) && !Fake().refuseValid;
    if (valid != nullptr) *valid = answer;
    return answer;
}

extern "C" BOOL WINAPI CloseColorProfile(HPROFILE profile) {
    if (!IsHandle(profile, kProfileTag)) return 0;
    --Fake().liveProfiles;
    delete reinterpret_cast<FakeHandle*>(profile);
    return 1;
}

extern "C" HTRANSFORM WINAPI CreateColorTransformW(const LOGCOLORSPACEW* source, HPROFILE destination,
                                                   HPROFILE target, DWORD flags) {
    FakeColourService& fake = Fake();
    fake.sources.push_back(*source);
    fake.flags.push_back(flags);
    fake.targetWasNull.push_back(target == nullptr);
    fake.lastErrorAtCreate.push_back(GetLastError());
    if (fake.refuseTransform || !IsHandle(destination, kProfileTag)) return nullptr;
    return MakeFakeTransform();
}

extern "C" BOOL WINAPI TranslateColors(HTRANSFORM transform, const COLOR* input, DWORD count, COLORTYPE inputType,
                                       COLOR* output, COLORTYPE outputType) {
    FakeColourService& fake = Fake();
    if (!IsHandle(transform, kTransformTag) || count != 1 || inputType != COLOR_RGB || outputType != COLOR_RGB)
        return 0;
    // Taken before the push, so the first translation has index 0. Calls rejected above use up no
    // index.
    const uint32_t index = static_cast<uint32_t>(fake.translatedInputs.size());
    fake.translatedInputs.push_back(input->rgb);
    fake.translatedWith.push_back(transform);
    if (!fake.translate) {
        output->rgb = input->rgb;
        return 1;
    }
    return fake.translate(index, input->rgb, output->rgb);
}

extern "C" BOOL WINAPI DeleteColorTransform(HTRANSFORM transform) {
    if (!IsHandle(transform, kTransformTag)) return 0;
    --Fake().liveTransforms;
    ++Fake().deletedTransforms;
    delete reinterpret_cast<FakeHandle*>(transform);
    return 1;
}

extern "C" HGLOBAL WINAPI GlobalAlloc(uint32_t flags, size_t byteCount) {
    // Flags other than exactly GMEM_ZEROINIT are refused, and calloc below keeps that flag's
    // promise of zeroed memory.
    if (Fake().refuseGlobal || flags != GMEM_ZEROINIT) return nullptr;
    ++Fake().liveGlobalBlocks;
    return calloc(1, byteCount);
}

extern "C" HGLOBAL WINAPI GlobalFree(HGLOBAL block) {
    // Freeing null is allowed and must not lower the count.
    if (block != nullptr) --Fake().liveGlobalBlocks;
    free(block);
    return nullptr;
}
