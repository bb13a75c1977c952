// lmbmsi.dll: the Windows Installer custom actions of the example package (lumbra_disk.wxs). A
// custom action has the signature UINT __stdcall F(MSIHANDLE), which the exports of _LMBINST.DLL
// do not have; each entry point here calls one export, writes the call and its result to the
// installer's log (msiexec /l*v) and answers ERROR_SUCCESS, or ERROR_INSTALL_FAILURE where the
// installation must stop (and, in the execution script, roll back).
//
// The exports' code is linked into this DLL from the same static library as _LMBINST.DLL's
// (lmbcore), with the same string table: no action loads _LMBINST.DLL from anywhere. The
// deferred actions run with the system's rights (Impersonate="no"), and on Windows a standard
// user may start a repair of an installed per-machine product, which runs them again: a DLL
// they loaded from the install folder (which an administrator may have put below C:\, where
// every user may write) or from a temporary folder could be swapped for another one first, and
// would then run with the system's rights.
//
// Which actions need those rights, and why (lumbra_disk.wxs schedules them so):
//   LmbFixupHelp         rewrites the contents files in the install folder (Program Files: only
//                        administrators may write there)
//   LmbSetupFernwire     the updater keeps its registrations under HKEY_LOCAL_MACHINE
//   LmbUninstallGate     releases the definitions claim (VEXDEF32.DLL, which it loads from the
//                        InstallDir of the setup key) and the updater registration
//   LmbUninstallCleanup  deletes the product's keys under HKEY_LOCAL_MACHINE and its classes
// and not:
//   LmbWaitForSetup      immediate, as the user: it looks at the user's windows
//   LmbSetIsInstalled    deferred but impersonated: the installed mark is a global atom, which
//                        lives in the user's window station; set from the installer's service it
//                        would land in the service's own
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <stdarg.h>

#include "frame/exports.h"
#include "frame/module_state.h"
#include "frame/unique_handle.h"

namespace {

struct MsiHandleTraits {
    using Value = MSIHANDLE;
    static Value Invalid() { return 0; }
    static bool IsValid(Value handle) { return handle != 0; }
    static void Close(Value handle) { MsiCloseHandle(handle); }
};
using UniqueMsiHandle = UniqueOwner<MsiHandleTraits>;

// How long setup looks for another installer engine's window when LMB_WAIT_SECONDS does not say.
// An engine that is running has its window up: two looks a second apart find it, also while it
// changes from one dialog to the next. Every setup waits this long when no engine runs (the usual
// case), so it is short. A launcher that starts another engine itself and must give it time to
// show its window sets LMB_WAIT_SECONDS to that time.
const DWORD kDefaultWaitSeconds = 2;

// One line in the installer's log. The text goes in as field 1 of the template "[1]", so that
// brackets in a path are not taken for properties.
void Log(MSIHANDLE install, const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    wvsprintfA(text, format, arguments);
    va_end(arguments);
    UniqueMsiHandle record(MsiCreateRecord(1));
    if (!record.valid()) return;
    MsiRecordSetStringA(record.get(), 0, "lmbmsi: [1]");
    MsiRecordSetStringA(record.get(), 1, text);
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record.get());
}

// The last character of text, stepped by characters so that a trail byte is never taken for a
// backslash; null for an empty text.
char* LastCharacter(char* text) {
    char* last = nullptr;
    for (char* at = text; *at != '\0'; at = CharNextA(at)) last = at;
    return last;
}

// out = folder + "\" + name, with one backslash between them whether or not the folder ends in
// one ([INSTALLDIR] does). False when the result would not fit in MAX_PATH.
bool JoinPath(char (&out)[MAX_PATH], const char* folder, const char* name) {
    int folderLength = lstrlenA(folder);
    if (folderLength + 1 + lstrlenA(name) >= MAX_PATH) return false;
    lstrcpyA(out, folder);
    char* last = LastCharacter(out);
    if (last != nullptr && *last == '\\') *last = '\0';
    lstrcatA(out, "\\");
    lstrcatA(out, name);
    return true;
}

// The deferred action's one text, the install folder; logs and fails when it is empty or too
// long.
bool ReadInstallFolder(MSIHANDLE install, const char* action, char (&out)[MAX_PATH]) {
    DWORD length = MAX_PATH;
    out[0] = '\0';
    if (MsiGetPropertyA(install, "CustomActionData", out, &length) == ERROR_SUCCESS && out[0] != '\0') return true;
    Log(install, "%s: no install folder in CustomActionData (\"%s\")", action, out);
    return false;
}

