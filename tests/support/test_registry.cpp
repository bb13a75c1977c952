/*
 * Makes, locks, describes and deletes registry keys for tests, including links and keys whose
 * access was taken away. Functions that change or remove a key open it with REG_OPTION_OPEN_LINK
 * where a link could stand, so that they act on the link and leave its target alone. DeleteTree
 * joins the pieces in a fixed order: a link goes at once, otherwise access is given back, links
 * below are removed, and the rest is deleted. ScratchKey ties one such tree under
 * HKEY_CURRENT_USER to the lifetime of an object.
 */
#include "test_registry.h"

#include <sddl.h>
#include <shlwapi.h>
#include <winternl.h>

#include <cstdio>

// Deletes the key behind the handle and not one found by name, so a link opened as itself is what
// goes.
extern "C" NTSTATUS NTAPI NtDeleteKey(HANDLE key);
extern "C" NTSTATUS NTAPI NtQueryKey(HANDLE key, int informationClass, void* information, ULONG length,
                                     ULONG* resultLength);

namespace {

bool SetDacl(HKEY root, const std::string& path, const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    HKEY key = nullptr;
    // WRITE_DAC is the owner's even where the DACL denies everything else. A link's own DACL is
    // set, never its target's.
    LONG result = RegOpenKeyExA(root, path.c_str(), REG_OPTION_OPEN_LINK, WRITE_DAC, &key);
    if (result == ERROR_SUCCESS) {
        result = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
        RegCloseKey(key);
    }
    // The conversion allocated the descriptor with LocalAlloc, so it is freed here whether or not
    // the key could be opened.
    LocalFree(descriptor);
    return result == ERROR_SUCCESS;
}

// Gives back full access to root\path and every key below it that a test may have locked.
void UnlockTree(HKEY root, const std::string& path) {
    // The key itself comes first, since a locked key cannot be opened to list its subkeys. A
    // missing key ends the descent here.
    if (!UnlockKey(root, path)) return;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), REG_OPTION_OPEN_LINK, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS) {
        return;
    }
    char name[MAX_PATH];
    // Unlocking removes no key, so the index stays valid while the recursion works below.
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        UnlockTree(root, path + "\\" + name);
    }
    RegCloseKey(key);
}

// SHDeleteKeyA follows links: every link below root\path is removed as a link first.
void RemoveLinksBelow(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), REG_OPTION_OPEN_LINK, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS) {
        return;
    }
    // The names are collected before anything is deleted, because each deletion moves the later
    // subkeys down by one index and a running enumeration would skip some.
    std::vector<std::string> names;
    char name[MAX_PATH];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(name);
    }
    RegCloseKey(key);
    for (const std::string& below : names) {
        const std::string full = path + "\\" + below;
        // False normally means an ordinary key, which is then searched for links in its turn.
        if (!DeleteLink(root, full)) RemoveLinksBelow(root, full);
    }
}

std::string Hex(const BYTE* data, DWORD size) {
    std::string text;
    // Room for two hexadecimal digits and the NUL.
    char digits[4];
    for (DWORD i = 0; i < size; ++i) {
        snprintf(digits, sizeof digits, "%02x", data[i]);
        text += digits;
    }
    return text;
}

