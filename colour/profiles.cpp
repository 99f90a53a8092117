// SPDX-License-Identifier: MIT
/* Resolving the source and destination profiles in the colour directory, and opening
   a profile through the colour service. */
#include <string.h>

#include "colour/bounded_text.h"
#include "colour/icm_func.h"
#include "platform/file_search.h"
#include "heap/heap.h"
#include "platform/wide_string.h"

namespace {

/* The colour directory in a zero-filled path buffer; empty when the service reports
   none. */
void ReadColourDirectory(WCHAR (&directory)[MAX_PATH]) {
    memset(directory, 0, sizeof directory);
    DWORD size = sizeof directory;
    GetColorDirectoryW(nullptr, directory, &size);
    directory[MAX_PATH - 1] = 0;
}

/* path = directory, a backslash and name; false, with path empty, when it does not
   fit. */
bool JoinDirectory(WCHAR* path, const WCHAR* directory, const WCHAR* name) {
    return CopyBounded(path, MAX_PATH, directory) && AppendBounded(path, MAX_PATH, SCANFX_WIDE("\\")) &&
           AppendBounded(path, MAX_PATH, name);
}

}  // namespace

int32_t CICMFunc::SelectProfiles(int32_t mode, int32_t sourceSelector, WCHAR* sourcePath, WCHAR* destinationPath) {
    if (mode < 0) return kIcmNotAccepted;
    if (mode == 0 || mode == 1) return kIcmNoDestination;
    if (mode != 3) return kIcmNotAccepted;

    /* Every failure of the device's profile, -1 included, means no destination. */
    if (GetDeviceProfile(destinationPath) != kIcmOk) return kIcmNoDestination;
    if (sourceSelector != 2) return kIcmNotAccepted;
    return FindProfileByName(sourcePath) != kProfileNotFound ? kIcmOk : kIcmNotAccepted;
}

int32_t CICMFunc::GetDeviceProfile(WCHAR* path) {
    ENUMTYPEW query;
    memset(&query, 0, sizeof query);
    query.dwSize = sizeof query;
    query.dwVersion = ENUM_TYPE_VERSION;
    query.dwFields = ET_DEVICENAME | ET_DEVICECLASS;
    query.pDeviceName = deviceName;
    query.dwDeviceClass = CLASS_SCANNER;

    DWORD size = 0;
    DWORD count = 0;
    EnumColorProfilesW(nullptr, &query, nullptr, &size, &count);
    if (count == 0 || size == 0) return GetDefaultProfile(path) != kIcmOk ? kIcmNoDestination : kIcmOk;

    /* Twice the reported size, zero-filled and with a terminator of its own at the end,
       so the first name ends inside the buffer whatever the service wrote. */
    size_t listBytes = 2 * static_cast<size_t>(size) + sizeof(WCHAR);
    auto* list = static_cast<WCHAR*>(AllocateBlock(listBytes));
    if (list == nullptr) return kIcmNoListMemory;
    memset(list, 0, listBytes);

    int32_t result;
    if (!EnumColorProfilesW(nullptr, &query, reinterpret_cast<BYTE*>(list), &size, &count) || list[0] == 0) {
        /* The list could not be filled: it holds no name, so the device has none. */
        result = GetDefaultProfile(path) != kIcmOk ? kIcmNoDestination : kIcmOk;
    } else {
        WCHAR directory[MAX_PATH];
        ReadColourDirectory(directory);
        result = JoinDirectory(path, directory, list) ? kIcmOk : kIcmNoDestination;
    }
    ReleaseBlock(list);
    return result;
}

int32_t CICMFunc::GetDefaultProfile(WCHAR* path) {
    WCHAR directory[MAX_PATH];
    ReadColourDirectory(directory);
    return JoinDirectory(path, directory, kDefaultProfileName) ? kIcmOk : kIcmNoDestination;
}

int32_t CICMFunc::FindProfileByName(WCHAR* path) {
    WCHAR pattern[MAX_PATH];
    ReadColourDirectory(pattern);
    /* A directory too long for the pattern leaves it empty, which lists nothing. */
    AppendBounded(pattern, MAX_PATH, SCANFX_WIDE("\\*.*"));

    WIN32_FIND_DATAW entry;
    memset(&entry, 0, sizeof entry);
    HANDLE search = FindFirstFileW(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return kProfileNotFound;

    const WCHAR* wanted = profileName != nullptr ? profileName : SCANFX_WIDE("");
    int32_t result = kProfileNotFound;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        if (wcscmp(entry.cFileName, wanted) != 0) continue;
        /* Joined in a buffer of its own so that path is untouched when it does not fit. */
        WCHAR joined[MAX_PATH];
        ReadColourDirectory(joined);
        if (PathAppendW(joined, entry.cFileName)) {
            memcpy(path, joined, sizeof joined);
            result = kProfileFound;
        }
        break; /* only one entry bears the name */
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return result;
}

HPROFILE CICMFunc::OpenProfile(const WCHAR* name) {
    if (name == nullptr) return nullptr;
    WCHAR path[MAX_PATH];
    memset(path, 0, sizeof path);
    if (wcschr(name, SCANFX_WIDE(':')) != nullptr || wcschr(name, SCANFX_WIDE('\\')) != nullptr) {
        if (!CopyBounded(path, MAX_PATH, name)) return nullptr;
    } else {
        WCHAR directory[MAX_PATH];
        ReadColourDirectory(directory);
        if (!FormatPathBounded(path, MAX_PATH, directory, name)) return nullptr;
    }

    PROFILE profile;
    profile.dwType = PROFILE_FILENAME;
    profile.pProfileData = path;
    profile.cbDataSize = static_cast<DWORD>(wcslen(path) * sizeof(WCHAR) + sizeof(WCHAR));
    HPROFILE handle = OpenColorProfileW(&profile, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (handle == nullptr) return nullptr;

    BOOL valid = 0;
    if (IsColorProfileValid(handle, &valid)) return handle;
    CloseColorProfile(handle);
    return nullptr;
}
