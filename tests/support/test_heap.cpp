/* The test heap: malloc and free, with a counter and a scheduled failure. */
#include "support/test_heap.h"

#include <stdlib.h>

#include "platform/heap.h"

namespace {
thread_local int64_t allocations = 0;
thread_local int64_t failAt = 0;
thread_local int64_t outstanding = 0;
} // namespace

namespace test_heap {
void Reset() {
    allocations = 0;
    failAt = 0;
}
void FailAllocation(int64_t k) { failAt = k; }
int64_t AllocationCount() { return allocations; }
int64_t OutstandingBlocks() { return outstanding; }
} // namespace test_heap

void* AllocateBlock(size_t byteCount) {
    ++allocations;
    if (allocations == failAt) return nullptr;
    void* block = malloc(byteCount == 0 ? 1 : byteCount);
    if (block != nullptr) ++outstanding;
    return block;
}

void ReleaseBlock(void* block) {
    if (block == nullptr) return;
    --outstanding;
    free(block);
}
