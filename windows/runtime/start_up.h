// SPDX-License-Identifier: MIT
/* What runs around a module's own code: the dynamic initialisers the compiler leaves
   for static objects, and the functions registered to run when the module goes. */
#ifndef SCANFX_WINDOWS_START_UP_H
#define SCANFX_WINDOWS_START_UP_H

/* Sets up the stack-protection cookie; must run before any protected function. */
extern "C" void __cdecl __security_init_cookie(void);

/* Runs the module's static initialisers, in the order the linker laid them out. */
void RunInitialisers();

/* Runs the functions given to atexit, the last registered first. */
void RunExitFunctions();

/* A console program's own code, which its entry runs; the result is the exit code. */
int ProgramMain();

#endif
