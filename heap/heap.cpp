// SPDX-License-Identifier: MIT
/* The shipped heap: the C runtime's malloc and free, except for very large blocks on
   Linux.

   Scale's output buffer is fresh memory on every call. glibc's malloc keeps reusing a
   freed block of up to 32 MiB (its mapping threshold rises to the largest block freed),
   but a larger one is a new mapping every time, faulted in 4 KiB at a time and
   unmapped on release: for an A4 page enlarged at 24 or 48 bits that is tens of
   thousands of page faults, which cost more than the resampling itself. Such a block
   is therefore mapped on a 2 MiB boundary, in whole 2 MiB pages, and the kernel is
   asked to back it with transparent huge pages, which cuts the faults by a factor of
   512. Where the kernel does not offer them, the mapping behaves as malloc's would.

   Even in huge pages, memory given back to the system and faulted in again costs far
   more than memory kept: on a virtual machine the host takes freed pages back within
   seconds, and the kernel clears every page it hands out. So when the host asks for it
   (scanfx/cached_memory.h), a freed mapped block is kept mapped within the host's
   limit, and the next request of its size gets it as it is; by default nothing is
   kept. Under AddressSanitizer every block comes from malloc, so that a write past any
   block's end is caught. */
#include "heap/heap.h"

#include <stdint.h>
#include <stdlib.h>

#ifndef _WIN32
#include <pthread.h>
#include <sys/mman.h>
#endif

#ifdef _WIN32

void* AllocateBlock(size_t byteCount) { return malloc(byteCount == 0 ? 1 : byteCount); }

void ReleaseBlock(void* block) { free(block); }

void SetCachedBlockLimit(uint64_t) {}

void ReleaseCachedBlocks() {}

#else

