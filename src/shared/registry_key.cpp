#include "shared/registry_key.h"

#include "frame/nt_calls.h"
#include "frame/unique_handle.h"
#include "shared/registry_walk.h"

namespace {

const LONG kMissing = ERROR_INVALID_DATA;
const REGSAM kReadWrite = KEY_READ | KEY_WRITE;
// Name buffers for value and class names. Subkeys are walked by shared/registry_walk.h.
const DWORD kNameBufferSize = 264;

// The object's own heap copy of a text; null for a null text or when the heap has no room.
char* CopyText(const char* text) {
    if (text == nullptr) return nullptr;
    SIZE_T size = static_cast<SIZE_T>(lstrlenA(text)) + 1;
    char* copy = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size));
    if (copy != nullptr) CopyMemory(copy, text, size);
    return copy;
}

// Gives the object's copy back to the heap, through its owner, and leaves the member null.
void FreeText(char** text) {
    UniqueHeapBlock<char> copy(*text);
    *text = nullptr;
}

// Opens a closed key for the length of one operation and closes it again on every path; a key
// its user opened is used as it is and left open. A failed open leaves the handle null, and the
// operation's own registry call then reports the failure.
class OpenForCall {
public:
    enum How { kOpen, kCreate };
    OpenForCall(RegistryKey* key, How how, REGSAM access) : key_(key), openedHere_(!key->IsOpen()) {
        if (!openedHere_) return;
        if (how == kCreate) key_->Create(access);
        else key_->Open(access);
    }
    ~OpenForCall() {
        if (openedHere_) key_->Close();
    }
    OpenForCall(const OpenForCall&) = delete;
    OpenForCall& operator=(const OpenForCall&) = delete;

private:
    RegistryKey* key_;
    bool openedHere_;
};

}  // namespace

RegistryKey::RegistryKey()
    : rootKey(nullptr), handle(), isOpen(0), subKeyPath(nullptr), valueName(nullptr) {}

RegistryKey::RegistryKey(HKEY root, const char* path, const char* name)
    : rootKey(root), handle(), isOpen(0), subKeyPath(CopyText(path)), valueName(CopyText(name)) {}

RegistryKey::~RegistryKey() {
    Close();
    FreeText(&subKeyPath);
    FreeText(&valueName);
}

void RegistryKey::SetRoot(HKEY root) {
    Close();
    rootKey = root;
}

void RegistryKey::SetSubKeyPath(const char* path) {
    Close();
    FreeText(&subKeyPath);
    subKeyPath = CopyText(path);
}

void RegistryKey::SetValueName(const char* name) {
    FreeText(&valueName);
    valueName = CopyText(name);
}

void RegistryKey::SetKey(HKEY root, const char* path, const char* name) {
    Close();
    rootKey = root;
    FreeText(&subKeyPath);
    subKeyPath = CopyText(path);
    FreeText(&valueName);
    valueName = CopyText(name);
}

LONG RegistryKey::Open(REGSAM access) {
    Close();  // a handle held already would otherwise be lost, and stay open
    if (rootKey == nullptr || subKeyPath == nullptr) return kMissing;
    LONG result = RegOpenKeyExA(rootKey, subKeyPath, 0, access, handle.put());
    return Opened(result);
}

LONG RegistryKey::Create(REGSAM access) {
    Close();  // a handle held already would otherwise be lost, and stay open
    if (rootKey == nullptr || subKeyPath == nullptr) return kMissing;
    DWORD disposition = 0;
    LONG result = RegCreateKeyExA(rootKey, subKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                  nullptr, handle.put(), &disposition);
    return Opened(result);
}

LONG RegistryKey::Opened(LONG result) {
    if (result == ERROR_SUCCESS && handle.valid()) {
        isOpen = 1;
        return ERROR_SUCCESS;
    }
    // A failed call may have left anything in the slot: it is no handle of ours.
    handle.release();
    isOpen = 0;
    return result;
}

void RegistryKey::Close() {
    handle.Close();
    isOpen = 0;
}

LONG RegistryKey::ReadValue(DWORD* type, BYTE* data, DWORD* dataSize) {
    OpenForCall open(this, OpenForCall::kOpen, KEY_READ);
    return RegQueryValueExA(handle.get(), valueName, nullptr, type, data, dataSize);
}

