// The single-instance lock and the installed marker: named system objects, so that they reach
// every process of the logon without files or registry entries.
#include "frame/exports.h"
#include "frame/module_state.h"

namespace {
const char kLockName[] = "LumbraInstallLock";
const char kMarkerName[] = "LumbraIsInstalled";
}  // namespace

extern "C" LONG WINAPI SingleInstanceInit() {
    // One handle per load: once this process holds the mutex, every later call says "not first".
    if (moduleState.lockHandle != nullptr) {
        return 0;
    }
    moduleState.lockHandle = CreateMutexA(nullptr, FALSE, kLockName);
    if (moduleState.lockHandle == nullptr) {
        return 0;  // nothing stored: the next call tries again
    }
    // The handle is never closed: the lock must outlive this call and even the DLL's unloading.
    return GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 1;
}

extern "C" LONG WINAPI SetIsInstalled() {
    // Each call adds one more count to the atom; the marker stays until the logon ends.
    return GlobalAddAtomA(kMarkerName) != 0 ? 1 : 0;
}

extern "C" LONG WINAPI IsInstalled() {
    return GlobalFindAtomA(kMarkerName) != 0 ? 1 : 0;
}
