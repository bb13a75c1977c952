#include "frame/module_state.h"

// Only the instance handle is kept: everything else is set up by the export that needs it, and
// nothing is released at detach (the lock handle lives until the process ends).
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        moduleState.instanceHandle = instance;
    }
    return TRUE;
}
