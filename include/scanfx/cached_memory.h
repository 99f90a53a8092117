/* The memory that scanfx keeps between calls, for a host that counts its memory.

   On Linux the library keeps a few of its freed blocks of 32 MiB or more (Scale's
   output buffers, TranslateBuffer's working copies) mapped, and hands them out again
   to a later request of the same size in whole 2 MiB pages: giving such a block back
   to the system and faulting fresh pages in on the next call costs more than most
   resizes. A block kept is given back when a request of another size finds none that
   fits, or when the host asks. At most kScanfxCachedBlockCount blocks of at most
   kScanfxCachedBlockBytes in all (their mappings, headers and page rounding
   included) are kept; the Windows DLL and an AddressSanitizer build keep none. */
#ifndef SCANFX_CACHED_MEMORY_H
#define SCANFX_CACHED_MEMORY_H

#include <stdint.h>

#include "scanfx/scanfx.h"

/* The most blocks, and bytes, that the library keeps between calls. */
const uint64_t kScanfxCachedBlockCount = 4;
const uint64_t kScanfxCachedBlockBytes = uint64_t(1) << 30;

#if !defined(_WIN32)
extern "C" {
/* Gives every block that the library keeps for reuse back to the system now; safe at
   any time, from any thread, also while other threads call the library. */
SCANFX_API void ScanfxReleaseCachedMemory(void);
}
#endif

#endif
