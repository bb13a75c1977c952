#pragma once
#include <windows.h>

// What the host knows of the DLL's exports: name, ordinal and the kind of each argument.
// Shared by lmbhost and the tests, so that both speak of the same table.
enum class ArgKind {
    Text,      // pointer to a NUL-terminated ANSI text, or null
    Unsigned,  // 32-bit number
    Unused,    // 32-bit value that the export ignores
};

struct ExportInfo {
    const char* name;
    WORD ordinal;
    int argCount;
    ArgKind args[3];
    const char* argNames[3];
    bool hasResult;
    const char* summary;
};

constexpr int kExportCount = 10;
extern const ExportInfo kExports[kExportCount];

// Looks an export up by its name, exactly as spelled; null when there is none.
const ExportInfo* FindExport(const char* name);

// Calls an export through the Windows API convention with argCount 32-bit arguments and stores
// what it returned in *result. false, with nothing called and *result untouched, for an argument
// count that no export of the table has (0, 1 and 3 are the ones there are).
bool CallExport(FARPROC function, int argCount, const DWORD* args, LONG* result);
