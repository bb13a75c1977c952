#include "shared/key_pruning.h"

#include "shared/registry_links.h"

namespace {

// RegOpenKeyA hands back the parent handle itself for an empty or null path. That handle belongs
// to the caller (or is a predefined root): only a handle of our own is closed.
void CloseOwn(HKEY key, HKEY parent) {
    if (key != nullptr && key != parent) RegCloseKey(key);
}

// The probes offer a name buffer of 255 characters. A first name that does not fit still proves
// that the key holds something (the enumeration then reports ERROR_MORE_DATA): counting such a key
// as empty would let the walk delete a key that holds a value.
bool Found(LONG enumeration) { return enumeration == ERROR_SUCCESS || enumeration == ERROR_MORE_DATA; }

const DWORD kProbeNameLength = 255;

}  // namespace

int KeyHasValues(HKEY parent, const char* subKeyPath) {
    HKEY key = nullptr;
    if (RegOpenKeyA(parent, subKeyPath, &key) != ERROR_SUCCESS) return 0;
    char name[256];
    DWORD length = kProbeNameLength;
    LONG result = RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    CloseOwn(key, parent);
    return Found(result) ? 1 : 0;
}

int KeyHasSubkeys(HKEY parent, const char* subKeyPath) {
    HKEY key = nullptr;
    if (RegOpenKeyA(parent, subKeyPath, &key) != ERROR_SUCCESS) return 0;
    char name[256];
    LONG result = RegEnumKeyA(key, 0, name, kProbeNameLength);
    CloseOwn(key, parent);
    return Found(result) ? 1 : 0;
}

LONG PruneKeyTree(HKEY parent, const char* subKeyPath) {
    // The key of that name itself, never the target of a link (shared/registry_links.h).
    HKEY key = nullptr;
    LONG result = OpenKeyItself(parent, subKeyPath, MAXIMUM_ALLOWED, &key);
    if (result != ERROR_SUCCESS) return result;

    // A link holds its target, so it counts as a key that holds something: it is neither entered
    // nor deleted, it shows no subkeys of its own (259), and every key above it keeps it as a
    // subkey and so stays. A key that does not tell what it is ends the walk like a failed read.
    bool isLink = false;
    result = QueryLink(key, &isLink);
    if (result != ERROR_SUCCESS || isLink) {
        CloseOwn(key, parent);
        return result != ERROR_SUCCESS ? result : ERROR_NO_MORE_ITEMS;
    }

    // Only the first subkey is followed: a key with a second subkey keeps it, and so stays.
    char name[MAX_PATH] = {};
    result = RegEnumKeyA(key, 0, name, sizeof name);
    if (result == ERROR_SUCCESS) result = PruneKeyTree(key, name);

    // The deepest level reached the end of its subkeys: this key may have become empty on the way
    // back up. Any other code is a failure below, and then nothing is deleted.
    if (result == ERROR_NO_MORE_ITEMS || result == ERROR_BADKEY) {
        if (!KeyHasValues(parent, subKeyPath) && !KeyHasSubkeys(parent, subKeyPath)) {
            RegDeleteKeyA(parent, subKeyPath);  // a key that cannot go simply stays
        }
    }
    CloseOwn(key, parent);
    return result;
}
