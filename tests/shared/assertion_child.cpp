// A second process for the assertion report, whose end the test watches: it reports a failed
// assertion in file x at line 42 and, when that returns, says so and ends with status 0.
//   shared_assertion_child [no-box]
// no-box makes every message box of this process fail to show, as on a desktop it may not use.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "shared/messages.h"

namespace {

int WINAPI MessageBoxThatFails(HWND, LPCSTR, LPCSTR, UINT) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
}

// Points this program's import of user32's MessageBoxA at a replacement.
bool ReplaceMessageBox() {
    BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
    IMAGE_NT_HEADERS* headers = reinterpret_cast<IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (IMAGE_IMPORT_DESCRIPTOR* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         module->Name != 0; ++module) {
        if (lstrcmpiA(reinterpret_cast<char*>(base + module->Name), "user32.dll") != 0) continue;
        IMAGE_THUNK_DATA* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
        IMAGE_THUNK_DATA* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            IMAGE_IMPORT_BY_NAME* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (lstrcmpA(reinterpret_cast<char*>(byName->Name), "MessageBoxA") != 0) continue;
            DWORD protection = 0;
            VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, PAGE_READWRITE, &protection);
            addresses->u1.Function = reinterpret_cast<ULONG_PTR>(&MessageBoxThatFails);
            VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, protection, &protection);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "no-box") == 0 && !ReplaceMessageBox()) {
        printf("cannot replace MessageBoxA\n");
        return 1;
    }
    printf("reporting\n");
    fflush(stdout);
    ReportAssertionFailure("x", 42);
    printf("returned\n");
    fflush(stdout);
    return 0;
}
