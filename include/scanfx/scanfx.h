// SPDX-License-Identifier: MIT
/* scanfx's public interface: everything a host (a scanner driver) needs to use the
   library. The host gets its objects from the four C factory and destroy functions
   and calls them only through the virtual operations declared here.

   The order of the virtual operations of every class in this header is a binary
   contract: hosts call through the tables of these classes by position. Never
   reorder, insert or remove an operation. */
#ifndef SCANFX_SCANFX_H
#define SCANFX_SCANFX_H

#include <stdint.h>

#include "scanfx/wide_char.h"

#if defined(_WIN32)
#if defined(SCANFX_BUILDING_LIBRARY)
#define SCANFX_API __declspec(dllexport)
#else
#define SCANFX_API __declspec(dllimport)
#endif
#else
#define SCANFX_API __attribute__((visibility("default")))
#endif

/* The contract's facts for hosts, written once here and used by the library itself:
   header-only, so the library exports nothing for them. */

/* The stride rule: the bytes of one row of width pixels at bitsPerPixel, its bits
   rounded up to whole 32-bit words. Scale reads the record's rows and writes the new
   ones this far apart. In 64 bits, so it holds for every width. */
inline uint64_t ScanfxStrideBytes(uint64_t width, uint32_t bitsPerPixel) {
    return (width * bitsPerPixel + 31) / 32 * 4;
}

/* Whether the stride rule's arithmetic fits in 32 bits for such a row, as Scale works
   it out: Scale refuses a source or new width for which it does not. */
inline bool ScanfxStrideFits(uint64_t width, uint32_t bitsPerPixel) {
    return width * bitsPerPixel + 31 <= 0xFFFFFFFFu;
}

/* The depths Scale takes, in bits per pixel: black and white (bit 1 black), grey in 8
   or 16 bits, RGB in 24 or 48 (16-bit samples in the machine's order). */
const int32_t kScanfxScaleDepthCount = 5;
const int32_t kScanfxScaleDepths[kScanfxScaleDepthCount] = {1, 8, 16, 24, 48};

/* Whether Scale takes images of bitsPerPixel. */
inline bool ScanfxIsScaleDepth(int32_t bitsPerPixel) {
    for (int32_t i = 0; i < kScanfxScaleDepthCount; ++i) {
        if (kScanfxScaleDepths[i] == bitsPerPixel) return true;
    }
    return false;
}

/* The results of every operation of CICMFunction. */
enum : int32_t {
    kIcmOk = 0,
    kIcmServiceRefused = 1, /* the colour service refused: a profile not opened or not
                               accepted, no colour-space record, no transform, or a
                               pixel not translated */
    kIcmNotAccepted = 3,    /* mode or source selector not accepted, source profile not
                               found, no memory for the working buffers of a
                               translation, or a buffer layout that fits no pixel */
    kIcmNoDestination = 4,  /* mode 0 or 1, or no destination profile */
    kIcmNoListMemory = -1,  /* GetDeviceProfile only: no memory for the device's profile
                               list */
};

/* A new width or height handed to Scale: an unsigned 32-bit count. Windows spells it
   unsigned long (32 bits there), which is part of the member's exported name. */
#if defined(_WIN32)
typedef unsigned long ScaleExtent;
#else
typedef uint32_t ScaleExtent;
#endif

/* The host's image record. The host owns it and implements both operations; the
   library reads and writes the fields below and calls SetData, the second entry of the
   table, once per successful Scale. The first entry is the host's own and is never
   called by the library (it is not a virtual destructor, because some compilers give
   one of those two table entries, which would move SetData).

   On a 32-bit build the layout is fixed: table pointer at 0, width 4, height 8,
   bytesPerLine 12, bitsPerPixel 20, pixels 28; the library touches nothing at 32 or
   beyond. Rows are read at pixels + i * ScanfxStrideBytes(width, bitsPerPixel),
   whatever bytesPerLine holds. */
class CS_ImageData {
public:
    /* The host's own operation; the library never calls it. */
    virtual void HostOperation() = 0;

    /* Called by Scale with the new rows, their byte count (stride * new height) and the
       flag 1. The rows are freed as soon as this returns, so the record must copy them
       and adopt the copy as its pixel rows. The result is ignored. An exception it
       throws (std::bad_alloc, say) passes through Scale, which frees its own memory on
       the way and leaves width, height and bytesPerLine as they were. */
    virtual int32_t SetData(uint8_t* rows, uint32_t byteCount, uint32_t flag) = 0;

