// SPDX-License-Identifier: MIT
/* Directory listings under the Windows names. A listing is read whole when it starts,
   so entries created or removed while it is visited do not disturb it. */
#include <dirent.h>
#include <fnmatch.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <string>
#include <vector>

#include "platform/file_search.h"
#include "platform/windows_path.h"

namespace {

// Turns a directory search into a heap record whose address serves as the handle. FindFirstFileW
// splits the pattern, gathers the matching names with their directory flags and copies out the
// first; FindNextFileW walks the rest from memory, without touching the disk. Running out of
// entries does not free the record, so every successful search needs one FindClose. The record has
// no lock, so threads sharing a handle must take turns.
constexpr uint32_t kSearchTag = 0x48435253; /* marks a live search record */

struct SearchEntry {
    std::u16string name;
    bool directory;
};

struct SearchRecord {
    uint32_t tag = kSearchTag;
    std::vector<SearchEntry> entries;
    size_t next = 0;
};

SearchRecord* FromHandle(HANDLE search) {
    // Both values mean "no search" and must be turned away before the tag is read through the
    // pointer.
    if (search == nullptr || search == INVALID_HANDLE_VALUE) return nullptr;
    auto* record = static_cast<SearchRecord*>(search);
    return record->tag == kSearchTag ? record : nullptr;
}

void Fill(const SearchEntry& entry, WIN32_FIND_DATAW* out) {
    memset(out, 0, sizeof *out);
    out->dwFileAttributes = entry.directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    CopyToBuffer(entry.name, out->cFileName, MAX_PATH);
}

// stat follows symbolic links, so a link to a directory counts as one; a dangling link gives false
// and is listed as a normal file.
bool IsDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

/* A name the listing can hand out: valid UTF-8 that fits cFileName. */
bool ToEntryName(const char* name, std::u16string& out) { return Utf8ToUtf16(name, out) && out.size() < MAX_PATH; }

}  // namespace

extern "C" HANDLE WINAPI FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* entry) {
    if (pattern == nullptr || entry == nullptr) return INVALID_HANDLE_VALUE;
    std::u16string_view whole(pattern);
    // "colour\*.icm" splits into "colour" and "*.icm"; without a backslash the whole pattern is
    // the name and the current directory is searched.
    size_t cut = whole.rfind(u'\\');
    std::u16string_view directoryPart = cut == std::u16string_view::npos ? u"" : whole.substr(0, cut);
    std::u16string_view namePart = cut == std::u16string_view::npos ? whole : whole.substr(cut + 1);
    std::string directory, name;
    if (!ToFileSystemPath(directoryPart, directory) || !Utf16ToUtf8(namePart, name) || name.empty())
        return INVALID_HANDLE_VALUE;
    if (cut != std::u16string_view::npos && directory.empty()) directory.assign(1, '/'); /* "\name" is at the root */
    if (directory.empty()) directory.assign(1, '.');

    auto* record = new (std::nothrow) SearchRecord;
    if (record == nullptr) return INVALID_HANDLE_VALUE;
    try {
        // "*.*" is kept away from fnmatch, which would demand a dot and drop a name such as
        // "README".
        bool everything = name == "*" || name == "*.*";
        bool wildcard = name.find_first_of("*?") != std::string::npos;
        if (!everything && !wildcard) {
            std::u16string entryName;
            struct stat info;
            std::string full = directory + "/" + name;
            // lstat does not follow links, so a dangling link is still found by its exact name,
            // just as readdir would list it.
            if (lstat(full.c_str(), &info) == 0 && ToEntryName(name.c_str(), entryName))
                record->entries.push_back({entryName, IsDirectory(full)});
        } else if (DIR* listing = opendir(directory.c_str())) {
            while (dirent* item = readdir(listing)) {
                std::u16string entryName;
                if (!everything && fnmatch(name.c_str(), item->d_name, 0) != 0) continue;
                if (!ToEntryName(item->d_name, entryName)) continue;
                record->entries.push_back({entryName, IsDirectory(directory + "/" + item->d_name)});
            }
            closedir(listing);
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory fails the search instead of passing off a partial listing as
        // complete.
        record->entries.clear();
    }
    if (record->entries.empty()) {
        delete record;
        return INVALID_HANDLE_VALUE;
    }
    Fill(record->entries[0], entry);
    // Entry 0 is already handed out; with three entries FindNextFileW succeeds twice, then returns
    // 0 and leaves *entry alone.
    record->next = 1;
    return record;
}

extern "C" BOOL WINAPI FindNextFileW(HANDLE search, WIN32_FIND_DATAW* entry) {
    SearchRecord* record = FromHandle(search);
    if (record == nullptr || entry == nullptr || record->next >= record->entries.size()) return 0;
    Fill(record->entries[record->next++], entry);
    return 1;
}

extern "C" BOOL WINAPI FindClose(HANDLE search) {
    SearchRecord* record = FromHandle(search);
    if (record == nullptr) return 0;
    record->tag = 0;
    delete record;
    return 1;
}
