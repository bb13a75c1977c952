#pragma once
// The product's registry entries as the removal tests make and check them: the ten entries of the
// clean-up, their siblings, a tree below each, and the fixture that takes them away before and
// after each case. Shared by the clean-up's tests (tests/uninstall) and the walk's (tests/shared).
#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "registry_trace.h"
#include "test_registry.h"

extern "C" NTSTATUS NTAPI NtDeleteKey(HANDLE key);
extern "C" NTSTATUS NTAPI NtOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);

inline const char kProductKey[] = "Software\\Tessmark\\Bramor Lumbra";
inline const char kUpdaterEntry[] = "Software\\Tessmark\\Fernwire\\Sequences\\LUMBRA DISK";
inline const char* const kClassKeys[] = {
    "CLSID\\{8E4F1301-2B61-11d3-9D7A-0060973C5A14}", "CLSID\\{8E4F1304-2B61-11d3-9D7A-0060973C5A14}",
    "CLSID\\{8E4F1305-2B61-11d3-9D7A-0060973C5A14}", "CLSID\\{8E4F1306-2B61-11d3-9D7A-0060973C5A14}",
    "CLSID\\{8E4F1333-2B61-11d3-9D7A-0060973C5A14}", "CLSID\\{8E4F1334-2B61-11d3-9D7A-0060973C5A14}",
    "CLSID\\{8E4F1335-2B61-11d3-9D7A-0060973C5A14}",
};

struct RootedKey {
    HKEY root;
    std::string path;
};

// The names holding a NUL that tests make below the product key. Neither the registry's own calls
// nor a walk that cuts names at the NUL can remove them: a test that fails on them still leaves
// nothing behind, since they go here through their counted names.
inline const std::wstring kOddNames[] = {std::wstring(L"Keep\0zz", 7), std::wstring(L"Keep\0", 5),
                                  std::wstring(L"Odd\0name\x01", 9), std::wstring(L"Lock\0ed\u00E9", 8)};

inline void RemoveOddNames() {
    HKEY parent = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Bramor Lumbra", 0, KEY_ALL_ACCESS, &parent) != 0) return;
    for (const std::wstring& name : kOddNames) {
        UNICODE_STRING counted = {static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                                  static_cast<USHORT>(name.size() * sizeof(WCHAR)), const_cast<WCHAR*>(name.data())};
        OBJECT_ATTRIBUTES attributes = {sizeof attributes, parent, &counted, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
        HANDLE key = nullptr;
        if (NtOpenKey(&key, KEY_ALL_ACCESS | WRITE_DAC, &attributes) != 0) continue;
        // Its rights back first, for the one that a test locks.
        SECURITY_DESCRIPTOR open;
        InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&open, FALSE, nullptr, FALSE);
        RegSetKeySecurity(static_cast<HKEY>(key), DACL_SECURITY_INFORMATION, &open);
        NtDeleteKey(key);
        RegCloseKey(static_cast<HKEY>(key));
    }
    RegCloseKey(parent);
}

// The ten entries as full names, in the order the clean-up takes them.
inline std::vector<std::string> RemovalOrder() {
    std::vector<std::string> order = {std::string("HKLM\\") + kProductKey, std::string("HKLM\\") + kUpdaterEntry,
                                      std::string("HKLM\\") + kProductKey};
    for (const char* key : kClassKeys) order.push_back(std::string("HKCR\\") + key);
    return order;
}

// Keys next to the entries that must outlive the clean-up.
inline const RootedKey kSiblings[] = {
    {HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Bramor Lumbra Tools"},
    {HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire\\Sequences\\LUMBRA DISK 2"},
    {HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire\\Settings"},
    {HKEY_CLASSES_ROOT, "CLSID\\{8E4F1302-2B61-11d3-9D7A-0060973C5A14}"},
};

// A tree several levels deep below each entry, with values on every key.
inline const char* const kTreeBelowEntry[] = {
    "Setup", "level1", "level1\\level2", "level1\\level2\\level3", "level1\\level2\\level3\\level4",
    "level1\\other2", "InprocServer32",
};

// ---- the trace (tests/support/registry_trace.h) ----

inline std::vector<std::string>& trace = registryTrace;

// The walk's bookkeeping in the trace, as WalkRuleBreaks checks it.
inline void ExpectSoundWalk(const std::string& what) {
    EXPECT_EQ(std::vector<std::string>{}, WalkRuleBreaks()) << what << "\n" << TraceText();
}

inline void CreateTree(HKEY root, const std::string& entry, const char* const* below, size_t count) {
    ASSERT_TRUE(SetRegistryValue(root, entry, "Entry", REG_SZ, entry.c_str(), static_cast<DWORD>(entry.size() + 1)))
        << entry;
    for (size_t i = 0; i < count; ++i) {
        const std::string path = entry + "\\" + below[i];
        const DWORD number = static_cast<DWORD>(i);
        ASSERT_TRUE(SetRegistryValue(root, path, "Text", REG_SZ, path.c_str(), static_cast<DWORD>(path.size() + 1)))
            << path;
        ASSERT_TRUE(SetRegistryValue(root, path, nullptr, REG_DWORD, &number, sizeof number)) << path;
    }
}

inline std::vector<RootedKey> Entries() {
    std::vector<RootedKey> entries = {{HKEY_LOCAL_MACHINE, kProductKey}, {HKEY_LOCAL_MACHINE, kUpdaterEntry}};
    for (const char* key : kClassKeys) entries.push_back({HKEY_CLASSES_ROOT, key});
    return entries;
}

class RegistryCleanup : public ::testing::Test {
protected:
    void SetUp() override { RemoveAll(); }
    void TearDown() override { RemoveAll(); }

    static void RemoveAll() {
        RemoveOddNames();
        for (const RootedKey& key : Entries()) DeleteTree(key.root, key.path);
        for (const RootedKey& key : kSiblings) DeleteTree(key.root, key.path);
        DeleteTree(HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Walk");
    }

    static void CreateEverything() {
        for (const RootedKey& key : Entries()) {
            CreateTree(key.root, key.path, kTreeBelowEntry, sizeof kTreeBelowEntry / sizeof kTreeBelowEntry[0]);
        }
        for (const RootedKey& key : kSiblings) CreateTree(key.root, key.path, kTreeBelowEntry, 3);
    }

    static void ExpectSiblingsKept(const std::string& what) {
        for (const RootedKey& key : kSiblings) {
            EXPECT_TRUE(KeyExists(key.root, key.path)) << what << ": " << key.path;
            EXPECT_TRUE(KeyExists(key.root, key.path + "\\level1\\level2")) << what << ": below " << key.path;
        }
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire\\Sequences")) << what;
    }

    // The trace of a run that finds none of the ten entries: each opened part by part, in order,
    // its last part missing.
    static std::vector<std::string> NothingFoundTrace() {
        std::vector<std::string> expected;
        for (const std::string& name : RemovalOrder()) {
            const size_t root = name.find('\\');
            for (const std::string& line : PathOpens(name.substr(0, root), name.substr(root + 1), ERROR_FILE_NOT_FOUND)) {
                expected.push_back(line);
            }
        }
        return expected;
    }
};
