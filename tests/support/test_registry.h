#pragma once
// Registry set-up and inspection for the tests: keys made with values, probes, locked keys, and a
// scratch key of the test's own under HKEY_CURRENT_USER.
#include <windows.h>

#include <string>
#include <vector>

// Deletes root\path and everything below it, whatever its security (a locked key is unlocked
// first). Nothing happens when it does not exist.
void DeleteTree(HKEY root, const std::string& path);
// Whether root\path exists; a locked key, which can no longer be opened for reading, counts too.
bool KeyExists(HKEY root, const std::string& path);
bool ValueExists(HKEY root, const std::string& path, const char* valueName);
// Creates root\path (and the keys above it) and sets each name in valueNames to a short string.
// false when the key cannot be made.
bool MakeKey(HKEY root, const std::string& path, const std::vector<std::string>& valueNames = {});
// Creates root\path (and the keys above it) and sets one value there; false on any failure.
bool SetRegistryValue(HKEY root, const std::string& path, const char* name, DWORD type, const void* data,
                      DWORD byteCount);
// Gives the key an empty protected DACL: nobody may read or enumerate it any more.
bool LockKey(HKEY root, const std::string& path);
// Gives it back a DACL that grants everyone everything.
bool UnlockKey(HKEY root, const std::string& path);

// A fresh key HKEY_CURRENT_USER\Software\LmbTest\<name>, removed again on destruction.
class ScratchKey {
public:
    explicit ScratchKey(const std::string& name);
    ~ScratchKey();
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;
    // The scratch key's path, or a path below it.
    std::string Path(const std::string& below = "") const;

private:
    std::string path_;
};
