// SPDX-License-Identifier: MIT
/* The colour-management service: the colour directory, profiles listed by device,
   profiles opened, checked and closed, and colour transforms between them. On Linux
   Little CMS 2 is the engine behind these calls; the library calls them by their
   Windows names and meanings. */
#ifndef SCANFX_PLATFORM_COLOUR_SERVICE_H
#define SCANFX_PLATFORM_COLOUR_SERVICE_H

#include "platform/windows_types.h"

/* A profile named by a file, handed to OpenColorProfileW. */
typedef struct tagPROFILE {
    DWORD dwType;       /* PROFILE_FILENAME */
    void* pProfileData; /* the path, a NUL-terminated wide string */
    DWORD cbDataSize;   /* bytes of the path with its terminator */
} PROFILE;

constexpr DWORD PROFILE_FILENAME = 1;
constexpr DWORD PROFILE_READ = 1;
constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD OPEN_EXISTING = 3;

/* What EnumColorProfilesW lists. Only the fields named in dwFields are compared. */
typedef struct tagENUMTYPEW {
    DWORD dwSize;
    DWORD dwVersion;
    DWORD dwFields;
    const WCHAR* pDeviceName;
    DWORD dwMediaType;
    DWORD dwDitheringMode;
    DWORD dwResolution[2];
    DWORD dwCMMType;
    DWORD dwClass;
    DWORD dwDataColorSpace;
    DWORD dwConnectionSpace;
    DWORD dwSignature;
    DWORD dwPlatform;
    DWORD dwProfileFlags;
    DWORD dwManufacturer;
    DWORD dwModel;
    DWORD dwAttributes[2];
    DWORD dwRenderingIntent;
    DWORD dwCreator;
    DWORD dwDeviceClass;
} ENUMTYPEW;

constexpr DWORD ENUM_TYPE_VERSION = 0x300;
constexpr DWORD ET_DEVICENAME = 0x00001;
constexpr DWORD ET_DEVICECLASS = 0x10000;
/* ICC device classes, the four-character codes read as big-endian numbers. */
constexpr DWORD CLASS_SCANNER = 0x73636E72;    /* 'scnr', input devices */
constexpr DWORD CLASS_MONITOR = 0x6D6E7472;    /* 'mntr' */
constexpr DWORD CLASS_COLORSPACE = 0x73706163; /* 'spac' */

/* A colour space described by a profile file: the source of a transform. */
typedef struct tagCIEXYZ {
    LONG ciexyzX, ciexyzY, ciexyzZ;
} CIEXYZ;
typedef struct tagCIEXYZTRIPLE {
    CIEXYZ ciexyzRed, ciexyzGreen, ciexyzBlue;
} CIEXYZTRIPLE;
typedef struct tagLOGCOLORSPACEW {
    DWORD lcsSignature;
    DWORD lcsVersion;
    DWORD lcsSize;
    LONG lcsCSType;
    LONG lcsIntent;
    CIEXYZTRIPLE lcsEndpoints;
    DWORD lcsGammaRed;
    DWORD lcsGammaGreen;
    DWORD lcsGammaBlue;
    WCHAR lcsFilename[MAX_PATH];
} LOGCOLORSPACEW;

constexpr DWORD LCS_SIGNATURE = 0x50534F43; /* 'PSOC' */
constexpr LONG LCS_CALIBRATED_RGB = 0;
constexpr LONG LCS_GM_GRAPHICS = 2;

#if defined(__i386__)
static_assert(sizeof(ENUMTYPEW) == 88, "ENUMTYPEW is 88 bytes on a 32-bit build");
static_assert(sizeof(LOGCOLORSPACEW) == 588, "LOGCOLORSPACEW is 588 bytes on a 32-bit build");
#endif

/* Transform flags. */
constexpr DWORD BEST_MODE = 0x3;
constexpr DWORD USE_RELATIVE_COLORIMETRIC = 0x20000;

/* One colour handed to TranslateColors; this service converts COLOR_RGB only. */
typedef struct tagRGBCOLOR {
    WORD red, green, blue;
} RGBCOLOR;
typedef union tagCOLOR {
    RGBCOLOR rgb;
    struct {
        DWORD reserved1;
        void* reserved2;
    } unused; /* the service's other colour types, never used here */
} COLOR;

typedef enum { COLOR_GRAY = 1, COLOR_RGB = 2 } COLORTYPE;

extern "C" {
/* The colour directory, a Windows path without a trailing separator, into buffer
   (*size bytes). FALSE, with *size set to the bytes needed, when it does not fit. */
PLATFORM_API BOOL WINAPI GetColorDirectoryW(const WCHAR* machineName, WCHAR* buffer, DWORD* size)
    PLATFORM_SYMBOL(GetColorDirectoryW);

/* Lists the profiles of the colour directory that match the record: with
   ET_DEVICENAME, those associated with the device, in the order associated; with
   ET_DEVICECLASS, those whose header has that class. Called with a null buffer it
   stores the byte size the list needs in *size and the count in *count (TRUE when
   there is any). With a buffer of *size bytes or more it fills it with the file names,
   each NUL-terminated, then one more NUL. */
PLATFORM_API BOOL WINAPI EnumColorProfilesW(const WCHAR* machineName, ENUMTYPEW* enumRecord, BYTE* buffer, DWORD* size,
                                            DWORD* count) PLATFORM_SYMBOL(EnumColorProfilesW);

/* Opens a profile file; null when it cannot be read or parsed. */
PLATFORM_API HPROFILE WINAPI OpenColorProfileW(const PROFILE* profile, DWORD access, DWORD shareMode,
                                               DWORD creationMode) PLATFORM_SYMBOL(OpenColorProfileW);

/* Nonzero when the profile has what a transform needs for its class; *valid gets the
   same answer. */
PLATFORM_API BOOL WINAPI IsColorProfileValid(HPROFILE profile, BOOL* valid) PLATFORM_SYMBOL(IsColorProfileValid);

PLATFORM_API BOOL WINAPI CloseColorProfile(HPROFILE profile) PLATFORM_SYMBOL(CloseColorProfile);

/* A transform from the colour space of logColorSpace (its lcsFilename profile) to
   destination; the target profile must be null. It does not depend on the profiles
   or the record once made. Null on failure. */
PLATFORM_API HTRANSFORM WINAPI CreateColorTransformW(const LOGCOLORSPACEW* logColorSpace, HPROFILE destination,
                                                     HPROFILE target, DWORD flags)
    PLATFORM_SYMBOL(CreateColorTransformW);

/* Converts count colours; nonzero when done. */
PLATFORM_API BOOL WINAPI TranslateColors(HTRANSFORM transform, const COLOR* input, DWORD count, COLORTYPE inputType,
                                         COLOR* output, COLORTYPE outputType) PLATFORM_SYMBOL(TranslateColors);

PLATFORM_API BOOL WINAPI DeleteColorTransform(HTRANSFORM transform) PLATFORM_SYMBOL(DeleteColorTransform);
}

#endif