// Writes one key as indented text, values first and then subkeys two spaces deeper. A REG_SZ value
// "a" holding "data" with its NUL appears as "a = 1:6461746100". Links below are opened as
// themselves, so their own value is shown and a link that points upwards cannot cause endless
// recursion.
void Describe(HKEY key, const std::string& name, const std::string& indent, std::string* text) {
    *text += indent + "[" + name + "]\n";
    for (DWORD i = 0;; ++i) {
        char valueName[400];
        BYTE data[2048];
        DWORD nameSize = sizeof valueName, dataSize = sizeof data, type = 0;
        if (RegEnumValueA(key, i, valueName, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
        *text += indent + "  " + valueName + " = " + std::to_string(type) + ":" + Hex(data, dataSize) + "\n";
    }
    for (DWORD i = 0;; ++i) {
        char subName[MAX_PATH];
        DWORD size = sizeof subName;
        if (RegEnumKeyExA(key, i, subName, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY sub = nullptr;
        if (RegOpenKeyExA(key, subName, REG_OPTION_OPEN_LINK, KEY_READ, &sub) != ERROR_SUCCESS) {
            *text += indent + "  [" + subName + "] <unreadable>\n";
            continue;
        }
        Describe(sub, subName, indent + "  ", text);
        RegCloseKey(sub);
    }
}

}  // namespace

// The order matters: locked keys would hide their subkeys from the search for links, and a link
// still present when SHDeleteKeyA runs would lead it into the target's tree.
void DeleteTree(HKEY root, const std::string& path) {
    if (DeleteLink(root, path)) return;
    UnlockTree(root, path);
    RemoveLinksBelow(root, path);
    SHDeleteKeyA(root, path.c_str());
}

// Also gives a name for a key that does not exist yet, from the nearest key above that can be
// opened. With only "Software" present, "Software\A\B" gives the system's name of Software
// followed by "\A" and "\B". The result is empty when no part can be opened.
std::string KeyNtName(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        const size_t last = path.rfind('\\');
        if (last == std::string::npos) return "";
        const std::string parent = KeyNtName(root, path.substr(0, last));
        return parent.empty() ? "" : parent + path.substr(last);
    }
    const int kKeyNameInformation = 3;
    ULONG buffer[1024] = {};  // KEY_NAME_INFORMATION: the name's length in bytes, then the name
    ULONG size = 0;
    const NTSTATUS status = NtQueryKey(key, kKeyNameInformation, buffer, sizeof buffer - sizeof(WCHAR), &size);
    RegCloseKey(key);
    if (status != 0) return "";
    const WCHAR* name = reinterpret_cast<const WCHAR*>(buffer + 1);
    std::string text;
    for (ULONG i = 0; i < buffer[0] / sizeof(WCHAR); ++i) text += static_cast<char>(name[i]);  // ASCII names only
    return text;
}

// Makes a link without the value that holds its target. It is volatile, so it is kept in memory
// and does not outlast the loaded hive.
bool MakeEmptyLink(HKEY root, const std::string& path) {
    HKEY link = nullptr;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &link, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(link);
    return true;
}

bool MakeChain(HKEY root, const std::string& path, int levels) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
    // Each level is created relative to the handle above it, so the full path's length sets no
    // limit: 3 levels give path\d\d\d. A failed creation leaves below null, which ends the loop
    // with the parent already closed.
    for (int i = 0; i < levels && key != nullptr; ++i) {
        HKEY below = nullptr;
        RegCreateKeyExA(key, "d", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr);
        RegCloseKey(key);
        key = below;
    }
    if (key == nullptr) return false;
    RegCloseKey(key);
    return true;
}

void DeleteChain(HKEY root, const std::string& path) {
    // Down the first subkeys, every handle kept; then up, each key deleted through its own handle.
    std::vector<HKEY> keys;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    for (;;) {
        keys.push_back(key);
        char name[MAX_PATH];
        // Follows the first subkey alone, so this suits chains as MakeChain builds them; a key
        // with a second subkey would not be deleted, because the system refuses to delete a key
        // that has subkeys.
        if (RegEnumKeyA(key, 0, name, sizeof name) != ERROR_SUCCESS) break;
        HKEY below = nullptr;
        if (RegOpenKeyExA(key, name, REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, &below) != ERROR_SUCCESS) break;
        key = below;
    }
    // Tests before it decrements, so the unsigned index runs from the last key down to 0 without
    // wrapping round.
    for (size_t i = keys.size(); i-- > 0;) {
        NtDeleteKey(keys[i]);
        RegCloseKey(keys[i]);
    }
}

bool MakeLink(HKEY root, const std::string& path, const std::string& targetNtName) {
    HKEY link = nullptr;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &link, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // Widens character by character, which is right for ASCII names only. The target must be the
    // system's full name as KeyNtName returns it, not a path with a root handle.
    const std::wstring target(targetNtName.begin(), targetNtName.end());
    // The size leaves out the terminating NUL, as a link's target is counted text and a NUL would
    // become part of the name.
    LONG result = RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                                 static_cast<DWORD>(target.size() * sizeof(wchar_t)));
    RegCloseKey(link);
    return result == ERROR_SUCCESS;
}

