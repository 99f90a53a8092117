// SPDX-License-Identifier: MIT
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

/* Lets the heap keep up to byteLimit bytes of freed blocks for reuse (see below); 0,
   the limit it starts with, keeps none. Kept blocks past a lower limit are given back,
   the oldest first. Safe from any thread at any time. */
void SetCachedBlockLimit(uint64_t byteLimit);

/* Gives back to the system every freed block that the heap keeps for reuse, the limit
   unchanged; safe from any thread at any time. */
void ReleaseCachedBlocks();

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

/* Whether this build maps large blocks itself and keeps them for reuse: Linux, except
   under AddressSanitizer, where every block comes from malloc so that a write past
   any block's end is caught. */
#if defined(__SANITIZE_ADDRESS__)
#define SCANFX_HEAP_MALLOC_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCANFX_HEAP_MALLOC_ONLY 1
#endif
#endif
#if defined(_WIN32) || defined(SCANFX_HEAP_MALLOC_ONLY)
constexpr bool kHeapMapsLargeBlocks = false;
#else
constexpr bool kHeapMapsLargeBlocks = true;
#endif

/* Where the heap maps large blocks and the host has set a limit, a freed block of
   kMappedBlockBytes or more stays mapped for reuse when its mapping fits the limit:
   the oldest kept blocks are given back until the mappings kept, this one's included,
   come to at most the limit. A request is served from a kept block whose mapping has
   exactly the request's HeldBlockBytes, so reuse holds no more than a fresh mapping
   would; a request that none fits gets a fresh mapping beside them. With the limit at
   0 (the default) a freed block is unmapped at once and no lock is taken. A kept block
   handed out again holds what its last user left in it, but for its first
   kKeptBlockLinkBytes, where the heap linked it while it was kept. */
constexpr size_t kKeptBlockLinkBytes = 16;

#endif
