#pragma once
#include <windows.h>

#include "shared/registry_walk.h"

// Deletes the key at subKeyPath under parent together with everything below it, each key after
// its subkeys, by the walk of shared/registry_walk.h (whose rules hold here), as part of the
// removal bound (null: a removal of its own). Returns 0 when all of it is gone, else the Win32
// error code that stopped the walk at its first failure.
inline LONG DeleteKeyTree(HKEY parent, const char* subKeyPath, RemovalBound* bound = nullptr) {
    return RemoveKeyTree<KeyRemoval::kTree>(parent, subKeyPath, nullptr, bound);
}
