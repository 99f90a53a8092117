// SPDX-License-Identifier: MIT
/* The entry of a console program of this build: the runtime is set up, the program's
   ProgramMain runs and its result is the process's exit code. */
#include "start_up.h"

extern "C" __declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

extern "C" void __cdecl mainCRTStartup(void) {
    __security_init_cookie();
    RunInitialisers();
    const int result = ProgramMain();
    RunExitFunctions();
    ExitProcess(static_cast<unsigned int>(result));
}
