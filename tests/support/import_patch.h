#pragma once
// Replacing a module's imported function through its import address table, so that a test can
// watch (or change) what one module calls, without touching any other caller of that function.
#include <windows.h>

// Points every import of functionName from importedDll (matched without regard to case) in
// module's import table at replacement. *original receives the address it pointed at before.
// Returns the number of table slots changed: 0 when the module does not import the function.
int PatchImport(HMODULE module, const char* importedDll, const char* functionName, const void* replacement,
                void** original);

// Calls visit(importedDll, functionName, context) for every function module imports by name.
void ForEachImport(HMODULE module, void (*visit)(const char* importedDll, const char* functionName, void* context),
                   void* context);
