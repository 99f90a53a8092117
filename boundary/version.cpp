// SPDX-License-Identifier: MIT
/* The version query of the Linux library. The Windows DLL does not export it (its
   exports stay those of the driver it replaces), so this file is not in sources.txt. */
#include "scanfx/version.h"

extern "C" int32_t ScanfxGetVersion(void) { return SCANFX_VERSION_NUMBER; }
