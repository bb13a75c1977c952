#pragma once
#include <windows.h>

// Deletes the key at subKeyPath under parent together with everything below it, each key after
// its subkeys. Returns 0 when all of it is gone, else the Win32 error code that stopped the walk;
// the walk stops at the first failure and leaves the failed key and every key above it in place.
LONG DeleteKeyTree(HKEY parent, const char* subKeyPath);
