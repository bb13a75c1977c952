#pragma once
#include <windows.h>

// The ten functions the DLL exports, by undecorated name and fixed ordinal (see _LMBINST.def).
// All use the Windows API calling convention: arguments are removed by the callee.
extern "C" {
LONG WINAPI UninstInitialize(DWORD unused1, DWORD unused2, DWORD unused3);    // @1
LONG WINAPI UninstUnInitialize(DWORD unused1, DWORD unused2, DWORD unused3);  // @2
LONG WINAPI WaitForSetup(LPCSTR className, LPCSTR windowTitle, DWORD timeLimitSeconds);  // @3
LONG WINAPI SetupFernwire();          // @4
LONG WINAPI UnSetupFernwire();        // @5
LONG WINAPI UninstVexDefs();          // @6, no defined result
LONG WINAPI FindandFixupCNTFiles(LPCSTR folder);  // @7
LONG WINAPI IsInstalled();            // @8
LONG WINAPI SetIsInstalled();         // @9
LONG WINAPI SingleInstanceInit();     // @10
}
