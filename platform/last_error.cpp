// SPDX-License-Identifier: MIT
/* The thread's last-error code. */
#include "platform/windows_types.h"

namespace {
// Keeps one code per thread, so a failure in one thread cannot overwrite another's.
thread_local DWORD lastError = ERROR_SUCCESS;
}

extern "C" void WINAPI SetLastError(DWORD errorCode) { lastError = errorCode; }
extern "C" DWORD WINAPI GetLastError(void) { return lastError; }
