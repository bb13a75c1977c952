#pragma once
// Reading a loaded module's PE directories, for tests that check what the DLL exports and imports.
#include <windows.h>

#include <string>
#include <vector>

struct ExportEntry {
    std::string name;
    WORD ordinal;
    FARPROC address;
};

// Module name recorded in the export directory, and every named export with its ordinal.
std::string ExportModuleName(HMODULE module);
std::vector<ExportEntry> NamedExports(HMODULE module);
// Number of entries in the export address table (named or not).
DWORD ExportFunctionCount(HMODULE module);
// Names of the DLLs the module imports from.
std::vector<std::string> ImportedDllNames(HMODULE module);
// Every function the module imports, as "DLL!Function" with the DLL's name in capitals (and
// "DLL!#ordinal" for one imported by ordinal), in the order of the import directory.
std::vector<std::string> ImportedFunctions(HMODULE module);
