/* The library's one way to get and return memory. Every allocation of the library's
   own code (resampler contexts and tables, Scale's buffers, the colour object's
   strings and working copies) goes through these two functions, so a test build can
   substitute a heap that fails on request and counts what is outstanding. */
#ifndef SCANFX_PLATFORM_HEAP_H
#define SCANFX_PLATFORM_HEAP_H

#include <stddef.h>

/* A block of byteCount bytes, not cleared, or null when there is no memory. A request
   of 0 bytes yields a valid block of its own. */
void* AllocateBlock(size_t byteCount);

/* Returns a block from AllocateBlock to the heap; null is accepted and ignored. */
void ReleaseBlock(void* block);

#endif
