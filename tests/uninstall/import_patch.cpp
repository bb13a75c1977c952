/*
 * Swaps a function's address in a loaded module's import tables and restores it on destruction.
 * The constructor walks the module's PE headers in memory and records each slot it changes in
 * slots_, with the first address found in original_; the destructor writes that address back to
 * them all.
 */
#include "import_patch.h"

#include <string.h>

namespace {

void WriteSlot(void** slot, void* value) {
    DWORD oldProtection = 0;
    // The table may lie in a read-only page, where a plain write would fault.
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &oldProtection);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, oldProtection, &oldProtection);
}

}  // namespace

ImportPatch::ImportPatch(HMODULE module, const char* functionName, void* replacement) {
    BYTE* base = reinterpret_cast<BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return;
    for (const IMAGE_IMPORT_DESCRIPTOR* d =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         d->Name != 0; ++d) {
        if (d->OriginalFirstThunk == 0) continue;  // no name table to match against
        // The two tables run in parallel: the loader fills in addresses through FirstThunk while
        // the names stay here, so equal positions belong to the same import.
        const IMAGE_THUNK_DATA* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        IMAGE_THUNK_DATA* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const IMAGE_IMPORT_BY_NAME* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(byName->Name), functionName) != 0) continue;
            if (count_ == kMaxSlots) return;
            void** slot = reinterpret_cast<void**>(&addresses->u1.Function);
            // Has to be read before WriteSlot, or the replacement would be saved as the original.
            if (original_ == nullptr) original_ = *slot;
            slots_[count_++] = slot;
            WriteSlot(slot, replacement);
        }
    }
}

ImportPatch::~ImportPatch() {
    for (int i = 0; i < count_; ++i) WriteSlot(slots_[i], original_);
}
