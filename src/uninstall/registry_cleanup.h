#pragma once
#include <windows.h>

#include "shared/registry_walk.h"

// Deletes the key at subKeyPath under parent together with everything below it, each key after
// its subkeys. Returns 0 when all of it is gone, else the Win32 error code that stopped the walk;
// the walk stops at the first failure and leaves the failed key and every key above it in place.
// The path is opened part by part, each key as itself, and deleted through its own handle, by
// exact names on NT (shared/registry_walk.h): the walk stays inside the tree it was given.
inline LONG DeleteKeyTree(HKEY parent, const char* subKeyPath) {
    return RemoveKeyTree<KeyRemoval::kTree>(parent, subKeyPath, nullptr);
}
