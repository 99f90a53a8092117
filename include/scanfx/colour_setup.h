// SPDX-License-Identifier: MIT
/* Setting up the colour service that scanfx's colour-management object works over:
   where the colour directory is, and which profiles belong to which device. A host
   calls these before it creates a colour-management object; the library itself never
   does. They live in the colour service's library, libscanfx_platform.so, which
   libscanfx.so loads. */
#ifndef SCANFX_COLOUR_SETUP_H
#define SCANFX_COLOUR_SETUP_H

#include <stddef.h>
#include <stdint.h>

#include "scanfx/wide_char.h"

#define SCANFX_SETUP_API __attribute__((visibility("default")))
/* The two calls named as on Windows are the symbols scanfx_AssociateColorProfileWithDeviceW
   and scanfx_DisassociateColorProfileFromDeviceW, so that they never meet the Windows
   names of another library; a host calls them by the names below. */
#define SCANFX_SETUP_SYMBOL(name) __asm__("scanfx_" #name)

extern "C" {
/* Makes directory (a file-system path in UTF-8) the colour directory for the rest of
   the process; null restores the default: <prefix>/share/color/icc/scanfx of an
   installed build, or the build tree's own color/icc folder. Returns 1, or 0 when the
   path is empty or too long for a colour-directory path (nothing changed then). */
SCANFX_SETUP_API int32_t ScanfxSetColourDirectory(const char* directory);

/* The colour directory as a file-system path in UTF-8, NUL-terminated, into buffer of
   size bytes. Returns the path's length without the terminator; when that is size or
   more the buffer was too small and holds an empty string (if size > 0). */
SCANFX_SETUP_API size_t ScanfxGetColourDirectory(char* buffer, size_t size);

/* From now on, lets the colour service keep the transforms it makes, up to byteLimit
   bytes, and share one among every transform asked for from the same two profiles
   (the same bytes) and flags, also on several threads at once: a host that converts a
   page in strips on several threads, or page after page, then makes each transform
   once. 0, the default, keeps none; a lower limit gives back the oldest kept
   transforms before it returns (a transform still in use lives on until deleted).
   The bytes of a kept transform are those of its profiles and its tables, estimated
   from them. Safe at any time, from any thread, also while others convert. */
SCANFX_SETUP_API void ScanfxSetColourTransformCacheLimit(uint64_t byteLimit);

/* Associates the profile file profileName of the colour directory with the device
   deviceName for the rest of the process (machineName must be null: this machine).
   A device's profiles are listed in the order they were associated; associating one
   twice keeps its first place. Returns 1, or 0 for a null or empty name. */
SCANFX_SETUP_API int32_t AssociateColorProfileWithDeviceW(const WCHAR* machineName, const WCHAR* profileName,
                                                          const WCHAR* deviceName)
    SCANFX_SETUP_SYMBOL(AssociateColorProfileWithDeviceW);

/* Undoes an association; returns 1 when there was one, else 0. */
SCANFX_SETUP_API int32_t DisassociateColorProfileFromDeviceW(const WCHAR* machineName, const WCHAR* profileName,
                                                             const WCHAR* deviceName)
    SCANFX_SETUP_SYMBOL(DisassociateColorProfileFromDeviceW);
}

#endif
