// SPDX-License-Identifier: MIT
/* Memory that scanfx keeps between calls, only when the host asks for it (Linux).

   By default the library keeps nothing: every block a call allocates is given back
   before the call returns. A host that calls the library again and again (pages
   scanned seconds apart, a batch of pages) may let it keep its freed blocks of 32 MiB
   or more (Scale's output buffers, TranslateBuffer's working copies of a page) mapped
   between calls, up to a number of bytes it chooses, and hand them out again to later
   requests of the same size: giving such a block back to the system and faulting
   fresh pages in on the next call costs more than most resizes. Blocks of several
   sizes are kept side by side within the limit (a 48-bit page's and a 24-bit page's),
   the oldest given back first when a newer one needs the room.

   What it costs: while the library is idle, up to the limit of resident memory,
   counted in whole 2 MiB pages. A request is served only by a kept block of exactly
   the size a fresh one would have (its whole 2 MiB pages), so a call holds no more
   than without the cache and the bound of scanfx/scale_memory.h holds as it is: the
   most the library holds is that bound and the limit. The Windows DLL keeps nothing
   and exports neither call; nor does a build under AddressSanitizer keep anything. */
#ifndef SCANFX_CACHED_MEMORY_H
#define SCANFX_CACHED_MEMORY_H

#include <stdint.h>

#include "scanfx/scanfx.h"

#if !defined(_WIN32)
extern "C" {
/* From now on, lets the library keep up to byteLimit bytes of freed blocks between
   calls; 0, the default, keeps none. Blocks kept past a lower limit are given back,
   the oldest first, before it returns. Safe at any time, from any thread, also while
   other threads call the library. */
SCANFX_API void ScanfxSetCachedMemoryLimit(uint64_t byteLimit);

/* Gives every block that the library keeps back to the system now, the limit as it
   was; safe at any time, from any thread, also while other threads call the library. */
SCANFX_API void ScanfxReleaseCachedMemory(void);
}
#endif

#endif
