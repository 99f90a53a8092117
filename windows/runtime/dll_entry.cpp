// SPDX-License-Identifier: MIT
/* The DLL's entry, which the loader calls: it sets up the runtime before DllMain sees
   the load and takes it down after DllMain has seen the unload. */
#include "start_up.h"

extern "C" int __stdcall DllMain(void* module, unsigned long reason, void* reserved);

namespace {

constexpr unsigned long kProcessDetach = 0;
constexpr unsigned long kProcessAttach = 1;

} // namespace

extern "C" int __stdcall _DllMainCRTStartup(void* module, unsigned long reason, void* reserved) {
    if (reason == kProcessAttach) {
        __security_init_cookie();
        RunInitialisers();
    }
    const int result = DllMain(module, reason, reserved);
    if (reason == kProcessDetach || (reason == kProcessAttach && result == 0)) RunExitFunctions();
    return result;
}
