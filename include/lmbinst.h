/* lmbinst.h: the ten functions of _LMBINST.DLL, for C and C++ callers.
 *
 * Link with an import library: lib_LMBINST.a (mingw-w64) or _LMBINST.lib (MSVC's link.exe,
 * lld-link); or load the DLL yourself. Every function uses the Windows API calling convention
 * (WINAPI, stdcall) and is exported under its undecorated name with the ordinal shown; both
 * import libraries bind the callers' _Name@N to that name. An import library made from
 * _LMBINST.def needs dlltool's -k (--kill-at): without it, it imports Name@N, which the DLL does
 * not export. Texts are NUL-terminated, in the system's ANSI code page.
 */
#ifndef LMBINST_H
#define LMBINST_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* @1  0: removal may go on (definitions and updater registration released); -1: a shared component is still registered. */
LONG WINAPI UninstInitialize(DWORD unused1, DWORD unused2, DWORD unused3);
/* @2  Always 0; deletes the product's registry keys and class registrations. */
LONG WINAPI UninstUnInitialize(DWORD unused1, DWORD unused2, DWORD unused3);
/* @3  0: the engine window's process ended (plus 6 s); -2: no window in time; -3: process not opened; -4: exit code unreadable. NULL texts take "InstallShield_Win" and "Setup". */
LONG WINAPI WaitForSetup(LPCSTR className, LPCSTR windowTitle, DWORD timeLimitSeconds);
/* @4  1: the product is registered with the updater; 0: not (a half-done registration is undone). */
LONG WINAPI SetupFernwire(void);
/* @5  1: the updater accepted the removal of the product's registration; 0: not. */
LONG WINAPI UnSetupFernwire(void);
/* @6  No defined result: do not rely on it. Releases the product's claim on the virus definitions. */
LONG WINAPI UninstVexDefs(void);
/* @7  Always 1; rewrites the folder's .cnt files so that they name its help files by full path. */
LONG WINAPI FindandFixupCNTFiles(LPCSTR folder);
/* @8  1: the product was marked installed in this logon; 0: not. */
LONG WINAPI IsInstalled(void);
/* @9  1: the installed mark is set; 0: it could not be set. */
LONG WINAPI SetIsInstalled(void);
/* @10 1: this process took the single-instance lock; 0: another setup holds it. */
LONG WINAPI SingleInstanceInit(void);

#ifdef __cplusplus
}
#endif

#endif /* LMBINST_H */