namespace {

/* Blocks from kMappedBlockBytes up are mapped: malloc's own threshold for a mapping
   of its own never rises past it. */
#ifdef SCANFX_HEAP_MALLOC_ONLY
constexpr size_t kFirstMappedBytes = SIZE_MAX;
#else
constexpr size_t kFirstMappedBytes = kMappedBlockBytes;
#endif

/* Every block starts with a header saying where it came from. Its size keeps malloc's
   alignment for the caller's bytes after it; a mapped block's header sits at the start
   of its mapping. */
struct alignas(16) BlockHeader {
    void* mapping; /* null for a malloc block */
    size_t mappingBytes;
};
static_assert(sizeof(BlockHeader) == kBlockHeaderBytes, "the header's size is the one heap.h states");

/* A kept block's place in the cache, written in its own freed bytes after the header:
   a kept block holds no one's data, so the cache needs no memory of its own and no
   bound on the number of blocks it keeps. */
struct KeptLinks {
    BlockHeader* newer;
    BlockHeader* older;
};

static_assert(sizeof(KeptLinks) <= kKeptBlockLinkBytes, "the links take the bytes heap.h states");

KeptLinks* LinksOf(BlockHeader* block) { return reinterpret_cast<KeptLinks*>(block + 1); }

/* The freed mapped blocks kept for reuse, from the newest to the oldest, the bytes
   their mappings come to and the host's limit on them, behind one lock. The heap's one
   piece of state: it is initialised as constant data, so it works from the first call
   on, and never destroyed, so a block released while the process exits is still
   taken. The limit is also read without the lock, so that while it is 0 (the default)
   no call takes the lock: a block freed meanwhile is simply unmapped. */
struct BlockCache {
    pthread_mutex_t lock;
    BlockHeader* newest;
    BlockHeader* oldest;
    uint64_t bytes;
    uint64_t limit;
};

BlockCache gCache = {PTHREAD_MUTEX_INITIALIZER, nullptr, nullptr, 0, 0};

bool CacheIsOff() { return __atomic_load_n(&gCache.limit, __ATOMIC_RELAXED) == 0; }

/* Takes a block out of the cache; the lock must be held. */
void UnlinkLocked(BlockHeader* block) {
    KeptLinks* links = LinksOf(block);
    if (links->newer != nullptr) {
        LinksOf(links->newer)->older = links->older;
    } else {
        gCache.newest = links->older;
    }
    if (links->older != nullptr) {
        LinksOf(links->older)->newer = links->newer;
    } else {
        gCache.oldest = links->newer;
    }
    gCache.bytes -= block->mappingBytes;
}

/* Takes the oldest kept blocks out of the cache until their mappings come to at most
   keptBytes; the lock must be held. Returns them as a chain through their older links,
   to be unmapped once the lock is released. */
BlockHeader* TakeOldestLocked(uint64_t keptBytes) {
    BlockHeader* taken = nullptr;
    while (gCache.bytes > keptBytes) {
        BlockHeader* block = gCache.oldest;
        UnlinkLocked(block);
        LinksOf(block)->older = taken;
        taken = block;
    }
    return taken;
}

void UnmapChain(BlockHeader* chain) {
    while (chain != nullptr) {
        BlockHeader* next = LinksOf(chain)->older;
        munmap(chain->mapping, chain->mappingBytes);
        chain = next;
    }
}

/* The newest kept block whose mapping is exactly mappingBytes, taken out of the
   cache; null when none is. */
BlockHeader* TakeKeptBlock(size_t mappingBytes) {
    if (CacheIsOff()) return nullptr;
    pthread_mutex_lock(&gCache.lock);
    BlockHeader* block = gCache.newest;
    while (block != nullptr && block->mappingBytes != mappingBytes) block = LinksOf(block)->older;
    if (block != nullptr) UnlinkLocked(block);
    pthread_mutex_unlock(&gCache.lock);
    return block;
}

/* Keeps a freed mapped block as the newest when its mapping fits the limit, giving
   back the oldest ones it needs the room of; false when it does not fit. The system
   calls are made outside the lock. */
bool KeepBlock(BlockHeader* block) {
    if (CacheIsOff()) return false;
    pthread_mutex_lock(&gCache.lock);
    const bool kept = block->mappingBytes <= gCache.limit;
    BlockHeader* released = nullptr;
    if (kept) {
        released = TakeOldestLocked(gCache.limit - block->mappingBytes);
        KeptLinks* links = LinksOf(block);
        links->newer = nullptr;
        links->older = gCache.newest;
        if (gCache.newest != nullptr) {
            LinksOf(gCache.newest)->newer = block;
        } else {
            gCache.oldest = block;
        }
        gCache.newest = block;
        gCache.bytes += block->mappingBytes;
    }
    pthread_mutex_unlock(&gCache.lock);
    UnmapChain(released);
    return kept;
}

void* AllocateMappedBlock(size_t byteCount) {
    if (byteCount > SIZE_MAX - sizeof(BlockHeader) - 2 * kHugePageBytes) return nullptr;
    const size_t usedBytes = (byteCount + sizeof(BlockHeader) + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    BlockHeader* kept = TakeKeptBlock(usedBytes);
    if (kept != nullptr) return kept + 1;
    // Map one huge page more than needed and trim the ends, so the block starts on a
    // huge-page boundary.
    const size_t reservedBytes = usedBytes + kHugePageBytes;
    void* reserved = mmap(nullptr, reservedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(reserved);
    const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
    if (aligned > start) munmap(reserved, aligned - start);
    const uintptr_t end = start + reservedBytes;
    if (end > aligned + usedBytes) munmap(reinterpret_cast<void*>(aligned + usedBytes), end - (aligned + usedBytes));
    void* mapping = reinterpret_cast<void*>(aligned);
    // Only advice: without transparent huge pages the block still works, in small pages.
    madvise(mapping, usedBytes, MADV_HUGEPAGE);
    BlockHeader* header = static_cast<BlockHeader*>(mapping);
    header->mapping = mapping;
    header->mappingBytes = usedBytes;
    return header + 1;
}

} // namespace

void* AllocateBlock(size_t byteCount) {
    if (byteCount >= kFirstMappedBytes) return AllocateMappedBlock(byteCount);
    if (byteCount > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    BlockHeader* header = static_cast<BlockHeader*>(malloc(sizeof(BlockHeader) + byteCount));
    if (header == nullptr) return nullptr;
    header->mapping = nullptr;
    header->mappingBytes = 0;
    return header + 1;
}

void ReleaseBlock(void* block) {
    if (block == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->mapping != nullptr) {
        if (!KeepBlock(header)) munmap(header->mapping, header->mappingBytes);
    } else {
        free(header);
    }
}

void SetCachedBlockLimit(uint64_t byteLimit) {
    pthread_mutex_lock(&gCache.lock);
    __atomic_store_n(&gCache.limit, byteLimit, __ATOMIC_RELAXED);
    BlockHeader* released = TakeOldestLocked(byteLimit);
    pthread_mutex_unlock(&gCache.lock);
    UnmapChain(released);
}

void ReleaseCachedBlocks() {
    pthread_mutex_lock(&gCache.lock);
    BlockHeader* released = TakeOldestLocked(0);
    pthread_mutex_unlock(&gCache.lock);
    UnmapChain(released);
}

#endif
