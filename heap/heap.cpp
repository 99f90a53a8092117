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
   seconds, and the kernel clears every page it hands out. So a freed mapped block is
   kept mapped, up to the bounds of heap.h, and the next request of its size gets it as
   it is. Under AddressSanitizer every block comes from malloc, so that a write past
   any block's end is caught. */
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

/* The freed mapped blocks kept for reuse, in the order they were freed, and the bytes
   their mappings come to, behind one lock. The heap's one piece of state: it is
   initialised as constant data, so it works from the first call on, and never
   destroyed, so a block released while the process exits is still taken. */
struct BlockCache {
    pthread_mutex_t lock;
    BlockHeader* blocks[kCachedBlockCount];
    size_t count;
    uint64_t bytes;
};

BlockCache gCache = {PTHREAD_MUTEX_INITIALIZER, {}, 0, 0};

/* Takes every kept block out of the cache into taken (room for kCachedBlockCount);
   the cache's lock must be held. Returns how many there were. */
size_t TakeAllKeptLocked(BlockHeader** taken) {
    const size_t count = gCache.count;
    for (size_t i = 0; i < count; ++i) taken[i] = gCache.blocks[i];
    gCache.count = 0;
    gCache.bytes = 0;
    return count;
}

void UnmapBlocks(BlockHeader* const* blocks, size_t count) {
    for (size_t i = 0; i < count; ++i) munmap(blocks[i]->mapping, blocks[i]->mappingBytes);
}

/* A kept block whose mapping is exactly mappingBytes, taken out of the cache; null
   when none is, and then every kept block has been given back: they no longer fit
   what is asked for, and a new mapping is about to be made beside them. The system
   calls are made outside the lock. */
BlockHeader* TakeKeptBlock(size_t mappingBytes) {
    BlockHeader* released[kCachedBlockCount];
    pthread_mutex_lock(&gCache.lock);
    for (size_t i = 0; i < gCache.count; ++i) {
        BlockHeader* block = gCache.blocks[i];
        if (block->mappingBytes != mappingBytes) continue;
        for (size_t j = i + 1; j < gCache.count; ++j) gCache.blocks[j - 1] = gCache.blocks[j];
        gCache.count -= 1;
        gCache.bytes -= mappingBytes;
        pthread_mutex_unlock(&gCache.lock);
        return block;
    }
    const size_t count = TakeAllKeptLocked(released);
    pthread_mutex_unlock(&gCache.lock);
    UnmapBlocks(released, count);
    return nullptr;
}

/* Keeps a freed mapped block when the cache has room for it; false when it has not. */
bool KeepBlock(BlockHeader* block) {
    pthread_mutex_lock(&gCache.lock);
    const bool kept = gCache.count < kCachedBlockCount && block->mappingBytes <= kCachedBlockBytes - gCache.bytes;
    if (kept) {
        gCache.blocks[gCache.count] = block;
        gCache.count += 1;
        gCache.bytes += block->mappingBytes;
    }
    pthread_mutex_unlock(&gCache.lock);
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

void ReleaseCachedBlocks() {
    BlockHeader* released[kCachedBlockCount];
    pthread_mutex_lock(&gCache.lock);
    const size_t count = TakeAllKeptLocked(released);
    pthread_mutex_unlock(&gCache.lock);
    UnmapBlocks(released, count);
}

#endif
