#pragma once
// Removal of empty registry keys along a chain of first subkeys.
#include <windows.h>

// Walks from parent\subKeyPath down its first subkey, then its first subkey's first subkey and so
// on; on the way back up deletes each key of that chain that by then holds no values and no
// subkeys. Returns the code that ended the walk at the deepest level, never 0: 259 when it reached
// a key without subkeys, else the error of the open or enumeration that failed (and then nothing
// is deleted).
LONG PruneKeyTree(HKEY parent, const char* subKeyPath);

// 1 when parent\subKeyPath opens and holds at least one value (or subkey), else 0.
int KeyHasValues(HKEY parent, const char* subKeyPath);
int KeyHasSubkeys(HKEY parent, const char* subKeyPath);
