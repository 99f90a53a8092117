// SPDX-License-Identifier: MIT
/* A heap for tests, linked in place of the library's: it counts the blocks and bytes
   the library holds, keeps their peak, and can fail the k-th allocation. Its state is
   per thread. */
#ifndef SCANFX_TESTS_SUPPORT_TEST_HEAP_H
#define SCANFX_TESTS_SUPPORT_TEST_HEAP_H

#include <stdint.h>

namespace test_heap {

/* Forgets all failures, starts counting allocations from 0 and the peaks from what is
   outstanding now. */
void Reset();
/* The allocation numbered k from the last Reset (1-based) fails; 0 fails none. */
void FailAllocation(int64_t k);
/* Allocations asked for since the last Reset, failed ones included. */
int64_t AllocationCount();
/* Blocks allocated and not yet released, on this thread. */
int64_t OutstandingBlocks();
/* The bytes asked for by those blocks. */
int64_t OutstandingBytes();
/* The most OutstandingBytes has been since the last Reset. */
int64_t PeakBytes();
/* The most the shipped heap would have held for the same blocks since the last Reset:
   each block's HeldBlockBytes (heap/heap.h), headers and pages included. */
int64_t PeakHeldBytes();

/* Runs call once with each of its allocations failing in turn (k = 1, 2, ...) until a
   run makes fewer than k allocations, and once more with none failing. check is given
   k (0 for the run without failure) and the call's result. Returns the number of
   allocations of the run without failure. */
template <class Call, class Check>
int64_t ForEachFailedAllocation(Call call, Check check) {
    for (int64_t k = 1;; ++k) {
        Reset();
        FailAllocation(k);
        auto result = call();
        const bool reached = AllocationCount() >= k;
        check(reached ? k : 0, result);
        if (!reached) {
            const int64_t count = AllocationCount();
            Reset();
            return count;
        }
    }
}

} // namespace test_heap

#endif
