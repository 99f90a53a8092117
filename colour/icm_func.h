// SPDX-License-Identifier: MIT
/* The colour-management object: the library's implementation of CICMFunction. It
   keeps the scanner's device name and the source profile's file name, resolves the
   source and destination profiles in the colour directory, builds the transform
   between them and converts RGB buffers through it. */
#ifndef SCANFX_COLOUR_ICM_FUNC_H
#define SCANFX_COLOUR_ICM_FUNC_H

#include <stdint.h>

#include "platform/colour_service.h"
#include "scanfx/scanfx.h"

/* The operations' results are the kIcm... values of scanfx/scanfx.h. */

/* FindProfileByName's two results. */
enum : int32_t {
    kProfileNotFound = 0,
    kProfileFound = 1,
};

/* Capacity of deviceName, with its terminator. */
constexpr uint32_t kDeviceNameCapacity = 128;

/* The file name of the system's sRGB profile in the colour directory. */
extern const WCHAR kDefaultProfileName[];

/* Every string that does not fit its buffer (a device name of 128 characters or more,
   a path of 260 or more) is refused by the bounded copies and leaves its destination
   empty; each operation below says what it then returns. */
class CICMFunc : public CICMFunction {
public:
    CICMFunc();
    CICMFunc(const CICMFunc&) = delete;
    CICMFunc& operator=(const CICMFunc&) = delete;
    /* Releases the transform, if any, and the profile name. */
    virtual ~CICMFunc();

    /* Stores a copy of profileName (null is taken as empty) and, when deviceName is not
       null, copies it into deviceName; a device name too long for it leaves deviceName
       empty, so the device then has no profiles of its own. A profile name that cannot
       be copied for want of memory is stored as empty. Always 0. */
    virtual int32_t Init(uint32_t unused1, const WCHAR* deviceName, uint32_t unused3, const WCHAR* profileName);

    /* Resolves the profiles as SelectProfiles does, opens the destination and stores a
       transform from the source profile's colour space to it in transform, releasing
       the one held before. 0 done; 3 or 4 from SelectProfiles, transform kept; 1 the
       destination not opened or not accepted, or no colour-space record (transform
       kept), or the service made no transform (transform null). */
    virtual int32_t CreateTransform(int32_t mode, int32_t sourceSelector, uint32_t unused3);

    /* Mode 3 with source selector 2: destinationPath gets the device's profile (or the
       sRGB profile), sourcePath the file of the colour directory named profileName.
       3 for a mode below 0, 2 or above 3, for a selector other than 2 (after the
       destination is written) and for a source profile not found; 4 for mode 0 or 1 or
       no destination. Neither path is written when the mode decides. */
    virtual int32_t SelectProfiles(int32_t mode, int32_t sourceSelector, WCHAR* sourcePath, WCHAR* destinationPath);

    /* The full path of the first profile the service lists for the scanner device, or
       of the sRGB profile when it lists none (or cannot fill the list). 0 done; 4 when
       the path does not fit (path empty); -1 no memory for the list. */
    virtual int32_t GetDeviceProfile(WCHAR* path);

    /* Converts pixelCount RGB pixels in place: 8-bit samples for 24 to 26 bits per
       pixel, 16-bit little-endian samples for 48 to 50, one call of the service per
       pixel. The byte length is pixelCount * 3 * (bitsPerPixel / 3) bits in whole
       bytes, and is checked before the depth: 0 done, nothing read or written, for a
       length of 0 at any depth (a count of 0, bits below 3, or too few pixels to fill
       a byte); 1 no transform is held (buffer untouched) or the service failed at a
       pixel (the pixels before it converted, the rest of the buffer zero); 3 a byte
       length past 32 bits, bits per pixel that fit no layout, a null buffer or no
       memory for the working buffers (buffer untouched). */
    virtual int32_t TranslateBuffer(uint8_t* pixels, uint32_t pixelCount, uint32_t unused3, uint32_t bitsPerPixel);

    /* The colour directory, a backslash and "sRGB Color Space Profile.icm". 0 done; 4
       when that does not fit (path empty). */
    virtual int32_t GetDefaultProfile(WCHAR* path);

    /* kProfileFound when a file of the colour directory bears exactly profileName (case
       sensitive; directories skipped) and its full path is in path; kProfileNotFound
       otherwise (also when the path would not fit), path untouched. */
    int32_t FindProfileByName(WCHAR* path);

    /* An open profile that the service accepts, or null. A name holding ':' or '\' is a
       path; any other name is a file of the colour directory. Null for a null name and
       for a path that does not fit. */
    static HPROFILE OpenProfile(const WCHAR* name);

    WCHAR deviceName[kDeviceNameCapacity]; /* NUL-terminated; empty at construction */
    WCHAR* profileName;                    /* owned, NUL-terminated; null means empty */
    HTRANSFORM transform;                  /* null when none */
};

#endif
