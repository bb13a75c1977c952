#include "shared/key_pruning.h"

#include "frame/unique_handle.h"
#include "shared/registry_walk.h"

namespace {

// RegOpenKeyA hands back the parent handle itself for an empty or null path. That handle belongs
// to the caller (or is a predefined root): only a handle of our own goes to an owner.
class ProbedKey {
public:
    ProbedKey(HKEY parent, const char* subKeyPath) {
        opened_ = RegOpenKeyA(parent, subKeyPath, &key_) == ERROR_SUCCESS;
        if (opened_ && key_ != parent) own_.reset(key_);
    }
    bool opened() const { return opened_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
    bool opened_;
    UniqueRegKey own_;
};

// The probes offer a name buffer of 255 characters. A first name that does not fit still proves
// that the key holds something (the enumeration then reports ERROR_MORE_DATA): counting such a key
// as empty would let the walk delete a key that holds a value.
bool Found(LONG enumeration) { return enumeration == ERROR_SUCCESS || enumeration == ERROR_MORE_DATA; }

const DWORD kProbeNameLength = 255;

// Asked of the key's own handle, never again by name: a key whose subkeys and values cannot be
// counted is taken to hold something, and stays.
bool HoldsSomething(HKEY key) {
    DWORD subKeys = 0;
    DWORD values = 0;
    return RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr) != ERROR_SUCCESS ||
           subKeys != 0 || values != 0;
}

}  // namespace

int KeyHasValues(HKEY parent, const char* subKeyPath) {
    ProbedKey key(parent, subKeyPath);
    if (!key.opened()) return 0;
    char name[256];
    DWORD length = kProbeNameLength;
    return Found(RegEnumValueA(key.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr)) ? 1 : 0;
}

int KeyHasSubkeys(HKEY parent, const char* subKeyPath) {
    ProbedKey key(parent, subKeyPath);
    if (!key.opened()) return 0;
    char name[256];
    return Found(RegEnumKeyA(key.get(), 0, name, kProbeNameLength)) ? 1 : 0;
}

LONG PruneKeyTree(HKEY parent, const char* subKeyPath) {
    // The walk of shared/registry_walk.h in its pruning mode (KeyRemoval::kPrune).
    return RemoveKeyTree<KeyRemoval::kPrune>(parent, subKeyPath, HoldsSomething);
}
