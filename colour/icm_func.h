/* The colour-management object: the library's implementation of CICMFunction. It
   keeps the scanner's device name and the source profile's file name, resolves the
   source and destination profiles in the colour directory, builds the transform
   between them and converts RGB buffers through it. */
#ifndef SCANFX_COLOUR_ICM_FUNC_H
#define SCANFX_COLOUR_ICM_FUNC_H

#include <stdint.h>

#include "platform/windows_types.h"
#include "scanfx/scanfx.h"

/* Results of the colour-management operations. */
enum : int32_t {
    kIcmOk = 0,
    kIcmServiceRefused = 1, /* profile not opened or not accepted, no colour-space record,
                               no transform, or a pixel not translated */
    kIcmNotAccepted = 3,    /* mode or source selector not accepted, source profile not
                               found, no working buffers, or no pixel layout fits */
    kIcmNoDestination = 4,  /* mode 0 or 1, or no destination profile */
    kIcmNoListMemory = -1,  /* GetDeviceProfile: no memory for the device's profile list */
};

/* Capacity of deviceName, with its terminator. */
constexpr uint32_t kDeviceNameCapacity = 128;

class CICMFunc : public CICMFunction {
public:
    CICMFunc();
    CICMFunc(const CICMFunc&) = delete;
    CICMFunc& operator=(const CICMFunc&) = delete;
    virtual ~CICMFunc();

    virtual int32_t Init(uint32_t unused1, const WCHAR* deviceName, uint32_t unused3, const WCHAR* profileName);
    virtual int32_t CreateTransform(int32_t mode, int32_t sourceSelector, uint32_t unused3);
    virtual int32_t SelectProfiles(int32_t mode, int32_t sourceSelector, WCHAR* sourcePath, WCHAR* destinationPath);
    virtual int32_t GetDeviceProfile(WCHAR* path);
    virtual int32_t TranslateBuffer(uint8_t* pixels, uint32_t pixelCount, uint32_t unused3, uint32_t bitsPerPixel);
    virtual int32_t GetDefaultProfile(WCHAR* path);

    /* 1 when a file of the colour directory bears exactly profileName (case
       sensitive; directories skipped) and its full path is in path; 0 otherwise, path
       untouched. */
    int32_t FindProfileByName(WCHAR* path);

    /* An open profile that the service accepts, or null. A name holding ':' or '\' is a
       path; any other name is a file of the colour directory. */
    static HPROFILE OpenProfile(const WCHAR* name);

    WCHAR deviceName[kDeviceNameCapacity]; /* NUL-terminated; empty at construction */
    WCHAR* profileName;                    /* owned, NUL-terminated; null means empty */
    HTRANSFORM transform;                  /* null when none */
};

#endif