LONG RegistryKey::ReadValueSize(DWORD* type, DWORD* dataSize) {
    OpenForCall open(this, OpenForCall::kOpen, KEY_READ);
    if (type == nullptr || dataSize == nullptr) return kMissing;
    return RegQueryValueExA(handle.get(), valueName, nullptr, type, nullptr, dataSize);
}

LONG RegistryKey::WriteValue(DWORD type, const BYTE* data, DWORD dataSize) {
    OpenForCall open(this, OpenForCall::kCreate, KEY_WRITE);
    if (data == nullptr) return kMissing;
    return RegSetValueExA(handle.get(), valueName, 0, type, data, dataSize);
}

LONG RegistryKey::DeleteValue() {
    OpenForCall open(this, OpenForCall::kOpen, KEY_WRITE);
    return RegDeleteValueA(handle.get(), valueName);
}

LONG RegistryKey::DeleteAllValues() {
    OpenForCall open(this, OpenForCall::kOpen, kReadWrite);
    char name[kNameBufferSize];
    DWORD position = 0;
    DWORD length = kNameBufferSize;
    if (RegEnumValueA(handle.get(), position, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return kMissing;
    }
    do {
        // A value that stays (the key or the handle does not allow its deletion) would be found
        // at the same position again for ever: step over it instead.
        if (RegDeleteValueA(handle.get(), name) != ERROR_SUCCESS) ++position;
        length = kNameBufferSize;
    } while (RegEnumValueA(handle.get(), position, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

LONG RegistryKey::QueryCounts(DWORD* subKeyCount, DWORD* valueCount) {
    OpenForCall open(this, OpenForCall::kOpen, KEY_READ);
    char className[kNameBufferSize];
    DWORD classLength = kNameBufferSize;
    DWORD longestSubKey = 0;
    DWORD longestClass = 0;
    DWORD longestValueName = 0;
    DWORD longestValueData = 0;
    DWORD securityDescriptorSize = 0;
    FILETIME lastWrite;
    return RegQueryInfoKeyA(handle.get(), className, &classLength, nullptr, subKeyCount, &longestSubKey,
                            &longestClass, valueCount, &longestValueName, &longestValueData,
                            &securityDescriptorSize, &lastWrite);
}

LONG RegistryKey::IsEmpty() {
    DWORD subKeys = 0;
    DWORD values = 0;
    LONG result = QueryCounts(&subKeys, &values);
    // A failure is passed on as its error code; the one code that reads as "empty",
    // ERROR_INVALID_FUNCTION (1), as "the key could not be read" instead, so that a key nobody
    // could look into is never taken for an empty one.
    if (result == ERROR_INVALID_FUNCTION) return ERROR_CANTREAD;
    if (result != ERROR_SUCCESS) return result;
    return subKeys == 0 && values == 0 ? 1 : 0;
}

LONG RegistryKey::SubKeyCount() {
    DWORD subKeys = 0;
    return QueryCounts(&subKeys, nullptr) == ERROR_SUCCESS ? static_cast<LONG>(subKeys) : -1;
}

LONG RegistryKey::ValueCount() {
    DWORD values = 0;
    return QueryCounts(nullptr, &values) == ERROR_SUCCESS ? static_cast<LONG>(values) : -1;
}

LONG RegistryKey::DeleteSubKeys() {
    if (subKeyPath == nullptr) return 0;  // Open would refuse it: nothing is opened
    // The walk of shared/registry_walk.h, from rootKey through handles of its own (on an open object
    // too, whose handle may have been opened through a link). A subkey that stays is stepped over.
    RemoveKeyTree<KeyRemoval::kSubkeysSteppingOver>(rootKey, subKeyPath, nullptr);
    return 1;
}

LONG RegistryKey::DeleteKey(int withSubKeys) {
    Close();
    // Without a path, or with an empty one, the name is rootKey itself: a key this object does
    // not own, and neither it nor anything below it is deleted.
    if (subKeyPath == nullptr || subKeyPath[0] == 0) return 1;
    // RegDeleteKeyA removes a whole tree on the 9x platforms but a key with subkeys is refused on
    // NT, so only NT (frame/nt_calls.h) walks the subkeys first. Either way the key goes through the
    // walk of shared/registry_walk.h.
    if (HasNtCalls() && withSubKeys != 0) {
        RemoveKeyTree<KeyRemoval::kTreeSteppingOver>(rootKey, subKeyPath, nullptr);
    } else {
        RemoveKeyTree<KeyRemoval::kKeyOnly>(rootKey, subKeyPath, nullptr);
    }
    return 1;
}