bool IsLink(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    LONG result = RegQueryValueExA(key, "SymbolicLinkValue", nullptr, &type, nullptr, nullptr);
    RegCloseKey(key);
    // The type is tested as well, since an ordinary key may hold a value of this name with another
    // type.
    return result == ERROR_SUCCESS && type == REG_LINK;
}

// Returns true only when a link was found and deleted. An ordinary key stays, but the attempt
// below replaces its DACL with full access for everyone, so a lock on it is lost even when the
// result is false.
bool DeleteLink(HKEY root, const std::string& path) {
    if (!IsLink(root, path)) {
        // A link whose value the test made unreadable: give it back a DACL that lets it be seen.
        SetLinkDacl(root, path, "D:(A;;GA;;;WD)");
        if (!IsLink(root, path)) return false;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), REG_OPTION_OPEN_LINK, DELETE, &key) != ERROR_SUCCESS) return false;
    NTSTATUS status = NtDeleteKey(key);
    RegCloseKey(key);
    return status == 0;
}

bool SetLinkDacl(HKEY root, const std::string& path, const char* sddl) { return SetDacl(root, path, sddl); }

// A link at the path itself is followed, unlike those below it. "<missing>" is also the answer for
// a key that exists but cannot be opened for reading.
std::string DescribeTree(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
    std::string text;
    Describe(key, path, "", &text);
    RegCloseKey(key);
    return text;
}

bool KeyExists(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    // A locked key cannot be opened for reading but still exists: ask for nothing beyond that.
    LONG result = RegOpenKeyExA(root, path.c_str(), 0, READ_CONTROL, &key);
    if (result == ERROR_SUCCESS) RegCloseKey(key);
    // Any other failure, such as a denied access, still proves for the caller that something is
    // there.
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
        // Five bytes are the four letters of "data" and the NUL that a REG_SZ value should carry.
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>("data"), 5);
    }
    RegCloseKey(key);
    return true;
}

// Creates the key when it is missing and stores exactly byteCount bytes, so a caller can write a
// string without its NUL or data that does not fit its type.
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

// A protected DACL without entries: nothing is inherited and nobody is granted access. The owner
// can still change the DACL, which is what lets UnlockKey undo this.
bool LockKey(HKEY root, const std::string& path) { return SetDacl(root, path, "D:P"); }
bool UnlockKey(HKEY root, const std::string& path) { return SetDacl(root, path, "D:(A;;GA;;;WD)"); }

// Deletes first, so that remains of a run that ended without the destructor cannot leak into this
// one. Two objects with the same name would delete each other's keys.
ScratchKey::ScratchKey(const std::string& name) : path_("Software\\LmbTest\\" + name) {
    DeleteTree(HKEY_CURRENT_USER, path_);
    MakeKey(HKEY_CURRENT_USER, path_);
}

ScratchKey::~ScratchKey() {
    DeleteTree(HKEY_CURRENT_USER, path_);
    // The parent goes too when no other scratch key is left in it (this fails while one is).
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\LmbTest");
}

// The path is relative to HKEY_CURRENT_USER: for the name "x", Path("a") is
// "Software\LmbTest\x\a", and an empty argument gives the scratch key itself.
std::string ScratchKey::Path(const std::string& below) const {
    return below.empty() ? path_ : path_ + "\\" + below;
}
