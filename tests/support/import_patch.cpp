/*
 * Finds and rewrites entries in the import tables of a module already loaded in this process. Walk
 * goes through the descriptors and hands each import that has a name to a callback, together with
 * its address slot. PatchImport uses the slot to swap the address, while ForEachImport passes on
 * just the names. Putting an import back is the same operation, with the saved address as the
 * replacement.
 */
#include "import_patch.h"

namespace {

// The offsets in the headers are relative to the load address, which is what an HMODULE holds.
// Null means the module has no import directory, and Walk then visits nothing.
const IMAGE_IMPORT_DESCRIPTOR* FirstDescriptor(HMODULE module) {
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    return reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
}

// Walks the name table (OriginalFirstThunk) beside the address table (FirstThunk), which the
// loader has already overwritten with addresses.
template <typename Visit>
void Walk(HMODULE module, Visit visit) {
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    // A descriptor with a zero Name ends the table.
    for (const IMAGE_IMPORT_DESCRIPTOR* d = FirstDescriptor(module); d != nullptr && d->Name != 0; ++d) {
        const char* dll = reinterpret_cast<const char*>(base + d->Name);
        DWORD names = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
        const IMAGE_THUNK_DATA* name = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + names);
        IMAGE_THUNK_DATA* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(const_cast<BYTE*>(base) + d->FirstThunk);
        // Both tables run in parallel, so entry 3 of the names belongs to slot 3 of the addresses;
        // the two pointers must advance together, also past skipped entries.
        for (; name->u1.AddressOfData != 0; ++name, ++slot) {
            // An import by ordinal has no name to compare or report.
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
            const IMAGE_IMPORT_BY_NAME* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
            visit(dll, reinterpret_cast<const char*>(byName->Name), slot);
        }
    }
}

}  // namespace

int PatchImport(HMODULE module, const char* importedDll, const char* functionName, const void* replacement,
                void** original) {
    int changed = 0;
    Walk(module, [&](const char* dll, const char* function, IMAGE_THUNK_DATA* slot) {
        if (lstrcmpiA(dll, importedDll) != 0 || lstrcmpA(function, functionName) != 0) return;
        DWORD oldProtection = 0;
        // The page holding the slot may be read-only, so it is made writable just for the change.
        VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &oldProtection);
        // Read before the slot is overwritten. With several matching slots the last one's address
        // remains; with none, *original is left untouched.
        if (original != nullptr) *original = reinterpret_cast<void*>(slot->u1.Function);
        slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
        VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, oldProtection, &oldProtection);
        ++changed;
    });
    return changed;
}

void ForEachImport(HMODULE module, void (*visit)(const char* importedDll, const char* functionName, void* context),
                   void* context) {
    Walk(module, [&](const char* dll, const char* function, IMAGE_THUNK_DATA*) { visit(dll, function, context); });
}
