// SPDX-License-Identifier: MIT
/* Symbols the compiler's output refers to and that no system DLL provides: the
   floating-point marker, the stack-protection cookie and its check, the table of
   virtual operations of type_info that type descriptors point at, and the terminate
   call of noexcept functions.
   This file itself is built without stack protection: it sets the cookie up. */
#include <stdint.h>
#include <stdlib.h>

extern "C" {

/* Any use of floating point refers to this; its value means nothing. */
int _fltused = 0x9875;

/* The cookie's value before set-up, which the loader of newer systems also looks for
   when it sets the cookie itself. */
uintptr_t __security_cookie = 0xBB40E64Eu;
uintptr_t __security_cookie_complement = ~uintptr_t(0xBB40E64Eu);

struct FileTime {
    uint32_t low;
    uint32_t high;
};
__declspec(dllimport) void __stdcall GetSystemTimeAsFileTime(FileTime* time);
__declspec(dllimport) uint32_t __stdcall GetCurrentProcessId(void);
__declspec(dllimport) uint32_t __stdcall GetCurrentThreadId(void);
__declspec(dllimport) uint32_t __stdcall GetTickCount(void);
__declspec(dllimport) int __stdcall QueryPerformanceCounter(int64_t* count);

void __cdecl __security_init_cookie(void) {
    if (__security_cookie != 0xBB40E64Eu && __security_cookie != 0) return; /* set by the loader */
    FileTime time = {0, 0};
    GetSystemTimeAsFileTime(&time);
    int64_t counter = 0;
    QueryPerformanceCounter(&counter);
    uintptr_t cookie = time.low ^ time.high ^ GetCurrentProcessId() ^ GetCurrentThreadId() ^ GetTickCount() ^
                       static_cast<uint32_t>(counter) ^ static_cast<uint32_t>(counter >> 32) ^
                       reinterpret_cast<uintptr_t>(&cookie);
    if (cookie == 0xBB40E64Eu || cookie == 0) cookie = 0xBB40E64Fu;
    __security_cookie = cookie;
    __security_cookie_complement = ~cookie;
}

/* A protected function found its frame's copy of the cookie changed: the stack is
   overrun, and nothing of this process can be trusted to run any more. */
__declspec(noreturn) void __cdecl __report_gsfailure(void) { abort(); }

void __fastcall __security_check_cookie(uintptr_t cookie) {
    if (cookie != __security_cookie) __report_gsfailure();
}

/* A noexcept function let an exception out. */
__declspec(noreturn) void __cdecl __std_terminate(void) { abort(); }

} // extern "C"

namespace {

/* The table of virtual operations of type_info: its one entry, the deleting
   destructor, is never called on the library's descriptors, which are constant. */
void* __thiscall DestroyTypeInformation(void* self, unsigned int) { return self; }

struct TypeInformationTable {
    void*(__thiscall* destroy)(void*, unsigned int);
};

} // namespace

extern "C" constinit const TypeInformationTable kTypeInformationTable __asm__("??_7type_info@@6B@") = {
    &DestroyTypeInformation};
