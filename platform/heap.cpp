/* The shipped heap: the C runtime's malloc and free. */
#include "platform/heap.h"

#include <stdlib.h>

void* AllocateBlock(size_t byteCount) { return malloc(byteCount == 0 ? 1 : byteCount); }

void ReleaseBlock(void* block) { free(block); }
