// The single-instance lock and the installed marker: named system objects, so that they reach
// every process of the logon without files or registry entries.
#include "frame/last_error.h"
#include "frame/exports.h"
#include "frame/module_state.h"
#include "frame/trace.h"

namespace {
const char kLockName[] = "LumbraInstallLock";
const char kMarkerName[] = "LumbraIsInstalled";
}  // namespace

extern "C" LONG WINAPI SingleInstanceInit() {
    TraceBegin("SingleInstanceInit");
    // One handle per load: once this process holds the mutex, every later call says "not first".
    if (moduleState.lockHandle != nullptr) {
        Trace("lock held here");
        return 0;
    }
    const HANDLE lock = CreateMutexA(nullptr, FALSE, kLockName);
    const DWORD error = LastError();  // why it failed, or whether the mutex was there already
    if (lock == nullptr) {
        TraceError("lock not created", error);
        return 0;  // nothing stored: the next call tries again
    }
    // The handle is never closed: the lock must outlive this call and even the DLL's unloading.
    moduleState.lockHandle = lock;
    const LONG first = error == ERROR_ALREADY_EXISTS ? 0 : 1;
    Trace(first ? "lock created" : "lock held elsewhere");
    return first;
}

extern "C" LONG WINAPI SetIsInstalled() {
    TraceBegin("SetIsInstalled");
    // Each call adds one more count to the atom; the marker stays until the logon ends.
    const ATOM atom = GlobalAddAtomA(kMarkerName);
    Trace(atom != 0 ? "marker added" : "marker not added");
    return atom != 0 ? 1 : 0;
}

extern "C" LONG WINAPI IsInstalled() {
    TraceBegin("IsInstalled");
    const ATOM atom = GlobalFindAtomA(kMarkerName);
    Trace(atom != 0 ? "marker found" : "marker not found");
    return atom != 0 ? 1 : 0;
}
