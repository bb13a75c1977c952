// lmbmsi.dll: the Windows Installer custom actions of the example package (lumbra_disk.wxs). A
// custom action has the signature UINT __stdcall F(MSIHANDLE), which the exports of _LMBINST.DLL
// do not have; each entry point here loads _LMBINST.DLL, calls one export, writes the call and
// its result to the installer's log (msiexec /l*v) and answers ERROR_SUCCESS, or
// ERROR_INSTALL_FAILURE where the installation must stop (and, in the execution script, roll
// back).
//
// Which copy of _LMBINST.DLL each one calls:
//   - the immediate action (LmbWaitForSetup) runs before any file is installed, as the user who
//     runs the installation: it writes the package's own copy from its Binary table
//     (LmbInstHelper) to a temporary file of that user's;
//   - the deferred actions run in the installer's elevated context and call the installed copy
//     only, in the install folder that CustomActionData names (after InstallFiles at setup,
//     before RemoveFiles at removal). A copy in a folder that a standard user can write could be
//     swapped for another DLL before the elevated action loads it.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <stdarg.h>

#include "frame/unique_handle.h"

namespace {

struct MsiHandleTraits {
    using Value = MSIHANDLE;
    static Value Invalid() { return 0; }
    static bool IsValid(Value handle) { return handle != 0; }
    static void Close(Value handle) { MsiCloseHandle(handle); }
};
using UniqueMsiHandle = UniqueOwner<MsiHandleTraits>;

struct LibraryTraits {
    using Value = HMODULE;
    static Value Invalid() { return nullptr; }
    static bool IsValid(Value module) { return module != nullptr; }
    static void Close(Value module) { FreeLibrary(module); }
};
using UniqueLibrary = UniqueOwner<LibraryTraits>;

typedef LONG(WINAPI* NoArguments)();
typedef LONG(WINAPI* ThreeUnused)(DWORD, DWORD, DWORD);
typedef LONG(WINAPI* TakesFolder)(LPCSTR);
typedef LONG(WINAPI* TakesWait)(LPCSTR, LPCSTR, DWORD);

const char kHelperName[] = "_LMBINST.DLL";
const char kHelperBinary[] = "LmbInstHelper";
const DWORD kDefaultWaitSeconds = 60;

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

// The deferred action's one text. False when it is empty or too long.
bool ReadActionData(MSIHANDLE install, char (&out)[MAX_PATH]) {
    DWORD length = MAX_PATH;
    out[0] = '\0';
    return MsiGetPropertyA(install, "CustomActionData", out, &length) == ERROR_SUCCESS && out[0] != '\0';
}

// Writes the package's copy of _LMBINST.DLL (Binary table) to a new temporary file, named in path.
bool ExtractHelper(MSIHANDLE install, char (&path)[MAX_PATH]) {
    char folder[MAX_PATH];
    if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "lmb", 0, path) == 0) {
        Log(install, "no temporary file for %s: error %u", kHelperName, GetLastError());
        return false;
    }
    bool written = false;
    {
        UniqueMsiHandle database(MsiGetActiveDatabase(install));
        UniqueMsiHandle view;
        UniqueMsiHandle record;
        UniqueHandle file(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (database.valid() && file.valid() &&
            MsiDatabaseOpenViewA(database.get(), "SELECT `Data` FROM `Binary` WHERE `Name` = 'LmbInstHelper'",
                                 view.put()) == ERROR_SUCCESS &&
            MsiViewExecute(view.get(), 0) == ERROR_SUCCESS && MsiViewFetch(view.get(), record.put()) == ERROR_SUCCESS) {
            char chunk[2048];
            DWORD total = 0;
            for (;;) {
                DWORD length = sizeof chunk;
                if (MsiRecordReadStream(record.get(), 1, chunk, &length) != ERROR_SUCCESS) break;
                DWORD done = 0;
                if (length == 0) {
                    written = total > 0;
                    break;
                }
                if (!WriteFile(file.get(), chunk, length, &done, nullptr) || done != length) break;
                total += length;
            }
        }
    }
    if (!written) {
        Log(install, "the package's %s (Binary %s) could not be written to %s", kHelperName, kHelperBinary, path);
        DeleteFileA(path);
    }
    return written;
}

// Loads the helper from path and finds export; logs and fails when either is not there.
void* LoadExport(MSIHANDLE install, UniqueLibrary& library, const char* path, const char* name) {
    library.reset(LoadLibraryA(path));
    if (!library.valid()) {
        Log(install, "%s: %s could not be loaded: error %u", name, path, GetLastError());
        return nullptr;
    }
    void* function = reinterpret_cast<void*>(GetProcAddress(library.get(), name));
    if (function == nullptr) Log(install, "%s: %s has no such export", name, path);
    return function;
}

// The installed _LMBINST.DLL in the folder that CustomActionData names, and its export name.
void* LoadInstalledExport(MSIHANDLE install, UniqueLibrary& library, char (&folder)[MAX_PATH], const char* name) {
    char path[MAX_PATH];
    if (!ReadActionData(install, folder) || !JoinPath(path, folder, kHelperName)) {
        Log(install, "%s: no install folder in CustomActionData (\"%s\")", name, folder);
        return nullptr;
    }
    return LoadExport(install, library, path, name);
}