// LMB_WAIT_SECONDS as a count of seconds: decimal digits only, at most 4294967295. Unset or
// empty gives the default; anything else is logged, and the default is used.
DWORD WaitSeconds(MSIHANDLE install) {
    char text[32];
    DWORD length = sizeof text;
    UINT read = MsiGetPropertyA(install, "LMB_WAIT_SECONDS", text, &length);
    if (read == ERROR_SUCCESS && text[0] == '\0') return kDefaultWaitSeconds;
    bool valid = read == ERROR_SUCCESS;
    DWORD seconds = 0;
    for (const char* at = text; valid && *at != '\0'; ++at) {
        const DWORD digit = static_cast<DWORD>(*at - '0');
        valid = *at >= '0' && *at <= '9' && seconds <= (0xFFFFFFFFu - digit) / 10;
        seconds = seconds * 10 + digit;
    }
    if (valid) return seconds;
    Log(install, "LMB_WAIT_SECONDS \"%s\" is not a number of seconds (0 to 4294967295): the default, %u, is used",
        read == ERROR_SUCCESS ? text : "(longer than 31 characters)", kDefaultWaitSeconds);
    return kDefaultWaitSeconds;
}

// Deletes what a killed help fix-up may have left in the folder: its temporary files, whose
// names end in ".~lmb". Only files: a folder so named is left alone, and a link is deleted as
// the link itself, never what it points to.
void DeleteFixupLeftovers(MSIHANDLE install, const char* folder) {
    char pattern[MAX_PATH], path[MAX_PATH];
    if (!JoinPath(pattern, folder, "*.~lmb")) return;
    WIN32_FIND_DATAA found;
    UniqueFind find(FindFirstFileA(pattern, &found));
    if (!find.valid()) return;
    do {
        // The pattern matches 8.3 names too: the long name must end in the suffix.
        const int length = lstrlenA(found.cFileName);
        if (length < 5 || lstrcmpiA(found.cFileName + length - 5, ".~lmb") != 0) continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !JoinPath(path, folder, found.cFileName)) continue;
        if (DeleteFileA(path))
            Log(install, "deleted a killed help fix-up's temporary file %s", path);
        else
            Log(install, "a killed help fix-up's temporary file %s could not be deleted: error %u", path, GetLastError());
    } while (FindNextFileA(find.get(), &found));
}

}  // namespace

extern "C" {

// Immediate, before InstallInitialize, at setup and repair: waits until another installer engine
// has finished. -2 (none seen within LMB_WAIT_SECONDS) is the usual case; -3 and -4 (an engine
// runs whose end cannot be seen) stop the installation before anything is installed.
UINT WINAPI LmbWaitForSetup(MSIHANDLE install) {
    DWORD seconds = WaitSeconds(install);
    LONG result = WaitForSetup(nullptr, nullptr, seconds);
    Log(install, "WaitForSetup(null, null, %u): %d", seconds, result);
    if (result == -3 || result == -4) {
        Log(install, "another installation is still running, and its end cannot be seen: setup stops");
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

// Deferred, after InstallFiles, at setup and repair; CustomActionData: the install folder.
UINT WINAPI LmbFixupHelp(MSIHANDLE install) {
    char folder[MAX_PATH], help[MAX_PATH];
    if (!ReadInstallFolder(install, "FindandFixupCNTFiles", folder) || !JoinPath(help, folder, "Help"))
        return ERROR_INSTALL_FAILURE;
    Log(install, "FindandFixupCNTFiles(\"%s\"): %d", help, FindandFixupCNTFiles(help));
    return ERROR_SUCCESS;
}

// Deferred, after InstallFiles. Without the updater the product works but gets no updates: the
// installation goes on, and the log says so.
UINT WINAPI LmbSetupFernwire(MSIHANDLE install) {
    LONG result = SetupFernwire();
    Log(install, "SetupFernwire(): %d", result);
    if (result != 1) Log(install, "not registered with the Fernwire updater: the product gets no updates until it is installed again with the updater in place");
    return ERROR_SUCCESS;
}

// Deferred and impersonated, after InstallFiles: the installed mark for the rest of the logon.
UINT WINAPI LmbSetIsInstalled(MSIHANDLE install) {
    Log(install, "SetIsInstalled(): %d", SetIsInstalled());
    return ERROR_SUCCESS;
}

// Deferred, first in the script of a true removal (not the old product's removal inside an
// upgrade). -1 (other products still use the shared components) fails the transaction before
// anything is removed.
UINT WINAPI LmbUninstallGate(MSIHANDLE install) {
    LONG result = UninstInitialize(0, 0, 0);
    Log(install, "UninstInitialize(0, 0, 0): %d", result);
    if (result != 0) {
        Log(install, "removal refused: other Tessmark products still use the shared components");
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

// Deferred, in the script of a true removal, before the files go; CustomActionData: the install
// folder. The product's keys and classes, and what a killed help fix-up left in the Help folder
// (a file the package does not know, which would keep the folder). The removal goes on whatever
// the result.
UINT WINAPI LmbUninstallCleanup(MSIHANDLE install) {
    char folder[MAX_PATH], help[MAX_PATH];
    Log(install, "UninstUnInitialize(0, 0, 0): %d", UninstUnInitialize(0, 0, 0));
    if (ReadInstallFolder(install, "LmbUninstallCleanup", folder) && JoinPath(help, folder, "Help"))
        DeleteFixupLeftovers(install, help);
    return ERROR_SUCCESS;
}

// The exports' code loads the product's strings from the module that carries it: this one.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) moduleState.instanceHandle = instance;
    return TRUE;
}

}  // extern "C"
