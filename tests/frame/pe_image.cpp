/*
 * Turns the export and import tables of a PE module into plain lists for tests. It reads the image
 * as the loader mapped it, so a relative virtual address becomes a pointer by adding it to the
 * module handle. The export functions reach their directory through Exports and the import
 * functions call Directory themselves; both treat a zero directory address as an empty table.
 * Names are copied out, but an ExportEntry's address still points into the module and is good only
 * while it stays loaded.
 */
#include "pe_image.h"

#include <ctype.h>

namespace {

const BYTE* Base(HMODULE module) { return reinterpret_cast<const BYTE*>(module); }

const IMAGE_DATA_DIRECTORY& Directory(HMODULE module, int index) {
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(Base(module));
    // e_lfanew is a byte offset from the start of the image, so it is added to a BYTE pointer;
    // added to the typed header pointer it would be scaled by the structure's size.
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(Base(module) + dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[index];
}

const IMAGE_EXPORT_DIRECTORY* Exports(HMODULE module) {
    const IMAGE_DATA_DIRECTORY& dir = Directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (dir.VirtualAddress == 0) return nullptr;
    return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(Base(module) + dir.VirtualAddress);
}

}  // namespace

std::string ExportModuleName(HMODULE module) {
    const IMAGE_EXPORT_DIRECTORY* exports = Exports(module);
    return exports ? reinterpret_cast<const char*>(Base(module) + exports->Name) : "";
}

DWORD ExportFunctionCount(HMODULE module) {
    const IMAGE_EXPORT_DIRECTORY* exports = Exports(module);
    return exports ? exports->NumberOfFunctions : 0;
}

std::vector<ExportEntry> NamedExports(HMODULE module) {
    std::vector<ExportEntry> result;
    const IMAGE_EXPORT_DIRECTORY* exports = Exports(module);
    if (exports == nullptr) return result;
    auto names = reinterpret_cast<const DWORD*>(Base(module) + exports->AddressOfNames);
    auto ordinals = reinterpret_cast<const WORD*>(Base(module) + exports->AddressOfNameOrdinals);
    auto functions = reinterpret_cast<const DWORD*>(Base(module) + exports->AddressOfFunctions);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        ExportEntry e;
        e.name = reinterpret_cast<const char*>(Base(module) + names[i]);
        // The ordinal table holds indexes into the address table, not public ordinals. With Base 1
        // and an entry of 4, the ordinal is 5 while the address comes from functions[4].
        e.ordinal = static_cast<WORD>(exports->Base + ordinals[i]);
        e.address = reinterpret_cast<FARPROC>(const_cast<BYTE*>(Base(module) + functions[ordinals[i]]));
        result.push_back(e);
    }
    return result;
}

std::vector<std::string> ImportedDllNames(HMODULE module) {
    std::vector<std::string> result;
    const IMAGE_DATA_DIRECTORY& dir = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (dir.VirtualAddress == 0) return result;
    auto descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(Base(module) + dir.VirtualAddress);
    for (; descriptor->Name != 0; ++descriptor) {
        result.push_back(reinterpret_cast<const char*>(Base(module) + descriptor->Name));
    }
    return result;
}

std::vector<std::string> ImportedFunctions(HMODULE module) {
    std::vector<std::string> result;
    const IMAGE_DATA_DIRECTORY& dir = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (dir.VirtualAddress == 0) return result;
    auto descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(Base(module) + dir.VirtualAddress);
    for (; descriptor->Name != 0; ++descriptor) {
        std::string dll = reinterpret_cast<const char*>(Base(module) + descriptor->Name);
        // toupper accepts only EOF or values in the unsigned char range, so a negative char has to
        // be cast first.
        for (char& c : dll) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // The lookup table names the functions; the address table is overwritten by the loader.
        DWORD table = descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk : descriptor->FirstThunk;
        auto thunk = reinterpret_cast<const IMAGE_THUNK_DATA32*>(Base(module) + table);
        for (; thunk->u1.AddressOfData != 0; ++thunk) {
            // The top bit marks an import by ordinal and the low 16 bits hold it: 0x80000011 from
            // KERNEL32.dll gives "KERNEL32.DLL!#17".
            if (IMAGE_SNAP_BY_ORDINAL32(thunk->u1.Ordinal)) {
                result.push_back(dll + "!#" + std::to_string(IMAGE_ORDINAL32(thunk->u1.Ordinal)));
            } else {
                auto byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(Base(module) + thunk->u1.AddressOfData);
                result.push_back(dll + "!" + reinterpret_cast<const char*>(byName->Name));
            }
        }
    }
    return result;
}
