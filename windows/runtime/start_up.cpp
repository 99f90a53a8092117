// SPDX-License-Identifier: MIT
/* The module's tables of initialisers and exit functions. The compiler puts a pointer
   to each dynamic initialiser into a section .CRT$XCU; the linker sorts the .CRT$X*
   sections by name within the group, so the two markers below bracket them. Exit
   functions stay in the module (the C runtime's own list would call them after a DLL
   is gone). */
#include "start_up.h"

namespace {

typedef void(__cdecl* Initialiser)(void);

__attribute__((section(".CRT$XCA"), used)) const Initialiser kFirstInitialiser = nullptr;
__attribute__((section(".CRT$XCZ"), used)) const Initialiser kLastInitialiser = nullptr;

/* Enough for every static object with a destructor that the module can have. */
constexpr int kExitFunctionCapacity = 64;
Initialiser gExitFunctions[kExitFunctionCapacity];
int gExitFunctionCount = 0;

} // namespace

void RunInitialisers() {
    /* Volatile reads: the compiler must not assume the two markers are adjacent. */
    const Initialiser* volatile first = &kFirstInitialiser;
    const Initialiser* volatile last = &kLastInitialiser;
    for (const Initialiser* entry = first + 1; entry < last; ++entry) {
        if (*entry != nullptr) (*entry)();
    }
}

void RunExitFunctions() {
    while (gExitFunctionCount > 0) {
        gExitFunctionCount -= 1;
        gExitFunctions[gExitFunctionCount]();
    }
}

extern "C" int __cdecl atexit(Initialiser function) {
    if (gExitFunctionCount == kExitFunctionCapacity) return -1;
    gExitFunctions[gExitFunctionCount] = function;
    gExitFunctionCount += 1;
    return 0;
}
