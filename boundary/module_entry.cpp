// SPDX-License-Identifier: MIT
/* The module entry of the Windows DLL: it accepts every load and unload and does
   nothing else. Elsewhere loading the library needs no entry at all. */
#if defined(_WIN32)
typedef int BOOL;
typedef void* HINSTANCE;
typedef unsigned long DWORD;
typedef void* LPVOID;

extern "C" BOOL __stdcall DllMain(HINSTANCE, DWORD, LPVOID) { return 1; }
#endif
