// SPDX-License-Identifier: MIT
/* Allocation for C++ code of the module: operator new takes blocks from the C
   runtime's heap and raises std::bad_alloc when there is none (msvcrt.dll's own
   operator new may return null instead), and the members of std::exception that the
   exception's table of virtual operations names. */
#include <new>
#include <stdlib.h>

/* A host catches the library's exception with its own declaration of the class. */
static_assert(sizeof(std::exception) == 12 && sizeof(std::bad_alloc) == 12, "the platform's exception layout");

namespace std {

exception::~exception() noexcept {}

const char* exception::what() const { return message_ != nullptr ? message_ : "Unknown exception"; }

} // namespace std

void* operator new(size_t byteCount) {
    void* block = malloc(byteCount == 0 ? 1 : byteCount);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* operator new[](size_t byteCount) { return operator new(byteCount); }

void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, size_t) noexcept { free(block); }
void operator delete[](void* block, size_t) noexcept { free(block); }
