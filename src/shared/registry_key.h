#pragma once
// RegistryKey: one registry key, named as a root key plus a subkey path, and optionally one value
// in it. Operations open the key only for their own duration unless the user opened it first, and
// report Win32 error codes (0 for success); ERROR_INVALID_DATA (13) says that something the
// operation needs (root, path, data, an out pointer, a value to delete) is missing.
#include <windows.h>

#include "frame/unique_handle.h"

class RegistryKey {
public:
    RegistryKey();
    // Either text may be null; each non-null text is copied. rootKey is never closed by the object.
    RegistryKey(HKEY rootKey, const char* subKeyPath, const char* valueName);
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Each of these closes an open key first, since the key it names changes.
    void SetRoot(HKEY rootKey);
    void SetSubKeyPath(const char* subKeyPath);
    void SetKey(HKEY rootKey, const char* subKeyPath, const char* valueName);
    // Names another value of the same key: an open key stays open.
    void SetValueName(const char* valueName);

    // 0 when the key is open; 13 without root or path. A key already open is closed first.
    LONG Open(REGSAM access);
    LONG Create(REGSAM access);
    void Close();

    LONG ReadValue(DWORD* type, BYTE* data, DWORD* dataSize);
    LONG ReadValueSize(DWORD* type, DWORD* dataSize);
    LONG WriteValue(DWORD type, const BYTE* data, DWORD dataSize);
    LONG DeleteValue();
    // 0 when at least one value was found (and deleted where the key allowed it), 13 when none.
    LONG DeleteAllValues();
    LONG QueryCounts(DWORD* subKeyCount, DWORD* valueCount);
    // 1 when the key has neither subkeys nor values, 0 when it has some, else the query's error:
    // never 1 for a failure (ERROR_INVALID_FUNCTION, which is 1, comes back as ERROR_CANTREAD).
    LONG IsEmpty();
    // The count, or -1 when the key cannot be queried.
    LONG SubKeyCount();
    LONG ValueCount();
    // Deletes every subkey, depth first, through the walk of shared/registry_walk.h: each key
    // opened as itself from rootKey, deleted through its own handle; a subkey that stays is
    // stepped over. 1 when a subkey path is set, else 0. A registry link below is deleted as the
    // link; when the key itself is a link, nothing is walked.
    LONG DeleteSubKeys();
    // Deletes the key (first its subkeys when withSubKeys is non-zero and the platform's
    // RegDeleteKeyA does not do that itself). A link goes as the link, its target untouched.
    // Without a subkey path, or with an empty one, nothing is deleted. Always 1.
    LONG DeleteKey(int withSubKeys);

    HKEY RootKey() const { return rootKey; }
    HKEY Handle() const { return handle.get(); }
    int IsOpen() const { return isOpen; }
    const char* SubKeyPath() const { return subKeyPath; }
    const char* ValueName() const { return valueName; }

private:
    // Takes the result of the open or create that filled handle: open on success, else closed.
    LONG Opened(LONG result);

    HKEY rootKey;
    UniqueRegKey handle;  // the open key, closed by Close; null while closed
    int isOpen;
    char* subKeyPath;
    char* valueName;
};
