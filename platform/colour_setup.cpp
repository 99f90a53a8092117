// SPDX-License-Identifier: MIT
/* The colour service's per-process settings: the colour directory the host chose (or
   the default found from where this library lies) and the profiles associated with
   each device, all behind one mutex. */
#include "scanfx/colour_setup.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "platform/colour_settings.h"
#include "platform/windows_path.h"
#include "platform/windows_types.h"

namespace {

struct DeviceAssociation {
    std::u16string device;
    std::vector<std::u16string> profiles; /* in the order associated */
};

struct ColourSettings {
    std::mutex mutex;
    std::string directory; /* empty: the default */
    std::vector<DeviceAssociation> devices;
};

/* Never destroyed, so that a call made while the process exits (from another
   library's static destructor, say) still finds the settings. */
ColourSettings& Settings() {
    static ColourSettings* settings = new ColourSettings;
    return *settings;
}

/* The canonical form of an existing path; empty when it does not resolve. */
std::string RealPath(const char* path) {
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) return std::string();
    std::string result(resolved);
    free(resolved);
    return result;
}

/* The default colour directory, decided by where this library was loaded from: the
   ICC folder of the prefix it is installed under when it lies in that prefix's library
   folder, else the build tree's color/icc, beside the folder the build made it in. The
   prefix is taken from the library's location rather than from the configured prefix,
   so that an install to another prefix (cmake --install --prefix) still finds its own
   profiles, and no path of the build tree is written into the library. */
std::string FindDefaultColourDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ScanfxGetColourDirectory), &info) == 0 || info.dli_fname == nullptr)
        return SCANFX_INSTALL_FULL_COLOUR_DIR;
    std::string library = RealPath(info.dli_fname);
    size_t slash = library.rfind('/');
    if (slash == std::string::npos || slash == 0) return SCANFX_INSTALL_FULL_COLOUR_DIR;
    std::string libraryDirectory = library.substr(0, slash);

    constexpr std::string_view libraryDir = SCANFX_INSTALL_LIBDIR;
    constexpr std::string_view colourDir = SCANFX_INSTALL_COLOUR_DIR;
    if (libraryDir.empty() || libraryDir[0] == '/' || colourDir.empty() || colourDir[0] == '/')
        return SCANFX_INSTALL_FULL_COLOUR_DIR;
    std::string suffix(1, '/');
    suffix.append(libraryDir);
    if (libraryDirectory.size() > suffix.size() &&
        libraryDirectory.compare(libraryDirectory.size() - suffix.size(), suffix.size(), suffix) == 0) {
        std::string prefix = libraryDirectory.substr(0, libraryDirectory.size() - suffix.size());
        prefix.push_back('/');
        prefix.append(colourDir);
        return prefix;
    }
    std::string buildTree = libraryDirectory.substr(0, libraryDirectory.rfind('/'));
    buildTree.append("/color/icc");
    return buildTree;
}

const std::string& DefaultColourDirectory() {
    static const std::string directory = FindDefaultColourDirectory();
    return directory;
}

std::vector<DeviceAssociation>::iterator FindDevice(std::vector<DeviceAssociation>& devices,
                                                    std::u16string_view device) {
    return std::find_if(devices.begin(), devices.end(),
                        [device](const DeviceAssociation& entry) { return entry.device == device; });
}

} // namespace

std::string CurrentColourDirectory() {
    ColourSettings& settings = Settings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    return settings.directory.empty() ? DefaultColourDirectory() : settings.directory;
}

std::vector<std::u16string> ProfilesOfDevice(std::u16string_view device) {
    ColourSettings& settings = Settings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    auto entry = FindDevice(settings.devices, device);
    return entry == settings.devices.end() ? std::vector<std::u16string>() : entry->profiles;
}

extern "C" {

SCANFX_SETUP_API int32_t ScanfxSetColourDirectory(const char* directory) {
    try {
        std::string chosen;
        if (directory != nullptr) {
            std::string_view text(directory);
            /* The library appends its own separator to the directory. */
            while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
            std::u16string windowsForm;
            if (text.empty() || !ToWindowsPath(text, windowsForm) || windowsForm.size() >= MAX_PATH) return 0;
            chosen.assign(text);
        }
        ColourSettings& settings = Settings();
        std::lock_guard<std::mutex> lock(settings.mutex);
        settings.directory.swap(chosen);
        return 1;
    } catch (...) {
        return 0;
    }
}

SCANFX_SETUP_API size_t ScanfxGetColourDirectory(char* buffer, size_t size) {
    std::string directory;
    try {
        directory = CurrentColourDirectory();
    } catch (...) {
        directory.clear();
    }
    if (buffer != nullptr && size > 0) {
        if (directory.size() < size)
            memcpy(buffer, directory.c_str(), directory.size() + 1);
        else
            buffer[0] = 0;
    }
    return directory.size();
}

SCANFX_SETUP_API int32_t AssociateColorProfileWithDeviceW(const WCHAR* machineName, const WCHAR* profileName,
                                                          const WCHAR* deviceName) {
    if (machineName != nullptr || profileName == nullptr || deviceName == nullptr || profileName[0] == 0 ||
        deviceName[0] == 0)
        return 0;
    try {
        std::u16string_view profile(profileName);
        std::u16string_view device(deviceName);
        std::string fileSystemName;
        if (!ToFileSystemPath(profile, fileSystemName)) return 0; /* could never name a file */
        ColourSettings& settings = Settings();
        std::lock_guard<std::mutex> lock(settings.mutex);
        auto entry = FindDevice(settings.devices, device);
        if (entry == settings.devices.end()) {
            settings.devices.push_back(DeviceAssociation{std::u16string(device), {}});
            entry = settings.devices.end() - 1;
        }
        if (std::find(entry->profiles.begin(), entry->profiles.end(), profile) == entry->profiles.end())
            entry->profiles.emplace_back(profile);
        return 1;
    } catch (...) {
        return 0;
    }
}

SCANFX_SETUP_API int32_t DisassociateColorProfileFromDeviceW(const WCHAR* machineName, const WCHAR* profileName,
                                                             const WCHAR* deviceName) {
    if (machineName != nullptr || profileName == nullptr || deviceName == nullptr) return 0;
    try {
        std::u16string_view profile(profileName);
        ColourSettings& settings = Settings();
        std::lock_guard<std::mutex> lock(settings.mutex);
        auto entry = FindDevice(settings.devices, deviceName);
        if (entry == settings.devices.end()) return 0;
        auto found = std::find(entry->profiles.begin(), entry->profiles.end(), profile);
        if (found == entry->profiles.end()) return 0;
        entry->profiles.erase(found);
        return 1;
    } catch (...) {
        return 0;
    }
}
}
