#include "test_registry.h"

#include <sddl.h>
#include <shlwapi.h>

namespace {

bool SetDacl(HKEY root, const std::string& path, const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    HKEY key = nullptr;
    // WRITE_DAC is the owner's even where the DACL denies everything else.
    LONG result = RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC, &key);
    if (result == ERROR_SUCCESS) {
        result = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
        RegCloseKey(key);
    }
    LocalFree(descriptor);
    return result == ERROR_SUCCESS;
}

// Gives back full access to root\path and every key below it that a test may have locked.
void UnlockTree(HKEY root, const std::string& path) {
    if (!UnlockKey(root, path)) return;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS) return;
    char name[MAX_PATH];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        UnlockTree(root, path + "\\" + name);
    }
    RegCloseKey(key);
}

}  // namespace

void DeleteTree(HKEY root, const std::string& path) {
    UnlockTree(root, path);
    SHDeleteKeyA(root, path.c_str());
}

bool KeyExists(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    // A locked key cannot be opened for reading but still exists: ask for nothing beyond that.
    LONG result = RegOpenKeyExA(root, path.c_str(), 0, READ_CONTROL, &key);
    if (result == ERROR_SUCCESS) RegCloseKey(key);
    return result != ERROR_FILE_NOT_FOUND;
}

bool ValueExists(HKEY root, const std::string& path, const char* valueName) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    LONG result = RegQueryValueExA(key, valueName, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

bool MakeKey(HKEY root, const std::string& path, const std::vector<std::string>& valueNames) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    for (const std::string& name : valueNames) {
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>("data"), 5);
    }
    RegCloseKey(key);
    return true;
}

bool SetRegistryValue(HKEY root, const std::string& path, const char* name, DWORD type, const void* data,
                      DWORD byteCount) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    LONG result = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), byteCount);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

bool LockKey(HKEY root, const std::string& path) { return SetDacl(root, path, "D:P"); }
bool UnlockKey(HKEY root, const std::string& path) { return SetDacl(root, path, "D:(A;;GA;;;WD)"); }

ScratchKey::ScratchKey(const std::string& name) : path_("Software\\LmbTest\\" + name) {
    DeleteTree(HKEY_CURRENT_USER, path_);
    MakeKey(HKEY_CURRENT_USER, path_);
}

ScratchKey::~ScratchKey() { DeleteTree(HKEY_CURRENT_USER, path_); }

std::string ScratchKey::Path(const std::string& below) const {
    return below.empty() ? path_ : path_ + "\\" + below;
}
