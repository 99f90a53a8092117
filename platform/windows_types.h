/* The Windows types and constants that the library's colour code is written against,
   declared here for the Linux build from what the code needs of them. */
#ifndef SCANFX_PLATFORM_WINDOWS_TYPES_H
#define SCANFX_PLATFORM_WINDOWS_TYPES_H

#include <stdint.h>

#include "scanfx/wide_char.h"

typedef int32_t BOOL;
typedef uint32_t DWORD;
typedef void* HANDLE;

/* Opaque handles of the colour service. */
typedef struct ColourProfileRecord* HPROFILE;
typedef struct ColourTransformRecord* HTRANSFORM;

/* A path buffer: at most 259 characters and the terminator. */
constexpr uint32_t MAX_PATH = 260;

#endif
