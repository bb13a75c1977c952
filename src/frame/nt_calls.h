#pragma once
// The one platform check of the DLL: whether this system has the NT calls that the registry walk
// and the help fix-up's wide route need (and the walk then uses), told by what ntdll offers, never by the version the
// system reports (a program can be told it runs on Windows 98). Looked up at run time, once per
// process: the DLL's import table names no ntdll entry, and the DLL still loads where there is
// none (Windows 9x).
#include <windows.h>

// UNICODE_STRING: a counted UTF-16 name.
struct CountedName {
    USHORT bytes;
    USHORT maximumBytes;
    const void* text;
};
// OBJECT_ATTRIBUTES.
struct ObjectAttributes {
    ULONG size;
    HANDLE root;
    const CountedName* name;
    ULONG attributes;
    void* securityDescriptor;
    void* securityQuality;
};
enum KeyInformationClass { kKeyBasicInformation = 0, kKeyFullInformation = 2, kKeyNameInformation = 3 };

// The entries, in the order of their names in nt_calls.cpp.
struct NtCallTable {
    LONG(NTAPI* openKey)(HKEY* key, ACCESS_MASK access, const ObjectAttributes* attributes);
    LONG(NTAPI* enumerateKey)(HKEY key, ULONG position, KeyInformationClass what, void* data, ULONG size, ULONG* used);
    LONG(NTAPI* queryKey)(HKEY key, KeyInformationClass what, void* data, ULONG size, ULONG* used);
    LONG(NTAPI* deleteKey)(HKEY key);
    ULONG(NTAPI* toError)(LONG status);
    // The registry's own case folding of one UTF-16 unit.
    WCHAR(NTAPI* upcase)(WCHAR unit);
    // The system time, as the registry stamps a key's last write (a FILETIME, as two ULONGs).
    LONG(NTAPI* querySystemTime)(ULONG* time);
};

// The table when every entry is there; null when any is missing (the system is then taken for 9x).
const NtCallTable* NtCalls();

inline bool HasNtCalls() { return NtCalls() != nullptr; }

// Forgets the table: the next question looks the entries up again. For a test that hands out
// other entries (or none) through GetProcAddress for a while; the DLL never calls it.
void ForgetNtCalls();
