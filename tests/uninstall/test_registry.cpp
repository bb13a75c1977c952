/*
 * Sets up, locks, inspects and removes registry keys for the tests. Each function opens its own
 * handle with the rights it needs and closes it before returning, so nothing is shared between
 * calls. Access is checked when a key is opened, which is why locking and unlocking ask for
 * WRITE_DAC alone. DenyAllAccess can leave a key that ordinary opens refuse, so RemoveRegistryTree
 * first walks the tree restoring access and only then deletes it.
 */
#include "test_registry.h"

#include <shlwapi.h>

bool CreateRegistryKey(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool SetRegistryValue(HKEY root, const std::string& path, const char* name, DWORD type, const void* data,
                      DWORD byteCount) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), byteCount);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

bool RegistryKeyExists(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    // WRITE_DAC is granted even where the DACL denies everything else, so a locked key counts too.
    LONG rc = RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC, &key);
    if (rc == ERROR_SUCCESS) RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

namespace {

// Gives back full access to every key below root\path that a test may have locked.
void UnlockTree(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS) return;
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);  // null DACL: everyone, everything
    RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd);
    RegCloseKey(key);
    // The first handle carries only WRITE_DAC and cannot enumerate. Opening again is checked
    // against the new DACL, so the subkeys become visible only after the parent has been unlocked.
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

void RemoveRegistryTree(HKEY root, const std::string& path) {
    UnlockTree(root, path);
    SHDeleteKeyA(root, path.c_str());
}

bool DenyAllAccess(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS) return false;
    SECURITY_DESCRIPTOR sd;
    // Room for the ACL header and no entry. A present but empty DACL grants nothing to anyone, the
    // opposite of the null DACL in UnlockTree.
    ACL acl;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    InitializeAcl(&acl, sizeof acl, ACL_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE);
    // Protection keeps inheritable entries of the parent key from being merged in, which would
    // grant access again.
    SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    LONG rc = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}
