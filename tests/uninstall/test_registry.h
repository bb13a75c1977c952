#pragma once
// Registry set-up and inspection for the uninstall tests.
#include <windows.h>

#include <string>

// Creates root\path (and the keys above it) and sets one value there; false on any failure.
bool SetRegistryValue(HKEY root, const std::string& path, const char* name, DWORD type, const void* data,
                      DWORD byteCount);
// Creates root\path (and the keys above it) with no values; false on failure.
bool CreateRegistryKey(HKEY root, const std::string& path);
bool RegistryKeyExists(HKEY root, const std::string& path);
// Removes root\path with everything below it, whatever its security (for clean-up only).
void RemoveRegistryTree(HKEY root, const std::string& path);
// Gives root\path an empty, protected DACL: nobody may read or enumerate it any more.
bool DenyAllAccess(HKEY root, const std::string& path);
