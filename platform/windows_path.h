// SPDX-License-Identifier: MIT
/* Where the layer meets the file system: Windows paths in UTF-16 (backslash
   separators) as the library sees them, file-system paths in UTF-8 (slashes) as Linux
   does. Internal to the platform layer. */
#ifndef SCANFX_PLATFORM_WINDOWS_PATH_H
#define SCANFX_PLATFORM_WINDOWS_PATH_H

#include <string>
#include <string_view>

#include "platform/windows_types.h"
#include "unicode/utf.h"

/* The file-system path of a Windows path: UTF-16 to UTF-8, each backslash a slash.
   False for ill-formed UTF-16 (a lone surrogate) or an embedded NUL. */
bool ToFileSystemPath(std::u16string_view windowsPath, std::string& fileSystemPath);

/* The Windows path of a file-system path: UTF-8 to UTF-16, each slash a backslash.
   False for ill-formed UTF-8. */
bool ToWindowsPath(std::string_view fileSystemPath, std::u16string& windowsPath);

/* Copies text with its terminator into buffer of count characters; false, with the
   buffer empty (when count > 0), if it does not fit. */
bool CopyToBuffer(std::u16string_view text, WCHAR* buffer, size_t count);

#endif
