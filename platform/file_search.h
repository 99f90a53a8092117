// SPDX-License-Identifier: MIT
/* Listing a directory and joining paths, under their Windows names. Paths are Windows
   paths (backslash separators); the layer maps them onto the file system. */
#ifndef SCANFX_PLATFORM_FILE_SEARCH_H
#define SCANFX_PLATFORM_FILE_SEARCH_H

#include "platform/windows_types.h"

typedef struct tagFILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

/* One entry of a listing. Only dwFileAttributes and cFileName are filled in; the rest
   stays zero. */
typedef struct tagWIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW;

constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

extern "C" {
/* Starts a listing of the entries that match pattern: a directory path followed by
   "\*.*" or "\*" (every entry), or by one exact name. "." and ".." are part of the
   listing, as on Windows. Fills *entry with the first one and returns a handle for
   FindNextFileW, or INVALID_HANDLE_VALUE when the directory cannot be read or nothing
   matches. Names that do not fit cFileName are skipped. */
PLATFORM_API HANDLE WINAPI FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* entry)
    PLATFORM_SYMBOL(FindFirstFileW);
/* The next entry into *entry; FALSE when there are no more. */
PLATFORM_API BOOL WINAPI FindNextFileW(HANDLE search, WIN32_FIND_DATAW* entry) PLATFORM_SYMBOL(FindNextFileW);
PLATFORM_API BOOL WINAPI FindClose(HANDLE search) PLATFORM_SYMBOL(FindClose);

/* Appends more to path (a buffer of MAX_PATH characters) with exactly one backslash
   between them. FALSE, with path unchanged, when the result would not fit. */
PLATFORM_API BOOL WINAPI PathAppendW(WCHAR* path, const WCHAR* more) PLATFORM_SYMBOL(PathAppendW);
}

#endif
