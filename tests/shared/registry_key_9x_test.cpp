// RegistryKey::DeleteKey and the removal walks on the 9x platforms, run in a prefix that reports
// Windows 98. What the system reports decides nothing: the walks take the system for 9x only when
// ntdll lacks the registry calls they use, which this program plays by handing them nothing when
// they look those up. There RegDeleteKeyA removes a whole tree by itself, so DeleteKey makes that
// one call and walks nothing first. The calls are watched at this program's import table; the
// system's own deletion inside RegDeleteKeyA does not pass through it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_hook.h"
#include "machine_keys_guard.h"
#include "nt_calls_override.h"
#include "test_registry.h"
#include "shared/key_pruning.h"
#include "shared/registry_key.h"
#include "uninstall/registry_cleanup.h"

namespace {

// The link targets under HKLM\Software\LmbTest, given back as the machine had them.
const testing::Environment* const kMachineKeys =
    testing::AddGlobalTestEnvironment(new MachineKeysGuard({{HKEY_LOCAL_MACHINE, "Software\\LmbTest"}}));

std::vector<std::string> calls;

// The lookups of ntdll's registry calls find nothing, as on Windows 9x.
FARPROC WINAPI LookUpWithoutNtRegistry(HMODULE module, LPCSTR function) {
    if (HIWORD(reinterpret_cast<ULONG_PTR>(function)) != 0) {
        for (const char* name : {"NtOpenKey", "NtEnumerateKey", "NtQueryKey", "NtDeleteKey", "RtlNtStatusToDosError"}) {
            if (lstrcmpA(function, name) == 0) return nullptr;
        }
    }
    return ImportHook<LookUpWithoutNtRegistry>::Original()(module, function);
}

LONG WINAPI WatchRegDeleteKeyA(HKEY root, LPCSTR path) {
    LONG rc = ImportHook<WatchRegDeleteKeyA>::Original()(root, path);
    calls.push_back(std::string("RegDeleteKeyA ") + (root == HKEY_CURRENT_USER ? "HKCU\\" : "other\\") +
                    (path != nullptr ? path : "<null>") + " -> " + std::to_string(rc));
    return rc;
}

LONG WINAPI WatchRegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD length, LPDWORD reserved, LPSTR className,
                               LPDWORD classLength, PFILETIME lastWrite) {
    LONG rc = ImportHook<WatchRegEnumKeyExA>::Original()(key, index, name, length, reserved, className, classLength,
                                                         lastWrite);
    calls.push_back("RegEnumKeyExA at " + std::to_string(index) + " -> " + std::to_string(rc));
    return rc;
}

const char kLinkTarget[] = "Software\\LmbTest\\Key9xTarget";

TEST(RegistryKeyOn9x, ThePrefixReportsThe9xPlatform) {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExA(&version));
    EXPECT_EQ(static_cast<DWORD>(VER_PLATFORM_WIN32_WINDOWS), version.dwPlatformId);
    EXPECT_NE(0u, GetVersion() & 0x80000000u) << std::hex << GetVersion();
}

TEST(RegistryKeyOn9x, DeleteKeyMakesOneRegDeleteKeyACallAndWalksNothing) {
    ScratchKey scratch("RegistryKey9x");
    const std::string doomed = scratch.Path("Doomed");
    struct Case {
        const char* name;
        bool hasSubKeys;
        int withSubKeys;
        bool gone;
    } cases[] = {
        {"no subkeys, withSubKeys 1", false, 1, true},
        {"no subkeys, withSubKeys 0", false, 0, true},
        {"subkeys, withSubKeys 1: nothing below is walked first", true, 1, false},
        {"subkeys, withSubKeys 0", true, 0, false},
    };
    for (const Case& c : cases) {
        MakeKey(HKEY_CURRENT_USER, doomed, {"a"});
        if (c.hasSubKeys) {
            MakeKey(HKEY_CURRENT_USER, doomed + "\\One\\Deeper", {"b"});
            MakeKey(HKEY_CURRENT_USER, doomed + "\\Two");
        }
        RegistryKey key(HKEY_CURRENT_USER, doomed.c_str(), nullptr);
        calls.clear();
        {
            ImportHook<WatchRegDeleteKeyA> deletes(&RegDeleteKeyA, "advapi32.dll", "RegDeleteKeyA");
            ImportHook<WatchRegEnumKeyExA> enums(&RegEnumKeyExA, "advapi32.dll", "RegEnumKeyExA");
            ImportHook<LookUpWithoutNtRegistry> lookups(&GetProcAddress, "kernel32.dll", "GetProcAddress");
            ASSERT_TRUE(deletes.ok() && enums.ok() && lookups.ok());
            FreshNtCalls lookedUpThroughTheHook;
            EXPECT_EQ(1, key.DeleteKey(c.withSubKeys)) << c.name;
        }
        const std::string expected = "RegDeleteKeyA HKCU\\" + doomed + (c.gone ? " -> 0" : " -> 5");
        EXPECT_EQ(std::vector<std::string>{expected}, calls) << c.name;
        EXPECT_EQ(!c.gone, KeyExists(HKEY_CURRENT_USER, doomed)) << c.name;
        if (c.hasSubKeys) {
            // Wine's own 9x deletion goes down the first subkey, and then its enumeration asks
            // for the next name with the first one's length: "Two" does not fit and stays, so the
            // key does too. A walk of DeleteKey's own would have removed "Two" first.
            EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, doomed + "\\One")) << c.name;
            EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, doomed + "\\Two")) << c.name;
        }
        DeleteTree(HKEY_CURRENT_USER, doomed);
    }
}

