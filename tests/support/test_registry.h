#pragma once
// Registry set-up and inspection for the tests: keys made with values, probes, locked keys, and a
// scratch key of the test's own under HKEY_CURRENT_USER.
#include <windows.h>

#include <string>
#include <vector>

// Deletes root\path and everything below it, whatever its security (a locked key is unlocked
// first). Registry links in it are removed as links first, so their targets stay as they are.
// Nothing happens when it does not exist.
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

// ---- registry links ----

// The NT name of root\path as this process's registry view resolves it, the form a link's target
// is given in: in a 64-bit prefix a 32-bit process's HKLM\Software\X is
// "\REGISTRY\MACHINE\SOFTWARE\WOW6432Node\X". When the key does not exist, its parent's name with
// the last part of path appended; "" when the parent does not exist either.
std::string KeyNtName(HKEY root, const std::string& path);
// Makes root\path a volatile registry link to the key with that NT name (which need not exist).
// The keys above it must exist already. false on any failure.
bool MakeLink(HKEY root, const std::string& path, const std::string& targetNtName);
// Whether root\path, opened without following, is a link.
bool IsLink(HKEY root, const std::string& path);
// Makes root\path a link-type key without a value (a link that points nowhere yet).
bool MakeEmptyLink(HKEY root, const std::string& path);
// Removes the link root\path itself; false when there was none or it would not go.
bool DeleteLink(HKEY root, const std::string& path);
// Sets the DACL of the link root\path itself (SDDL text).
bool SetLinkDacl(HKEY root, const std::string& path, const char* sddl);
// Everything in root\path and below it as text, one line per key and per value (name, type and
// data in hex), subkeys in the registry's order: two descriptions are equal when the trees are.
// "<missing>" when the key does not exist. Links below are described as links, not followed.
std::string DescribeTree(HKEY root, const std::string& path);

// Makes a chain of `levels` keys named "d" below root\path (which must exist), each the only
// subkey of the one above, and removes it again bottom-up without recursion: chains deeper than
// a recursive deletion could take.
bool MakeChain(HKEY root, const std::string& path, int levels);
void DeleteChain(HKEY root, const std::string& path);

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