DWORD WaitSeconds(MSIHANDLE install) {
    char text[16];
    DWORD length = sizeof text;
    if (MsiGetPropertyA(install, "LMB_WAIT_SECONDS", text, &length) != ERROR_SUCCESS || text[0] == '\0')
        return kDefaultWaitSeconds;
    DWORD seconds = 0;
    for (const char* at = text; *at >= '0' && *at <= '9'; ++at) seconds = seconds * 10 + static_cast<DWORD>(*at - '0');
    return seconds;
}

}  // namespace

extern "C" {

// Immediate, before InstallInitialize: waits until another installer engine has finished.
// -2 (none seen within LMB_WAIT_SECONDS) is the usual case; -3 and -4 (an engine runs whose end
// cannot be seen) stop the installation before anything is installed.
UINT WINAPI LmbWaitForSetup(MSIHANDLE install) {
    char path[MAX_PATH];
    if (!ExtractHelper(install, path)) return ERROR_INSTALL_FAILURE;
    UINT status = ERROR_INSTALL_FAILURE;
    {
        UniqueLibrary library;
        auto wait = reinterpret_cast<TakesWait>(LoadExport(install, library, path, "WaitForSetup"));
        if (wait != nullptr) {
            DWORD seconds = WaitSeconds(install);
            LONG result = wait(nullptr, nullptr, seconds);
            Log(install, "WaitForSetup(null, null, %u): %d", seconds, result);
            if (result == -3 || result == -4)
                Log(install, "another installation is still running, and its end cannot be seen: setup stops");
            else
                status = ERROR_SUCCESS;
        }
    }
    DeleteFileA(path);
    return status;
}

// Deferred, after InstallFiles; CustomActionData: the install folder.
UINT WINAPI LmbFixupHelp(MSIHANDLE install) {
    char folder[MAX_PATH], help[MAX_PATH];
    UniqueLibrary library;
    auto fixup = reinterpret_cast<TakesFolder>(LoadInstalledExport(install, library, folder, "FindandFixupCNTFiles"));
    if (fixup == nullptr || !JoinPath(help, folder, "Help")) return ERROR_INSTALL_FAILURE;
    Log(install, "FindandFixupCNTFiles(\"%s\"): %d", help, fixup(help));
    return ERROR_SUCCESS;
}

// Deferred, after InstallFiles. Without the updater the product works but gets no updates: the
// installation goes on, and the log says so.
UINT WINAPI LmbSetupFernwire(MSIHANDLE install) {
    char folder[MAX_PATH];
    UniqueLibrary library;
    auto setup = reinterpret_cast<NoArguments>(LoadInstalledExport(install, library, folder, "SetupFernwire"));
    if (setup == nullptr) return ERROR_INSTALL_FAILURE;
    LONG result = setup();
    Log(install, "SetupFernwire(): %d", result);
    if (result != 1) Log(install, "not registered with the Fernwire updater: the product gets no updates until it is installed again with the updater in place");
    return ERROR_SUCCESS;
}

// Deferred, after InstallFiles: the installed mark for the rest of the logon.
UINT WINAPI LmbSetIsInstalled(MSIHANDLE install) {
    char folder[MAX_PATH];
    UniqueLibrary library;
    auto mark = reinterpret_cast<NoArguments>(LoadInstalledExport(install, library, folder, "SetIsInstalled"));
    if (mark == nullptr) return ERROR_INSTALL_FAILURE;
    Log(install, "SetIsInstalled(): %d", mark());
    return ERROR_SUCCESS;
}

// Deferred, first in the removal's script. -1 (other products still use the shared components)
// fails the transaction before anything is removed; so does a gate that cannot be asked.
UINT WINAPI LmbUninstallGate(MSIHANDLE install) {
    char folder[MAX_PATH];
    UniqueLibrary library;
    auto gate = reinterpret_cast<ThreeUnused>(LoadInstalledExport(install, library, folder, "UninstInitialize"));
    if (gate == nullptr) return ERROR_INSTALL_FAILURE;
    LONG result = gate(0, 0, 0);
    Log(install, "UninstInitialize(0, 0, 0): %d", result);
    if (result != 0) {
        Log(install, "removal refused: other Tessmark products still use the shared components");
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

// Deferred, last in the removal's script before the files go (the installed DLL is needed): the
// product's keys and classes. The removal goes on whatever the result: keys it could not delete
// are logged and left behind.
UINT WINAPI LmbUninstallCleanup(MSIHANDLE install) {
    char folder[MAX_PATH];
    UniqueLibrary library;
    auto cleanup = reinterpret_cast<ThreeUnused>(LoadInstalledExport(install, library, folder, "UninstUnInitialize"));
    if (cleanup == nullptr)
        Log(install, "the product's registry entries are left behind");
    else
        Log(install, "UninstUnInitialize(0, 0, 0): %d", cleanup(0, 0, 0));
    return ERROR_SUCCESS;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"
