/* The colour-management object: construction, Init and destruction. */
#include "colour/icm_func.h"

#include <string.h>

#include "platform/heap.h"

CICMFunc::CICMFunc() : profileName(nullptr), transform(nullptr) { deviceName[0] = 0; }

CICMFunc::~CICMFunc() { ReleaseBlock(profileName); }

int32_t CICMFunc::Init(uint32_t, const WCHAR*, uint32_t, const WCHAR*) { return kIcmOk; }
int32_t CICMFunc::CreateTransform(int32_t, int32_t, uint32_t) { return kIcmNoDestination; }
int32_t CICMFunc::SelectProfiles(int32_t, int32_t, WCHAR*, WCHAR*) { return kIcmNoDestination; }
int32_t CICMFunc::GetDeviceProfile(WCHAR*) { return kIcmNoDestination; }
int32_t CICMFunc::TranslateBuffer(uint8_t*, uint32_t, uint32_t, uint32_t) { return kIcmNotAccepted; }
int32_t CICMFunc::GetDefaultProfile(WCHAR*) { return kIcmOk; }
int32_t CICMFunc::FindProfileByName(WCHAR*) { return 0; }
HPROFILE CICMFunc::OpenProfile(const WCHAR*) { return nullptr; }
