// SPDX-License-Identifier: MIT
// The colour object's string handling against a real colour directory: Init with any
// UTF-16 device and profile names (lone surrogates, names too long, none), then
// SelectProfiles, CreateTransform and GetDeviceProfile with any mode and selector, and
// OpenProfile with any name. Path buffers are exactly MAX_PATH long, so a write past
// one is found; every result is one of the documented codes; a path written is
// terminated inside its buffer; nothing leaks.
#include <string>
#include <vector>

#include "colour/icm_func.h"
#include "colour_directory.h"
#include "fuzz_input.h"

namespace {

// Each input is split into a mode, a selector, a flag byte and three strings, which drive one new
// object from Init to its deletion. Flag bits 1 and 2 pass a null device or profile to Init, 4
// adds CreateTransform and 8 opens a null name. Path buffers start filled with this value, so the
// checks can tell a buffer left alone from one written to.
constexpr char16_t kUntouched = 0xA5A5;

bool Terminated(const std::vector<WCHAR>& path) {
    for (WCHAR unit : path)
        if (unit == 0) return true;
    return false;
}

bool Untouched(const std::vector<WCHAR>& path) {
    for (WCHAR unit : path)
        if (unit != kUntouched) return false;
    return true;
}

} // namespace

// libFuzzer calls this once before the first input, so the folder is in place before any object is
// made.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzColourDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    // Going through int8_t makes half of the byte values negative: 0xFF gives mode -1.
    const int32_t mode = static_cast<int8_t>(input.Byte());
    const int32_t selector = static_cast<int8_t>(input.Byte());
    const uint8_t flags = input.Byte();
    // Wide stops at a zero unit, so no string holds one inside and c_str() passes it on whole.
    const std::u16string device = input.Wide();
    const std::u16string profile = input.Wide();
    const std::u16string openName = input.Wide();

    CICMFunc* object = new CICMFunc;
    FUZZ_CHECK(object->Init(0, (flags & 1) != 0 ? nullptr : device.c_str(), 0,
                            (flags & 2) != 0 ? nullptr : profile.c_str()) == kIcmOk);
    const std::u16string storedDevice(object->deviceName);
    // A device name that does not fit with its terminator is dropped entirely, not cut short.
    if ((flags & 1) != 0 || device.size() >= kDeviceNameCapacity)
        FUZZ_CHECK(storedDevice.empty());
    else
        FUZZ_CHECK(storedDevice == device);
    // The profile name has no such limit here: even the 300-unit seed must come back complete. A
    // null pointer counts as empty.
    const std::u16string storedProfile(object->profileName == nullptr ? u"" : object->profileName);
    FUZZ_CHECK(storedProfile == ((flags & 2) != 0 ? u"" : profile));

    std::vector<WCHAR> source(MAX_PATH, kUntouched);
    std::vector<WCHAR> destination(MAX_PATH, kUntouched);
    const int32_t selected = object->SelectProfiles(mode, selector, source.data(), destination.data());
    FUZZ_CHECK(selected == kIcmOk || selected == kIcmNotAccepted || selected == kIcmNoDestination);
    // Only mode 3 may write paths. Modes 0 and 1 report no destination, any other mode is not
    // accepted, and both buffers keep their fill.
    if (mode != 3) {
        FUZZ_CHECK(selected == (mode == 0 || mode == 1 ? kIcmNoDestination : kIcmNotAccepted));
        FUZZ_CHECK(Untouched(source) && Untouched(destination));
    } else {
        // In mode 3 the destination must be terminated even when the call fails; the source is
        // written only for selector 2, without which the call cannot succeed.
        FUZZ_CHECK(Terminated(destination));
        if (selector != 2) FUZZ_CHECK(Untouched(source) && selected != kIcmOk);
    }
    if (selected == kIcmOk) {
        FUZZ_CHECK(Terminated(source));
        const std::u16string found(source.data());
        // The source path must end in a backslash and the stored profile name. For a 14-unit name
        // in a 20-unit path, the name is compared from index 6 and the backslash expected at 5.
        // The size test comes first, so neither subtraction can wrap.
        FUZZ_CHECK(found.size() > storedProfile.size() &&
                   found.compare(found.size() - storedProfile.size(), storedProfile.size(), storedProfile) == 0 &&
                   found[found.size() - storedProfile.size() - 1] == u'\\');
    }

    // Optional, so that the calls below run both with and without an attempted transform on the
    // object.
    if ((flags & 4) != 0) {
        const int32_t created = object->CreateTransform(mode, selector, 0);
        FUZZ_CHECK(created == kIcmOk || created == kIcmServiceRefused || created == kIcmNotAccepted ||
                   created == kIcmNoDestination);
        if (created == kIcmOk) FUZZ_CHECK(object->transform != nullptr);
    }
    std::vector<WCHAR> devicePath(MAX_PATH, kUntouched);
    const int32_t deviceResult = object->GetDeviceProfile(devicePath.data());
    FUZZ_CHECK(deviceResult == kIcmOk || deviceResult == kIcmNoDestination || deviceResult == kIcmNoListMemory);
    if (deviceResult == kIcmOk) FUZZ_CHECK(Terminated(devicePath));

    std::vector<WCHAR> named(MAX_PATH, kUntouched);
    // Unlike the mode 3 destination above, this buffer must stay entirely unwritten when nothing
    // is found.
    if (object->FindProfileByName(named.data()) == kProfileFound)
        FUZZ_CHECK(Terminated(named));
    else
        FUZZ_CHECK(Untouched(named));

    // OpenProfile is called on the class, so its name is independent of the object's. A handle it
    // returns is closed here, or each run would leave one open.
    HPROFILE opened = CICMFunc::OpenProfile((flags & 8) != 0 ? nullptr : openName.c_str());
    if (opened != nullptr) CloseColorProfile(opened);
    delete object;
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
    std::vector<std::vector<uint8_t>> seeds;
    const std::u16string directoryName = u"Folder.icc";
    const std::u16string tooLong(300, u'x');
    struct Seed {
        int8_t mode, selector;
        uint8_t flags;
        std::u16string device, profile, openName;
    };
    // The 127- and 128-unit device names try lengths next to each other. Flags 7 is 1 + 2 + 4:
    // both names null and a transform attempted.
    const Seed cases[] = {
        {3, 2, 4, kFuzzDevice, kWideProfile, kWideProfile},
        {3, 2, 4, u"Another Scanner", kWideProfile, u"sRGB Color Space Profile.icm"},
        {3, 2, 4, kFuzzDevice, u"grey.icc", u"broken.icc"},
        {3, 2, 4, kFuzzDevice, u"two intents.icc", u"scanner.icc"},
        {3, 1, 4, kFuzzDevice, kWideProfile, directoryName},
        {1, 2, 4, kFuzzDevice, kWideProfile, u"C:\\missing.icc"},
        {-1, 2, 0, std::u16string(127, u'd'), u"missing.icc", u"\\tmp"},
        {3, 2, 4, std::u16string(128, u'd'), tooLong, tooLong},
        {3, 2, 7, u"", u"", u""},
        {3, 2, 4, u"\xD800 scanner", u"Wide Gamut\xDC00.icc", u"\xDBFF"},
    };
    // The fields must be written in the order the target reads them. Mode -1 is stored as 0xFF and
    // read back as -1, and Wide adds the zero unit that ends each string.
    for (const Seed& c : cases)
        seeds.push_back(SeedWriter()
                            .Byte(static_cast<uint8_t>(c.mode))
                            .Byte(static_cast<uint8_t>(c.selector))
                            .Byte(c.flags)
                            .Wide(c.device)
                            .Wide(c.profile)
                            .Wide(c.openName)
                            .Take());
    return seeds;
}
