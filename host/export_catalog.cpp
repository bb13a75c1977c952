/*
 * Holds the table of the DLL's exports and the two steps that turn a name into a call. FindExport
 * finds the row for a name; the caller resolves the function's address itself and gives it to
 * CallExport with the row's argument count. That count picks the function type the call goes
 * through.
 */
#include "export_catalog.h"

#include <string.h>

// A shorter initialiser leaves the remaining names null and the remaining kinds zero, which reads
// as Text, so only the first argCount entries of a row mean anything.
const ExportInfo kExports[kExportCount] = {
    {"UninstInitialize", 1, 3, {ArgKind::Unused, ArgKind::Unused, ArgKind::Unused},
     {"unused", "unused", "unused"}, true,
     "0 when removal may go on, -1 while shared components are registered"},
    {"UninstUnInitialize", 2, 3, {ArgKind::Unused, ArgKind::Unused, ArgKind::Unused},
     {"unused", "unused", "unused"}, true, "deletes the product's registry keys; always 0"},
    {"WaitForSetup", 3, 3, {ArgKind::Text, ArgKind::Text, ArgKind::Unsigned},
     {"className", "windowTitle", "timeLimitSeconds"}, true,
     "waits for an installer window's process to end: 0, -2, -3 or -4"},
    {"SetupFernwire", 4, 0, {}, {}, true, "registers the product with the updater: 1 or 0"},
    {"UnSetupFernwire", 5, 0, {}, {}, true, "removes the updater registration: 1 or 0"},
    {"UninstVexDefs", 6, 0, {}, {}, false, "releases the virus definitions; no result"},
    {"FindandFixupCNTFiles", 7, 1, {ArgKind::Text}, {"folder"}, true,
     "qualifies help-file references in the folder's .cnt files; always 1"},
    {"IsInstalled", 8, 0, {}, {}, true, "1 when the installed marker exists, else 0"},
    {"SetIsInstalled", 9, 0, {}, {}, true, "sets the installed marker: 1 or 0"},
    {"SingleInstanceInit", 10, 0, {}, {}, true, "1 for the first setup to call, else 0"},
};

const ExportInfo* FindExport(const char* name) {
    for (const ExportInfo& e : kExports) {
        if (strcmp(e.name, name) == 0) {
            return &e;
        }
    }
    return nullptr;
}

bool CallExport(FARPROC function, int argCount, const DWORD* args, LONG* result) {
    void* const address = reinterpret_cast<void*>(function);
    // Under WINAPI on 32-bit x86 the called function removes its own arguments, so a call with the
    // wrong count would leave the stack pointer off.
    switch (argCount) {
    case 0:
        *result = reinterpret_cast<LONG(WINAPI*)()>(address)();
        return true;
    case 1:
        *result = reinterpret_cast<LONG(WINAPI*)(DWORD)>(address)(args[0]);
        return true;
    case 3:
        *result = reinterpret_cast<LONG(WINAPI*)(DWORD, DWORD, DWORD)>(address)(args[0], args[1], args[2]);
        return true;
    default:
        return false;  // no result to print: a made-up 0 would read as the export's answer
    }
}
