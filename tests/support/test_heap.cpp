// SPDX-License-Identifier: MIT
/* The test heap: malloc and free, with counters and a scheduled failure. Each block
   carries a small header with its size in front of it, so that releasing it can
   count its bytes back. */
#include "support/test_heap.h"

#include <stdlib.h>

#include "heap/heap.h"

namespace {

/* In front of every block; its size keeps malloc's 16-byte alignment for the block. */
struct alignas(16) Header {
    uint64_t byteCount;
};
static_assert(sizeof(Header) == 16, "blocks stay 16-byte aligned");

thread_local int64_t allocations = 0;
thread_local int64_t failAt = 0;
thread_local int64_t outstanding = 0;
thread_local int64_t outstandingBytes = 0;
thread_local int64_t peakBytes = 0;
thread_local int64_t heldBytes = 0;
thread_local int64_t peakHeldBytes = 0;

} // namespace

namespace test_heap {
void Reset() {
    allocations = 0;
    failAt = 0;
    peakBytes = outstandingBytes;
    peakHeldBytes = heldBytes;
}
void FailAllocation(int64_t k) { failAt = k; }
int64_t AllocationCount() { return allocations; }
int64_t OutstandingBlocks() { return outstanding; }
int64_t OutstandingBytes() { return outstandingBytes; }
int64_t PeakBytes() { return peakBytes; }
int64_t PeakHeldBytes() { return peakHeldBytes; }
} // namespace test_heap

void* AllocateBlock(size_t byteCount) {
    ++allocations;
    if (allocations == failAt) return nullptr;
    if (byteCount > SIZE_MAX - sizeof(Header)) return nullptr;
    Header* header = static_cast<Header*>(malloc(sizeof(Header) + byteCount));
    if (header == nullptr) return nullptr;
    header->byteCount = byteCount;
    ++outstanding;
    outstandingBytes += static_cast<int64_t>(byteCount);
    heldBytes += static_cast<int64_t>(HeldBlockBytes(byteCount));
    if (outstandingBytes > peakBytes) peakBytes = outstandingBytes;
    if (heldBytes > peakHeldBytes) peakHeldBytes = heldBytes;
    return header + 1;
}

// The test heap keeps nothing for reuse: every block is counted until it is released.
void SetCachedBlockLimit(uint64_t) {}

void ReleaseCachedBlocks() {}

void ReleaseBlock(void* block) {
    if (block == nullptr) return;
    Header* header = static_cast<Header*>(block) - 1;
    --outstanding;
    outstandingBytes -= static_cast<int64_t>(header->byteCount);
    heldBytes -= static_cast<int64_t>(HeldBlockBytes(header->byteCount));
    free(header);
}
