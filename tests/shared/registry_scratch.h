#pragma once
// Registry helpers for the shared library's tests: a scratch key of the test's own under
// HKEY_CURRENT_USER that is made empty before and removed after each test, and small probes.
#include <windows.h>

#include <string>
#include <vector>

// Deletes path and everything below it; nothing happens when it does not exist.
void DeleteTree(HKEY root, const std::string& path);
bool KeyExists(HKEY root, const std::string& path);
bool ValueExists(HKEY root, const std::string& path, const char* valueName);
// Creates path (and the keys above it) and sets each name in valueNames to a short string.
void MakeKey(HKEY root, const std::string& path, const std::vector<std::string>& valueNames = {});
// Gives the key an empty protected DACL: it can then no longer be opened for reading.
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
