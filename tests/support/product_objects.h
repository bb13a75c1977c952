#pragma once
// The product's machine-wide objects, whose names the product fixes: every test that touches
// them shares them with every other program on the machine. A test takes the marker first and
// gives it back as it found it, and waits until no one else holds the lock.
#include <windows.h>

extern const char kMarkerAtomName[];  // "LumbraIsInstalled", the installed marker (a global atom)
extern const char kLockName[];        // "LumbraInstallLock", the single-instance lock (a mutex)

// Removes every reference to the marker and returns how many there were (0: it was not set).
int TakeMarker();
// Leaves exactly count references to the marker (0: none).
void GiveMarker(int count);
// Waits until no object of the lock's name exists; false when one still does after timeoutMs.
bool WaitForLockFree(DWORD timeoutMs);