// A program told it runs on 9x (here the whole prefix says so) that has ntdll's registry calls
// runs on NT: DeleteKey(1) walks the subkeys first through the NT walk, and nothing goes by name.
TEST(RegistryKeyOn9x, WhereTheNtRegistryIsThereDeleteKeyWalksTheSubkeysFirst) {
    ScratchKey scratch("RegistryKey9xLie");
    const std::string doomed = scratch.Path("Doomed");
    MakeKey(HKEY_CURRENT_USER, doomed + "\\One\\Deeper", {"b"});
    MakeKey(HKEY_CURRENT_USER, doomed + "\\Two");
    calls.clear();
    {
        ImportHook<WatchRegDeleteKeyA> deletes(&RegDeleteKeyA, "advapi32.dll", "RegDeleteKeyA");
        ASSERT_TRUE(deletes.ok());
        EXPECT_EQ(1, RegistryKey(HKEY_CURRENT_USER, doomed.c_str(), nullptr).DeleteKey(1));
    }
    EXPECT_EQ(std::vector<std::string>{}, calls) << "no deletion by name";
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, doomed)) << "the key with both its subkeys";
}

// The platform the system reports decides nothing: a link is deleted as the link, since a program
// told it runs on 9x may well run on NT.
TEST(RegistryKeyOn9x, ALinkIsStillDeletedAsTheLink) {
    ScratchKey scratch("RegistryKey9xLink");
    DeleteTree(HKEY_LOCAL_MACHINE, kLinkTarget);
    ASSERT_TRUE(MakeKey(HKEY_LOCAL_MACHINE, kLinkTarget, {"kept"}));
    const std::string link = scratch.Path("Link");
    ASSERT_TRUE(MakeLink(HKEY_CURRENT_USER, link, KeyNtName(HKEY_LOCAL_MACHINE, kLinkTarget)));
    RegistryKey key(HKEY_CURRENT_USER, link.c_str(), nullptr);
    EXPECT_EQ(1, key.DeleteKey(1));
    EXPECT_FALSE(IsLink(HKEY_CURRENT_USER, link));
    EXPECT_TRUE(ValueExists(HKEY_LOCAL_MACHINE, kLinkTarget, "kept")) << "the target stays";
    DeleteTree(HKEY_LOCAL_MACHINE, kLinkTarget);
}

// The removal walks keep the ANSI walk on 9x: names enumerated with RegEnumKeyA into 260 bytes and
// keys deleted by name with RegDeleteKeyA, each after its subkeys; no UTF-16 registry call, which
// the 9x platforms do not have (nor ntdll's, which are handed out as missing).
LONG WINAPI WatchRegOpenKeyExW(HKEY parent, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
    calls.push_back("RegOpenKeyExW");
    return ImportHook<WatchRegOpenKeyExW>::Original()(parent, path, options, access, key);
}

LONG WINAPI WatchRegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD size) {
    LONG rc = ImportHook<WatchRegEnumKeyA>::Original()(key, index, name, size);
    calls.push_back("RegEnumKeyA at " + std::to_string(index) + " size " + std::to_string(size) + " -> " +
                    std::to_string(rc));
    return rc;
}

TEST(RegistryKeyOn9x, TheRemovalWalksUseTheAnsiWalk) {
    ScratchKey scratch("RemovalWalks9x");
    const std::string doomed = scratch.Path("Doomed");
    const struct {
        const char* name;
        LONG (*walk)(HKEY, const char*);
        LONG result;
    } cases[] = {
        {"DeleteKeyTree", [](HKEY root, const char* path) { return DeleteKeyTree(root, path); }, ERROR_SUCCESS},
        {"PruneKeyTree", PruneKeyTree, ERROR_NO_MORE_ITEMS},
    };
    for (const auto& c : cases) {
        MakeKey(HKEY_CURRENT_USER, doomed + "\\One\\Deeper\\Deepest");
        calls.clear();
        LONG result;
        {
            ImportHook<WatchRegDeleteKeyA> deletes(&RegDeleteKeyA, "advapi32.dll", "RegDeleteKeyA");
            ImportHook<WatchRegEnumKeyA> enums(&RegEnumKeyA, "advapi32.dll", "RegEnumKeyA");
            ImportHook<WatchRegOpenKeyExW> wideOpens(&RegOpenKeyExW, "advapi32.dll", "RegOpenKeyExW");
            ImportHook<LookUpWithoutNtRegistry> lookups(&GetProcAddress, "kernel32.dll", "GetProcAddress");
            ASSERT_TRUE(deletes.ok() && enums.ok() && wideOpens.ok() && lookups.ok());
            FreshNtCalls lookedUpThroughTheHook;
            result = c.walk(HKEY_CURRENT_USER, doomed.c_str());
        }
        EXPECT_EQ(c.result, result) << c.name;
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, doomed)) << c.name << ": the chain of keys holding nothing is gone";
        int deletes = 0;
        for (const std::string& call : calls) {
            EXPECT_TRUE(call.rfind("RegEnumKeyA at 0 size 260 -> ", 0) == 0 || call.rfind("RegDeleteKeyA ", 0) == 0)
                << c.name << ": " << call;
            deletes += call.rfind("RegDeleteKeyA ", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(4, deletes) << c.name << ": each key by name, the deepest first";
        DeleteTree(HKEY_CURRENT_USER, doomed);
    }
}

}  // namespace
