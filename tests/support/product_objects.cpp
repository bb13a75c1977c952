#include "product_objects.h"

const char kMarkerAtomName[] = "LumbraIsInstalled";
const char kLockName[] = "LumbraInstallLock";

namespace {
// A bound on the references a run could have added, so that a deletion that does not take
// cannot loop for ever.
const int kMostReferences = 10000;
}  // namespace

int TakeMarker() {
    int count = 0;
    for (ATOM atom; count < kMostReferences && (atom = GlobalFindAtomA(kMarkerAtomName)) != 0; ++count) {
        GlobalDeleteAtom(atom);
    }
    return count;
}

void GiveMarker(int count) {
    TakeMarker();
    for (int i = 0; i < count; ++i) GlobalAddAtomA(kMarkerAtomName);
}

bool WaitForLockFree(DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        // Any kind of object holds the name: a mutex, or an event a test put there.
        HANDLE held = OpenMutexA(SYNCHRONIZE, FALSE, kLockName);
        if (held == nullptr && GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        if (held != nullptr) CloseHandle(held);
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(50);
    }
}
