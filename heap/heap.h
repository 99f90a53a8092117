/* The library's one way to get and return memory. Every allocation of the library's
   own code (resampler contexts and tables, Scale's buffers, the colour object's
   strings and working copies) goes through these two functions, so a test build can
   substitute a heap that fails on request and counts what is outstanding. */
#ifndef SCANFX_HEAP_HEAP_H
#define SCANFX_HEAP_HEAP_H

#include <stddef.h>
#include <stdint.h>

/* A block of byteCount bytes, not cleared, or null when there is no memory. A request
   of 0 bytes yields a valid block of its own. */
void* AllocateBlock(size_t byteCount);

/* Returns a block from AllocateBlock to the heap; null is accepted and ignored. */
void ReleaseBlock(void* block);

/* The heap's own cost per block on Linux, where it is largest: a header of
   kBlockHeaderBytes in front of every block, and a block of kMappedBlockBytes or more
   mapped in whole pages of kHugePageBytes, its header included. (Windows blocks come
   from malloc as they are; under AddressSanitizer every block is a malloc block.) */
constexpr size_t kBlockHeaderBytes = 16;
constexpr size_t kHugePageBytes = size_t{2} << 20;
constexpr size_t kMappedBlockBytes = size_t{32} << 20;

/* The bytes the heap holds for a block of byteCount bytes, at most, on any build: the
   block, its header and the rest of a mapped block's last page, the C runtime's own
   bookkeeping of a malloc block aside. */
constexpr uint64_t HeldBlockBytes(uint64_t byteCount) {
    const uint64_t withHeader = byteCount + kBlockHeaderBytes;
    if (byteCount < kMappedBlockBytes) return withHeader;
    return (withHeader + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

#endif
