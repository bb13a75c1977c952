#pragma once
#include <windows.h>

// The library's process-wide state. Plain data with no constructor or destructor, so that
// loading and unloading the DLL runs no code of ours beyond DllMain.
struct ModuleState {
    HINSTANCE instanceHandle;  // set once at process attach; strings load from this module
    HANDLE lockHandle;         // the single-instance mutex, null until a call obtains it
};

extern ModuleState moduleState;
