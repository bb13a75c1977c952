#include "shared/registry_links.h"

namespace {

// NtDeleteKey and the conversion of its status come from ntdll, which every NT process has loaded:
// looked up at run time, so that the DLL's import table names no ntdll entry and the DLL still
// loads where the system lacks one (there a link cannot be deleted, and stays).
typedef LONG(WINAPI* NtDeleteKeyFunction)(HANDLE key);
typedef ULONG(WINAPI* StatusToErrorFunction)(LONG status);

FARPROC NtdllFunction(const char* name) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
}

}  // namespace

LONG OpenKeyItself(HKEY parent, const char* subKeyPath, REGSAM access, HKEY* key) {
    *key = nullptr;
    LONG result = RegOpenKeyExA(parent, subKeyPath, REG_OPTION_OPEN_LINK, access, key);
    if (result != ERROR_SUCCESS) *key = nullptr;
    return result;
}

LONG QueryLink(HKEY key, bool* isLink) {
    DWORD type = REG_NONE;
    LONG result = RegQueryValueExA(key, "SymbolicLinkValue", nullptr, &type, nullptr, nullptr);
    *isLink = result == ERROR_SUCCESS && type == REG_LINK;
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

LONG DeleteKeyItself(HKEY key) {
    FARPROC deleteKey = NtdllFunction("NtDeleteKey");
    FARPROC statusToError = NtdllFunction("RtlNtStatusToDosError");
    if (deleteKey == nullptr || statusToError == nullptr) return ERROR_PROC_NOT_FOUND;
    LONG status = reinterpret_cast<NtDeleteKeyFunction>(reinterpret_cast<void*>(deleteKey))(key);
    if (status == 0) return ERROR_SUCCESS;
    return static_cast<LONG>(reinterpret_cast<StatusToErrorFunction>(reinterpret_cast<void*>(statusToError))(status));
}