    int32_t width;        /* pixels per row; set by Scale on success */
    int32_t height;       /* rows; set by Scale on success */
    int32_t bytesPerLine; /* set by Scale on success, never read */
    int32_t hostField16;  /* the host's; never touched by the library */
    int32_t bitsPerPixel; /* 1, 8, 16, 24 or 48; read, never written */
    int32_t hostField24;  /* the host's; never touched by the library */
    uint8_t* pixels;      /* first byte of the first row; read, never written */

protected:
    CS_ImageData() : width(0), height(0), bytesPerLine(0), hostField16(0), bitsPerPixel(0), hostField24(0), pixels(0) {}
    CS_ImageData(const CS_ImageData&) = default;
    CS_ImageData& operator=(const CS_ImageData&) = default;
    ~CS_ImageData() {}
};

/* The colour-management interface. Every operation returns one of the kIcm... results
   above. Paths are buffers of 260 WCHARs holding Windows paths. */
class SCANFX_API CICMFunction {
public:
    CICMFunction();
    CICMFunction(const CICMFunction&);
    CICMFunction& operator=(const CICMFunction&);
    virtual ~CICMFunction();

    /* Stores the profile file name (never null) and, when not null, the device name. */
    virtual int32_t Init(uint32_t unused1, const WCHAR* deviceName, uint32_t unused3, const WCHAR* profileName) = 0;
    /* Resolves the profiles as SelectProfiles does and builds the colour transform. */
    virtual int32_t CreateTransform(int32_t mode, int32_t sourceSelector, uint32_t unused3) = 0;
    /* Mode 3 with source selector 2 writes both paths; see the result codes above. */
    virtual int32_t SelectProfiles(int32_t mode, int32_t sourceSelector, WCHAR* sourcePath, WCHAR* destinationPath) = 0;
    /* The scanner device's first profile, or the sRGB profile when it has none. */
    virtual int32_t GetDeviceProfile(WCHAR* path) = 0;
    /* Converts pixelCount RGB pixels (24 or 48 bits each) in place. */
    virtual int32_t TranslateBuffer(uint8_t* pixels, uint32_t pixelCount, uint32_t unused3, uint32_t bitsPerPixel) = 0;
    /* The colour directory, a backslash and "sRGB Color Space Profile.icm". */
    virtual int32_t GetDefaultProfile(WCHAR* path) = 0;
};

/* The image-enhancement interface. */
class SCANFX_API CSImageEnhance {
public:
    CSImageEnhance();
    CSImageEnhance(const CSImageEnhance&);
    CSImageEnhance& operator=(const CSImageEnhance&);
    virtual ~CSImageEnhance();

    /* Resizes the record's image to newWidth x newHeight. 0: done, the record holds the
       new rows, width, height and bytesPerLine. 1: refused or failed, the record is as
       it was and SetData was not called. */
    virtual int32_t Scale(CS_ImageData* image, ScaleExtent newWidth, ScaleExtent newHeight) = 0;
};

/* The image-enhancement object. It holds no data: a copy behaves as the original. */
class SCANFX_API CS_ImageEnhance : public CSImageEnhance {
public:
    CS_ImageEnhance();
    CS_ImageEnhance(const CS_ImageEnhance&);
    CS_ImageEnhance& operator=(const CS_ImageEnhance&);
    virtual ~CS_ImageEnhance();

    virtual int32_t Scale(CS_ImageData* image, ScaleExtent newWidth, ScaleExtent newHeight);
};

extern "C" {
/* Store a new colour-management object in *object and return 1. Out of memory raises
   std::bad_alloc and stores nothing. */
SCANFX_API int32_t CreateICMObj(CICMFunction** object);
/* Destroy an object from CreateICMObj, releasing its transform; null is accepted.
   Returns 1. */
SCANFX_API int32_t DeleteICMObj(CICMFunction* object);
/* Store a new image-enhancement object in *object and return 1. Out of memory raises
   std::bad_alloc and stores nothing. */
SCANFX_API int32_t CreateImgEnhObj(CSImageEnhance** object);
/* Destroy an object from CreateImgEnhObj; null is accepted. Returns 1. */
SCANFX_API int32_t DeleteImgEnhObj(CSImageEnhance* object);
}

#endif
