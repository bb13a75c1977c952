// Releases the product's claim on the shared virus definitions: the definitions library in the
// installation folder is told, with the product's definitions entry, that this product is gone.
#include <string.h>

#include "frame/last_error.h"
#include "frame/exports.h"
#include "frame/trace.h"
#include "frame/unique_handle.h"

namespace {

const char kSetupKeyPath[] = "Software\\Tessmark\\Bramor Lumbra\\Setup";
const char kLibraryFileName[] = "\\VEXDEF32.DLL";

// The definitions entry may fill all of its 128 bytes; one byte more keeps it terminated for the
// library even when the stored value carries no terminator of its own.
const DWORD kVexDefsBytes = 128;
// The installation folder is read with one byte less than its buffer, so that it stays terminated.
const DWORD kInstallDirBytes = MAX_PATH;

// The two values of the product's setup key, each buffer zero-filled before it is read into, so
// that what was read stays terminated.
struct SetupValues {
    char vexDefs[kVexDefsBytes + 1];
    // The installation folder, and then the definitions library's path, built on it in place.
    char libraryPath[kInstallDirBytes];
};

typedef int(WINAPI* VirusDefInitFunction)(DWORD* definitionsHandle);
typedef int(WINAPI* VirusDefUninstallFunction)(DWORD definitionsHandle, char* vexDefs);

// Reads the two values from the product's setup key; false when the key or either value cannot be
// read. The key's owner closes it again before this returns, whatever happened.
bool ReadSetupValues(SetupValues* values) {
    UniqueRegKey setupKey;
    const char* reading = kSetupKeyPath;  // what failed, when something does
    LONG code = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSetupKeyPath, 0, KEY_READ, setupKey.put());
    DWORD byteCount = kVexDefsBytes;
    if (code == ERROR_SUCCESS) {
        reading = "VexDefs";
        code = RegQueryValueExA(setupKey.get(), reading, nullptr, nullptr, reinterpret_cast<BYTE*>(values->vexDefs),
                                &byteCount);
    }
    if (code == ERROR_SUCCESS) {
        reading = "InstallDir";
        byteCount = kInstallDirBytes - 1;
        code = RegQueryValueExA(setupKey.get(), reading, nullptr, nullptr, reinterpret_cast<BYTE*>(values->libraryPath),
                                &byteCount);
    }
    if (code != ERROR_SUCCESS) TraceError(reading, code);
    return code == ERROR_SUCCESS;
}

}  // namespace

extern "C" LONG WINAPI UninstVexDefs() {
    TraceBegin("UninstVexDefs");
    SetupValues values = {};
    if (!ReadSetupValues(&values)) {
        return 0;
    }
    Trace("VexDefs \"%s\", InstallDir \"%s\"", values.vexDefs, values.libraryPath);

    // The folder is used as stored, separator and all. A folder that leaves no room for the file
    // name and its terminator cannot name the library: nothing is loaded rather than a cut path.
    const size_t folderLength = static_cast<size_t>(lstrlenA(values.libraryPath));
    if (folderLength + sizeof kLibraryFileName > sizeof values.libraryPath) {
        TraceError("InstallDir", ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    memcpy(values.libraryPath + folderLength, kLibraryFileName, sizeof kLibraryFileName);

    HMODULE library = LoadLibraryA(values.libraryPath);
    if (library == nullptr) {
        TraceError(values.libraryPath, LastError());
        return 0;
    }
    // Both are looked up before either is judged. On any failure from here on the library stays
    // loaded: a library that did not finish its release is not unloaded under its own feet.
    VirusDefInitFunction init =
        reinterpret_cast<VirusDefInitFunction>(reinterpret_cast<void*>(GetProcAddress(library, "VirusDefInit")));
    VirusDefUninstallFunction uninstall = reinterpret_cast<VirusDefUninstallFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "VirusDefUninstall")));
    if (init == nullptr || uninstall == nullptr) {
        Trace("%s missing", init == nullptr ? "VirusDefInit" : "VirusDefUninstall");
        return 0;
    }
    DWORD definitionsHandle = 0;
    const int initialised = init(&definitionsHandle);
    TraceNumber("VirusDefInit", initialised);
    if (initialised == 0) {
        return 0;
    }
    const int released = uninstall(definitionsHandle, values.vexDefs);
    TraceNumber("VirusDefUninstall", released);
    if (released == 0) {
        return 0;
    }
    FreeLibrary(library);
    return 0;
}
