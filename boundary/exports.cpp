// SPDX-License-Identifier: MIT
/* The four exported factory and destroy functions, the special members of the three
   exported classes and, on Linux, the call that gives back the heap's kept blocks.
   The classes hold no data: their constructors only set the object's table pointer,
   which the compiler does, and copying copies nothing. */
#include <stddef.h>

#include <new>

#include "colour/icm_func.h"
#include "heap/heap.h"
#include "scanfx/cached_memory.h"
#include "scanfx/scanfx.h"

// The host reads its record at fixed offsets; on a 32-bit build they are these.
#if UINTPTR_MAX == 0xFFFFFFFFu
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CS_ImageData, width) == 4, "width at 4");
static_assert(offsetof(CS_ImageData, height) == 8, "height at 8");
static_assert(offsetof(CS_ImageData, bytesPerLine) == 12, "bytesPerLine at 12");
static_assert(offsetof(CS_ImageData, bitsPerPixel) == 20, "bitsPerPixel at 20");
static_assert(offsetof(CS_ImageData, pixels) == 28, "pixels at 28");
static_assert(sizeof(CS_ImageData) == 32, "the library touches nothing at 32 or beyond");
#pragma GCC diagnostic pop
#endif

namespace {

/* A destructor must leave the object's table pointer at its own class's table, so a
   host that looks at a destroyed object sees the base. Compilers drop that store as
   dead when the body is empty; this opaque use of the object keeps it. */
inline void KeepTablePointer(const void* object) { __asm__ __volatile__("" : : "r"(object) : "memory"); }

} // namespace

CICMFunction::CICMFunction() {}
CICMFunction::CICMFunction(const CICMFunction&) {}
CICMFunction& CICMFunction::operator=(const CICMFunction&) { return *this; }
CICMFunction::~CICMFunction() { KeepTablePointer(this); }

CSImageEnhance::CSImageEnhance() {}
CSImageEnhance::CSImageEnhance(const CSImageEnhance&) {}
CSImageEnhance& CSImageEnhance::operator=(const CSImageEnhance&) { return *this; }
CSImageEnhance::~CSImageEnhance() { KeepTablePointer(this); }

CS_ImageEnhance::CS_ImageEnhance() {}
CS_ImageEnhance::CS_ImageEnhance(const CS_ImageEnhance& other) : CSImageEnhance(other) {}
CS_ImageEnhance& CS_ImageEnhance::operator=(const CS_ImageEnhance&) { return *this; }
CS_ImageEnhance::~CS_ImageEnhance() { KeepTablePointer(this); }

// The objects come from the library's heap through plain new, whose std::bad_alloc is
// the one exception that leaves the library; *object is then not written.
extern "C" int32_t CreateICMObj(CICMFunction** object) {
    *object = new CICMFunc();
    return 1;
}

extern "C" int32_t DeleteICMObj(CICMFunction* object) {
    delete object;
    return 1;
}

extern "C" int32_t CreateImgEnhObj(CSImageEnhance** object) {
    *object = new CS_ImageEnhance();
    return 1;
}

extern "C" int32_t DeleteImgEnhObj(CSImageEnhance* object) {
    delete object;
    return 1;
}

#if !defined(_WIN32)
extern "C" void ScanfxSetCachedMemoryLimit(uint64_t byteLimit) { SetCachedBlockLimit(byteLimit); }

extern "C" void ScanfxReleaseCachedMemory(void) { ReleaseCachedBlocks(); }
#endif
