// SPDX-License-Identifier: MIT
/* The colour code's bounded copies: the runtime's bounded copy, append and format,
   called only once the result is known to fit. Some runtimes treat a string that
   does not fit as a fatal error of the caller (their invalid-parameter handler ends
   the process) rather than as a result, so the length is checked first; a string
   that does not fit is refused and leaves the destination empty, never cut. */
#ifndef SCANFX_COLOUR_BOUNDED_TEXT_H
#define SCANFX_COLOUR_BOUNDED_TEXT_H

#include <stddef.h>

#include "platform/wide_string.h"

/* destination = source, in count characters with the terminator. */
inline bool CopyBounded(WCHAR* destination, size_t count, const WCHAR* source) {
    if (wcslen(source) >= count) {
        destination[0] = 0;
        return false;
    }
    return wcscpy_s(destination, count, source) == kWideOk;
}

/* destination += source; the string in destination must end within count. */
inline bool AppendBounded(WCHAR* destination, size_t count, const WCHAR* source) {
    if (wcslen(destination) + wcslen(source) >= count) {
        destination[0] = 0;
        return false;
    }
    return wcscat_s(destination, count, source) == kWideOk;
}

/* destination = directory, a backslash and name, formatted as "%s\%s". */
inline bool FormatPathBounded(WCHAR* destination, size_t count, const WCHAR* directory, const WCHAR* name) {
    if (wcslen(directory) + 1 + wcslen(name) >= count) {
        destination[0] = 0;
        return false;
    }
    return swprintf_s(destination, count, SCANFX_WIDE("%s\\%s"), directory, name) >= 0;
}

#endif
