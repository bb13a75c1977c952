// The removal walk (src/shared/registry_walk.*) through each of its callers: failures and their
// codes, deep trees, links and redirections on the way, odd names, and a second process that races
// the walk, as a local user with create rights below the maker's keys could run it. The product's
// keys are the clean-up's (tests/uninstall/product_keys.h).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "gated_calls.h"
#include "import_hook.h"
#include "debug_messages.h"
#include "machine_keys_guard.h"
#include "product_keys.h"
#include "nt_calls_override.h"
#include "registry_trace.h"
#include "shared/key_pruning.h"
#include "shared/registry_key.h"
#include "shared/registry_walk.h"
#include "test_registry.h"
#include "test_support.h"
#include "uninstall/registry_cleanup.h"
#include "frame/nt_calls.h"
#include "frame/trace.h"

extern "C" NTSTATUS NTAPI NtDeleteKey(HANDLE key);
extern "C" NTSTATUS NTAPI NtOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
extern "C" NTSTATUS NTAPI NtCreateKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, ULONG titleIndex,
                                      PUNICODE_STRING className, ULONG options, PULONG disposition);

namespace {

// The maker's keys, the product's classes and the link targets under HKLM\Software\LmbTest,
// given back as the machine had them.
const testing::Environment* const kMachineKeys = testing::AddGlobalTestEnvironment(new MachineKeysGuard(
    {{HKEY_LOCAL_MACHINE, "Software\\Tessmark"}, {HKEY_LOCAL_MACHINE, "Software\\LmbTest"}}, true));

// The walk's cases start from the clean-up's keys (product_keys.h).
class RegistryWalk : public RegistryCleanup {};

struct WalkCase {
    const char* name;
    Fault fault;     // key relative to the walk's starting key
    LONG result;
    const char* kept[8];  // keys relative to the starting key that stay ("" is the starting key)
};

const char kWalkKey[] = "Software\\Tessmark\\Walk";
const char* const kWalkTree[] = {"a", "a\\x", "b", "b\\leaf", "b\\more", "c"};

const WalkCase kWalkCases[] = {
    {"nothing fails", {"", "", 0}, 0, {}},
    {"the starting key is missing", {"open", "", ERROR_FILE_NOT_FOUND}, ERROR_FILE_NOT_FOUND, {}},
    {"a subkey cannot be opened", {"open", "\\b", ERROR_ACCESS_DENIED}, ERROR_ACCESS_DENIED,
     {"", "\\b", "\\b\\leaf", "\\b\\more", "\\c"}},
    {"a subkey cannot be enumerated", {"enum", "\\b", ERROR_BADDB}, ERROR_BADDB,
     {"", "\\b", "\\b\\leaf", "\\b\\more", "\\c"}},
    {"a subkey cannot be deleted", {"delete", "\\b\\leaf", ERROR_ACCESS_DENIED}, ERROR_ACCESS_DENIED,
     {"", "\\b", "\\b\\leaf", "\\b\\more", "\\c"}},
    {"a leaf reports a key marked for deletion", {"enum", "\\c", ERROR_BADKEY}, 0, {}},
    {"the starting key cannot be deleted", {"delete", "", ERROR_ACCESS_DENIED}, ERROR_ACCESS_DENIED, {""}},
};

TEST_F(RegistryWalk, DeleteKeyTreeStopsAtTheFirstFailureWithItsCode) {
    for (const WalkCase& c : kWalkCases) {
        DeleteTree(HKEY_LOCAL_MACHINE, kWalkKey);
        CreateTree(HKEY_LOCAL_MACHINE, kWalkKey, kWalkTree, sizeof kWalkTree / sizeof kWalkTree[0]);
        Fault fault = c.fault;
        fault.key = std::string("HKLM\\") + kWalkKey + c.fault.key;
        LONG result;
        {
            RegistryTrace traced(fault);
            ASSERT_TRUE(traced.ok());
            result = DeleteKeyTree(HKEY_LOCAL_MACHINE, kWalkKey);
        }
        EXPECT_EQ(c.result, result) << c.name << "\n" << TraceText();
        ExpectSoundWalk(c.name);
        std::set<std::string> kept;
        for (const char* key : c.kept) {
            if (key != nullptr) kept.insert(key);
        }
        const char* const all[] = {"", "\\a", "\\a\\x", "\\b", "\\b\\leaf", "\\b\\more", "\\c"};
        for (const char* key : all) {
            const bool stays = kept.count(key) > 0 || (c.fault.call == "open" && c.fault.key == std::string());
            EXPECT_EQ(stays, KeyExists(HKEY_LOCAL_MACHINE, std::string(kWalkKey) + key))
                << c.name << ": " << kWalkKey << key << "\n" << TraceText();
        }
        // Nothing is tried after the failure: the last call is the close of the starting key.
        if (c.fault.call != "open" || c.fault.key != std::string()) {
            ASSERT_FALSE(trace.empty()) << c.name;
            EXPECT_EQ(std::string("close HKLM\\") + kWalkKey, trace.back()) << c.name << "\n" << TraceText();
        }
    }
}

TEST_F(RegistryWalk, KeyWithoutSubkeysGoesAtOnce) {
    ASSERT_TRUE(SetRegistryValue(HKEY_LOCAL_MACHINE, kWalkKey, "Value", REG_SZ, "x", 2));
    {
        RegistryTrace traced;
        EXPECT_EQ(0, DeleteKeyTree(HKEY_LOCAL_MACHINE, kWalkKey));
    }
    const std::string name = std::string("HKLM\\") + kWalkKey;
    std::vector<std::string> expected = PathOpens("HKLM", kWalkKey, 0);
    for (const std::string& line : {"enum " + name + " at 0 size 256 -> 259", "delete " + name + " -> 0", "close " + name}) {
        expected.push_back(line);
    }
    EXPECT_EQ(expected, trace) << TraceText();
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kWalkKey));
}

// A subkey counts as young (written since the removal began) by its whole last-write time against
// the removal's start: the high halves first, the low halves only between equal high halves. Each
// start lies some hours from the subkey's time, its low half on the other side of the subkey's, so
// that a comparison of the low halves first would judge it the other way. With no young keys
// allowed, a young subkey stops the walk and an old one goes.
TEST_F(RegistryWalk, AKeyIsYoungOnlyWhenWrittenAfterTheRemovalBegan) {
    struct YoungCase {
        const char* name;
        int hoursAfterTheKey;  // the start's high half moved by about this much
        ULONG startLow;
        LONG result;
    };
    const YoungCase cases[] = {
        {"the removal began an hour after the key was written, at a lower low half", 1, 0, 0},
        {"the removal began an hour before the key was written, at a higher low half", -1, 0xFFFFFFFFu, kKeyKeptGrowing},
    };
    for (const YoungCase& c : cases) {
        DeleteTree(HKEY_LOCAL_MACHINE, kWalkKey);
        ASSERT_TRUE(MakeKey(HKEY_LOCAL_MACHINE, std::string(kWalkKey) + "\\a")) << c.name;
        FILETIME written = {};
        {
            HKEY key;
            ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kWalkKey) + "\\a").c_str(), 0,
                                                   KEY_QUERY_VALUE, &key)) << c.name;
            EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, &written)) << c.name;
            RegCloseKey(key);
        }
        // An hour is about 8.4 steps of the high half.
        RemovalBound bound = {{c.startLow, written.dwHighDateTime + 8 * c.hoursAfterTheKey}, 0, kMostKeys};
        EXPECT_EQ(c.result, RemoveKeyTree<KeyRemoval::kTree>(HKEY_LOCAL_MACHINE, kWalkKey, nullptr, &bound))
            << c.name << ": the subkey written at " << written.dwHighDateTime << ":" << written.dwLowDateTime;
        EXPECT_EQ(c.result != 0, KeyExists(HKEY_LOCAL_MACHINE, std::string(kWalkKey) + "\\a")) << c.name;
    }
    DeleteTree(HKEY_LOCAL_MACHINE, kWalkKey);
}

// The exported function of the built DLL, by name and by ordinal, removes the entries too.
}  // namespace

// ---- what a local attacker can do against a removal that runs elevated ----
// V, a key outside the product, must come out of every case exactly as it went in. One table of
// walks, the export's and the component library's three, meets one table of cases: a second
// process that races the walk, a link on the path of an entry, names that do not survive the
// ANSI code page, a link that holds no value.

namespace {

const char kVictim[] = "Software\\LmbTest\\Victim";
const char kVictimLeaf[] = "Software\\LmbTest\\Victim\\Leaf";
const char kVictimDeep[] = "Software\\LmbTest\\Victim\\T\\Deep";

// V: values at the top, an empty leaf (what a deletion by name through a link would take), and a
// small tree T\Deep with three subkeys.
void MakeVictim() {
    DeleteTree(HKEY_LOCAL_MACHINE, kVictim);
    MakeKey(HKEY_LOCAL_MACHINE, kVictim, {"Kept", ""});
    MakeKey(HKEY_LOCAL_MACHINE, kVictimLeaf);
    for (const char* below : {"a", "b", "c"}) MakeKey(HKEY_LOCAL_MACHINE, std::string(kVictimDeep) + "\\" + below, {"v"});
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

bool MakeKeyW(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    RegSetValueExW(key, L"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return true;
}

bool MakeLinkW(HKEY root, const std::wstring& path, const std::string& targetNtName) {
    HKEY link = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &link, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const std::wstring target = Wide(targetNtName);
    LONG result = RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                                 static_cast<DWORD>(target.size() * sizeof(WCHAR)));
    RegCloseKey(link);
    return result == ERROR_SUCCESS;
}

// A key whose name is exactly these UTF-16 units, a NUL among them if so: NtCreateKey takes a
// counted name, as any user with create rights may pass it.
bool MakeCountedKey(HKEY root, const std::string& parentPath, const std::wstring& name) {
    HKEY parent = nullptr;
    if (RegCreateKeyExA(root, parentPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parent, nullptr) != 0) {
        return false;
    }
    UNICODE_STRING counted = {static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                              static_cast<USHORT>(name.size() * sizeof(WCHAR)), const_cast<WCHAR*>(name.data())};
    OBJECT_ATTRIBUTES attributes = {sizeof attributes, parent, &counted, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    HANDLE key = nullptr;
    const NTSTATUS status = NtCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr);
    if (status == 0) {
        RegSetValueExW(static_cast<HKEY>(key), L"Counted", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4);
        RegCloseKey(static_cast<HKEY>(key));
    }
    RegCloseKey(parent);
    return status == 0;
}

// An ordinary key (not made as a link) that holds a REG_LINK value named SymbolicLinkValue.
bool SetLinkValue(HKEY root, const std::string& path, const std::string& targetNtName) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) return false;
    const std::wstring target = Wide(targetNtName);
    const LONG result = RegSetValueExW(key, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                                       static_cast<DWORD>(target.size() * sizeof(WCHAR)));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// ---- the walks ----

struct WalkUnderTest {
    const char* name;
    std::function<void(HKEY root, const char* path)> run;
    bool removesStart;  // the starting key itself goes (DeleteSubKeys and the pruning keep it here)
};

const WalkUnderTest kWalks[] = {
    {"UninstUnInitialize", [](HKEY, const char*) { UninstUnInitialize(0, 0, 0); }, true},
    {"DeleteKeyTree", [](HKEY root, const char* path) { DeleteKeyTree(root, path); }, true},
    {"RegistryKey::DeleteKey(1)", [](HKEY root, const char* path) { RegistryKey(root, path, nullptr).DeleteKey(1); },
     true},
    {"RegistryKey::DeleteSubKeys", [](HKEY root, const char* path) { RegistryKey(root, path, nullptr).DeleteSubKeys(); },
     false},
    {"PruneKeyTree", [](HKEY root, const char* path) { PruneKeyTree(root, path); }, false},
};

// ---- a second process racing the walk ----

class Racer {
public:
    Racer(const char* mode, const std::string& parent, const std::string& target, const char* slot = "Slot")
        : stop_(StopName().c_str()) {
        const std::string command = Quote(BinPath("lmbtest_registry_racer.exe")) + " " + mode + " " + Quote(parent) +
                                    " " + Quote(slot) + " " + Quote(target) + " " + stop_.name();
        started_ = child_.Start(command);
    }
    ~Racer() { Stop(); }
    // Stops the racer; what it printed.
    std::string Stop() {
        std::string output;
        stop_.Release();
        if (started_) child_.Finish(&output, 10000);
        started_ = false;
        return output;
    }
    bool started() const { return started_; }

private:
    static std::string StopName() { return "LmbRegistryRacerStop" + std::to_string(GetCurrentProcessId()); }
    HoldEvent stop_;
    ChildProcess child_;
    bool started_ = false;
};

class RegistryWalkAttacks : public RegistryWalk {
protected:
    void SetUp() override {
        RegistryWalk::SetUp();
        MakeVictim();
        victim_ = DescribeTree(HKEY_LOCAL_MACHINE, kVictim);
    }
    void TearDown() override {
        DeleteLink(HKEY_LOCAL_MACHINE, "Software\\Tessmark");
        DeleteLink(HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire\\Sequences");
        DeleteLink(HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire");
        DeleteLink(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Slot");
        DeleteTree(HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire Victim");
        RegistryWalk::TearDown();
        DeleteTree(HKEY_LOCAL_MACHINE, kVictim);
    }
    // Whether V is as it was; when not, it is made again for the next round.
    bool VictimKept() {
        if (DescribeTree(HKEY_LOCAL_MACHINE, kVictim) == victim_) return true;
        MakeVictim();
        return false;
    }
    std::string victim_;
};

// Each round makes the product key anew and removes it while the racer changes its subkey Slot
// from another process. Rounds are counted by time (half a second a walk), so that the test stays
// short; a walk that deletes by name loses V within that time in nearly every run.
TEST_F(RegistryWalkAttacks, ASecondProcessRacingTheWalkNeverReachesV) {
    if (GetACP() != 1252) GTEST_SKIP() << "races run once, on code page 1252";
    for (const char* mode : {"toggle", "swap"}) {
        for (const WalkUnderTest& walk : kWalks) {
            MakeKey(HKEY_LOCAL_MACHINE, kProductKey, {"Entry"});
            Racer racer(mode, kProductKey, KeyNtName(HKEY_LOCAL_MACHINE, kVictimLeaf));
            ASSERT_TRUE(racer.started()) << mode;
            int rounds = 0;
            int lost = 0;
            for (const DWORD start = GetTickCount(); GetTickCount() - start < 500; ++rounds) {
                MakeKey(HKEY_LOCAL_MACHINE, kProductKey, {"Entry"});
                walk.run(HKEY_LOCAL_MACHINE, kProductKey);
                if (!VictimKept()) ++lost;
            }
            printf("race %s, %s: V lost in %d of %d rounds\n", mode, walk.name, lost, rounds);
            EXPECT_EQ(0, lost) << mode << ", " << walk.name << ": V lost in " << lost << " of " << rounds << " rounds";
        }
    }
}

// ---- the same walks meet links on the path, odd names and links without a value ----

struct AttackCase {
    const char* name;
    UINT codePage;          // 0: every code page
    const char* start;      // the entry walked (every walk starts there; the export takes all ten)
    std::function<void()> arrange;
    LONG treeResult;        // DeleteKeyTree's result
    bool startGoes;         // whether the entry is gone after a walk that removes its start
};

const std::wstring kProductW = Wide(kProductKey);

std::vector<AttackCase> AttackCases() {
    return {
        {"the maker's key is a link to V", 0, kProductKey,
         [] {
             DeleteTree(HKEY_LOCAL_MACHINE, "Software\\Tessmark");
             MakeKey(HKEY_LOCAL_MACHINE, std::string(kVictim) + "\\Bramor Lumbra\\Sub", {"v"});
             MakeKey(HKEY_LOCAL_MACHINE, std::string(kVictim) + "\\Fernwire\\Sequences\\LUMBRA DISK\\Sub", {"v"});
             MakeLink(HKEY_LOCAL_MACHINE, "Software\\Tessmark", KeyNtName(HKEY_LOCAL_MACHINE, kVictim));
         },
         681, false},
        {"the updater's sequences key is a link to V", 0, kUpdaterEntry,
         [] {
             MakeKey(HKEY_LOCAL_MACHINE, std::string(kVictim) + "\\LUMBRA DISK\\Sub", {"v"});
             MakeKey(HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire");
             MakeLink(HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire\\Sequences", KeyNtName(HKEY_LOCAL_MACHINE, kVictim));
         },
         681, false},
        {"a link-type key without a value below the product key", 0, kProductKey,
         [] {
             MakeKey(HKEY_LOCAL_MACHINE, kProductKey, {"Entry"});
             MakeEmptyLink(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Slot");
         },
         0, true},
        {"code page 932: a name that comes back as U+FFE0 and a backslash, beside a link named U+FFE0", 932,
         kProductKey,
         [] {
             MakeKeyW(HKEY_LOCAL_MACHINE, kProductW + L"\\\u00A2\u00A5Deep\\Inner");
             MakeLinkW(HKEY_LOCAL_MACHINE, kProductW + L"\\\uFFE0", KeyNtName(HKEY_LOCAL_MACHINE, "Software\\LmbTest\\Victim\\T"));
         },
         0, true},
        {"code page 932: U+00B5 beside U+03BC, the form it comes back in", 932, kProductKey,
         [] {
             MakeKeyW(HKEY_LOCAL_MACHINE, kProductW + L"\\\u00B5\\Inner");
             MakeKeyW(HKEY_LOCAL_MACHINE, kProductW + L"\\\u03BC\\Inner");
         },
         0, true},
        {"a name holding a NUL beside its namesake", 0, kProductKey,
         [] {
             MakeKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Keep\\Inner", {"v"});
             MakeCountedKey(HKEY_LOCAL_MACHINE, kProductKey, std::wstring(L"Keep\0zz", 7));
             MakeCountedKey(HKEY_LOCAL_MACHINE, kProductKey, std::wstring(L"Keep\0", 5));
         },
         0, true},
        {"a name holding a NUL alone, and one of 256 characters", 0, kProductKey,
         [] {
             MakeKey(HKEY_LOCAL_MACHINE, kProductKey, {"Entry"});
             MakeCountedKey(HKEY_LOCAL_MACHINE, kProductKey, std::wstring(L"Odd\0name\x01", 9));
             MakeKeyW(HKEY_LOCAL_MACHINE, kProductW + L"\\" + std::wstring(256, L'n'));
         },
         0, true},
        {"an ordinary key holding a REG_LINK value SymbolicLinkValue, with a subkey", 0, kProductKey,
         [] {
             MakeKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Holder\\Sub", {"v"});
             SetLinkValue(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Holder", KeyNtName(HKEY_LOCAL_MACHINE, kVictim));
         },
         0, true},
        {"code page 1252: a starting path outside ASCII given in the ANSI code page", 1252, "Software\\LmbTest\\Caf\xE9",
         [] {
             MakeKeyW(HKEY_LOCAL_MACHINE, L"Software\\LmbTest\\Caf\u00E9\\Sub\\Inner");
         },
         0, true},
        {"names that the ANSI code page cannot hold, and one of 200 characters", 0, kProductKey,
         [] {
             MakeKeyW(HKEY_LOCAL_MACHINE, kProductW + L"\\\u4E2D\\\u263A");
             MakeKeyW(HKEY_LOCAL_MACHINE, kProductW + L"\\\u263A smile");
             MakeKeyW(HKEY_LOCAL_MACHINE, kProductW + L"\\" + std::wstring(200, L'\u3042') + L"\\Inner");
         },
         0, true},
    };
}

TEST_F(RegistryWalkAttacks, NoWalkLeavesTheProductsKeysOrChangesV) {
    for (const AttackCase& c : AttackCases()) {
        if (c.codePage != 0 && c.codePage != GetACP()) continue;
        for (const WalkUnderTest& walk : kWalks) {
            const std::string what = std::string(c.name) + ", " + walk.name;
            // The export removes only its own entries.
            const bool entry = c.start == std::string(kProductKey) || c.start == std::string(kUpdaterEntry);
            if (!entry && std::string(walk.name) == "UninstUnInitialize") continue;
            RemoveAll();
            DeleteLink(HKEY_LOCAL_MACHINE, "Software\\Tessmark");
            MakeVictim();
            c.arrange();
            const std::string before = DescribeTree(HKEY_LOCAL_MACHINE, kVictim);
            LONG result = 0;
            if (std::string(walk.name) == "DeleteKeyTree") {
                RegistryTrace traced;
                ASSERT_TRUE(traced.ok());
                result = DeleteKeyTree(HKEY_LOCAL_MACHINE, c.start);
                ExpectSoundWalk(what);
            } else {
                walk.run(HKEY_LOCAL_MACHINE, c.start);
            }
            EXPECT_EQ(before, DescribeTree(HKEY_LOCAL_MACHINE, kVictim)) << what << ": V changed";
            if (std::string(walk.name) == "DeleteKeyTree") {
                EXPECT_EQ(c.treeResult, result) << what << "\n" << TraceText();
            }
            if (walk.removesStart) {
                EXPECT_EQ(!c.startGoes, KeyExists(HKEY_LOCAL_MACHINE, c.start)) << what << ": the entry";
            } else if (c.startGoes && std::string(walk.name) == "RegistryKey::DeleteSubKeys") {
                EXPECT_EQ(0, RegistryKey(HKEY_LOCAL_MACHINE, c.start, nullptr).SubKeyCount()) << what;
            }
        }
    }
    DeleteLink(HKEY_LOCAL_MACHINE, "Software\\Tessmark");
}

// The class keys are walked the same way: lossy names below them go, and nothing beside them.
TEST_F(RegistryWalkAttacks, LossyNamesBelowAClassKeyAreRemovedToo) {
    CreateEverything();
    const std::wstring classKey = Wide(kClassKeys[2]);
    ASSERT_TRUE(MakeKeyW(HKEY_CLASSES_ROOT, classKey + L"\\\u4E2D\\\u263A"));
    ASSERT_TRUE(MakeKeyW(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32\\\u00A2\u00A5Deep"));
    EXPECT_EQ(0, UninstUnInitialize(0, 0, 0));
    for (const RootedKey& key : Entries()) EXPECT_FALSE(KeyExists(key.root, key.path)) << key.path;
    ExpectSiblingsKept("lossy names below a class key");
    EXPECT_EQ(victim_, DescribeTree(HKEY_LOCAL_MACHINE, kVictim));
}

// Two uninstallers at once: a key that the other one deleted meanwhile counts as gone, so neither
// walk stops (with the trace on, no "stopped at" line from either process).
TEST_F(RegistryWalkAttacks, TwoRemovalsAtOnceNeitherStops) {
    if (GetACP() != 1252) GTEST_SKIP() << "runs once, on code page 1252";
    SetEnvironmentVariableA("LMBINST_TRACE", "1");
    std::vector<std::string> stops;
    int lines = 0;
    for (int round = 0; round < 8; ++round) {
        CreateEverything();
        for (const GatedCall& call : CallTogether({"UninstUnInitialize", "UninstUnInitialize"})) {
            EXPECT_EQ(0u, call.exitCode) << "round " << round;
            for (const std::string& text : call.debugTexts) {
                ++lines;
                if (text.find("stopped at") != std::string::npos) stops.push_back("round " + std::to_string(round) + ": " + text);
            }
        }
        for (const RootedKey& key : Entries()) EXPECT_FALSE(KeyExists(key.root, key.path)) << key.path;
    }
    SetEnvironmentVariableA("LMBINST_TRACE", nullptr);
    EXPECT_GT(lines, 0) << "the trace was on";
    EXPECT_EQ(std::vector<std::string>{}, stops);
    ExpectSiblingsKept("two removals at once");
    EXPECT_EQ(victim_, DescribeTree(HKEY_LOCAL_MACHINE, kVictim));
}

// Deep trees: 512 levels below the entry go completely, in less than 64 KB of stack; a deeper one
// stops the walk with ERROR_STACK_OVERFLOW, deletes nothing and never crashes (the recursion of a
// walk without a bound ran out of its thread's stack on the 5,000 levels).
//
// Windows keeps every key within 512 levels of the registry's root, so there the chain below even
// the shallowest key a test can make (HKCU\LmbTestDeep, a few levels down; HKCU is never
// redirected under WoW64) stops a few levels short of 512, and the deeper cases cannot be built at
// all. Every case builds its chain from there: a depth the system refuses to build is skipped,
// saying so, with nothing of the chain left; the deepest tree the system allows is walked too.
const char kDeepBase[] = "LmbTestDeep";
// A refusal nearer the root than this is no depth limit but a fault.
const int kFewestLevelsRefused = kMaxWalkDepth - 64;

struct DeepCase {
    const char* name;
    int levels;  // 0: as deep as the system allows, up to the walk's bound
    LONG result;
    bool gone;
};

struct DeepWalk {
    HKEY root;
    const char* path;
    LONG result;
    ULONG_PTR stackUsed;
};

// The lowest stack address that the walk's enumerations were called from. The walk looks
// NtEnumerateKey up at run time: the lookup hands out a watching stand-in.
ULONG_PTR lowestStack;
typedef LONG(NTAPI* NtEnumerateKeyFunction)(HANDLE, ULONG, int, void*, ULONG, ULONG*);
NtEnumerateKeyFunction realEnumerate;

LONG NTAPI WatchStackNtEnumerateKey(HANDLE key, ULONG index, int what, void* data, ULONG size, ULONG* used) {
    volatile char here = 0;
    const ULONG_PTR address = reinterpret_cast<ULONG_PTR>(&here);
    if (address < lowestStack) lowestStack = address;
    return realEnumerate(key, index, what, data, size, used);
}

FARPROC WINAPI HandOutStackWatch(HMODULE module, LPCSTR function) {
    FARPROC found = ImportHook<HandOutStackWatch>::Original()(module, function);
    if (HIWORD(reinterpret_cast<ULONG_PTR>(function)) == 0 || found == nullptr || lstrcmpA(function, "NtEnumerateKey") != 0) {
        return found;
    }
    realEnumerate = reinterpret_cast<NtEnumerateKeyFunction>(reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(WatchStackNtEnumerateKey));
}

DWORD WINAPI WalkDeep(void* argument) {
    DeepWalk* walk = static_cast<DeepWalk*>(argument);
    volatile char top = 0;
    lowestStack = reinterpret_cast<ULONG_PTR>(&top);
    const ULONG_PTR start = lowestStack;
    walk->result = DeleteKeyTree(walk->root, walk->path);
    walk->stackUsed = start - lowestStack;
    return 0;
}

// The chain of keys "d" below root\path, as deep as asked or as the system allows: how many
// levels were made, and the system's answer to the first one it refused (ERROR_SUCCESS: none).
struct Chain {
    int levels;
    LONG refusal;
};

Chain BuildChain(HKEY root, const std::string& path, int levels) {
    HKEY key = nullptr;
    LONG result = RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS) return {-1, result};
    Chain chain = {0, ERROR_SUCCESS};
    while (chain.levels < levels) {
        HKEY below = nullptr;
        result = RegCreateKeyExA(key, "d", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr);
        if (result != ERROR_SUCCESS) {
            chain.refusal = result;
            break;
        }
        RegCloseKey(key);
        key = below;
        ++chain.levels;
    }
    RegCloseKey(key);
    return chain;
}

// One case: the chain built from HKCU\LmbTestDeep, then walked on a thread of its own, its stack
// use measured at every enumeration (bounded by the depth limit, whatever the tree's depth).
void WalkDeepTree(const DeepCase& c) {
    DeleteChain(HKEY_CURRENT_USER, kDeepBase);  // what a run that crashed may have left
    const Chain chain = BuildChain(HKEY_CURRENT_USER, kDeepBase, c.levels == 0 ? kMaxWalkDepth : c.levels);
    if (chain.levels < 0) {
        ADD_FAILURE() << c.name << ": cannot make HKCU\\" << kDeepBase << ", error " << chain.refusal;
        return;
    }
    const int levels = chain.levels;
    if (chain.refusal != ERROR_SUCCESS) {
        if (levels < kFewestLevelsRefused || c.levels != 0) DeleteChain(HKEY_CURRENT_USER, kDeepBase);
        if (levels < kFewestLevelsRefused) {
            ADD_FAILURE() << c.name << ": the key " << levels + 1 << " levels below HKCU\\" << kDeepBase
                          << " was refused with error " << chain.refusal << ", far above any depth limit";
            return;
        }
        if (c.levels != 0) {
            GTEST_SKIP() << c.name << ": the system refuses a key " << levels + 1 << " levels below HKCU\\"
                         << kDeepBase << " (error " << chain.refusal
                         << "): Windows keeps every key within 512 levels of the registry's root, so a tree of "
                         << c.levels << " levels cannot be built here";
        }
        printf("%s: the system refused the key %d levels down (error %ld)\n", c.name, levels + 1, chain.refusal);
    }
    DeepWalk walk = {HKEY_CURRENT_USER, kDeepBase, -1, 0};
    DWORD exitCode = 1;
    {
        ImportHook<HandOutStackWatch> enums(&GetProcAddress, "kernel32.dll", "GetProcAddress");
        ASSERT_TRUE(enums.ok());
        FreshNtCalls lookedUpThroughTheHook;
        HANDLE thread = CreateThread(nullptr, 0, WalkDeep, &walk, 0, nullptr);
        ASSERT_NE(nullptr, thread);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 60000)) << c.name;
        GetExitCodeThread(thread, &exitCode);
        CloseHandle(thread);
    }
    printf("%s, %d levels: %lu bytes of stack\n", c.name, levels, static_cast<unsigned long>(walk.stackUsed));
    EXPECT_LT(walk.stackUsed, 64u * 1024) << c.name << ", " << levels << " levels: bytes of stack the walk used";
    EXPECT_EQ(0u, exitCode) << c.name << ": the walk's thread ended normally";
    EXPECT_EQ(c.result, walk.result) << c.name << ", " << levels << " levels";
    EXPECT_EQ(!c.gone, KeyExists(HKEY_CURRENT_USER, kDeepBase)) << c.name << ", " << levels << " levels";
    if (!c.gone) {
        std::string deepest = kDeepBase;
        for (int i = 0; i < levels; ++i) deepest += "\\d";
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, deepest.substr(0, 200))) << c.name << ": nothing deleted";
    }
    DeleteChain(HKEY_CURRENT_USER, kDeepBase);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kDeepBase)) << c.name;
}

const DeepCase kDeepest = {"as deep as the system allows", 0, ERROR_SUCCESS, true};
const DeepCase k512Levels = {"512 levels", 512, ERROR_SUCCESS, true};

TEST_F(RegistryWalk, TheDeepestTreeTheSystemAllowsGoesCompletely) {
    if (GetACP() != 1252) GTEST_SKIP() << "runs once, on code page 1252";
    WalkDeepTree(kDeepest);
}

TEST_F(RegistryWalk, ATreeOf512LevelsGoesCompletely) {
    if (GetACP() != 1252) GTEST_SKIP() << "runs once, on code page 1252";
    WalkDeepTree(k512Levels);
}

TEST_F(RegistryWalk, DeeperTreesStopTheWalkAndNeverCrashIt) {
    if (GetACP() != 1252) GTEST_SKIP() << "runs once, on code page 1252";
    WalkDeepTree({"513 levels", 513, ERROR_STACK_OVERFLOW, false});
    if (IsSkipped()) return;
    WalkDeepTree({"5000 levels", 5000, ERROR_STACK_OVERFLOW, false});
}

// Where the system refuses a depth, as Windows does past 512 levels from the root and Wine never
// does, the cases skip or walk what could be built: shown with an injected refusal of every key
// more than 480 levels below the base (a refusal far nearer the root fails the case).
int keysBeforeRefusal;

LONG WINAPI RefuseDeepKeys(HKEY key, LPCSTR name, DWORD reserved, LPSTR type, DWORD options, REGSAM access,
                           LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
    if (name != nullptr && strcmp(name, "d") == 0 && keysBeforeRefusal-- <= 0) return ERROR_INVALID_PARAMETER;
    return ImportHook<RefuseDeepKeys>::Original()(key, name, reserved, type, options, access, security, result,
                                                  disposition);
}

TEST_F(RegistryWalk, ADepthTheSystemRefusesIsSkippedOrWalkedAsFarAsItCouldBeBuilt) {
    if (GetACP() != 1252) GTEST_SKIP() << "runs once, on code page 1252";
    const struct {
        const DeepCase* deepCase;
        const char* skipText;  // nullptr: walked, no skip
    } cases[] = {
        {&k512Levels, "512 levels: the system refuses a key 481 levels below HKCU\\LmbTestDeep (error 87)"},
        {&kDeepest, nullptr},
    };
    for (const auto& c : cases) {
        testing::TestPartResultArray results;
        {
            keysBeforeRefusal = 480;
            ImportHook<RefuseDeepKeys> refuse(&RegCreateKeyExA, "advapi32.dll", "RegCreateKeyExA");
            ASSERT_TRUE(refuse.ok());
            testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            WalkDeepTree(*c.deepCase);
        }
        std::string seen;
        for (int i = 0; i < results.size(); ++i) seen += std::string(results.GetTestPartResult(i).message()) + "\n";
        if (c.skipText != nullptr) {
            ASSERT_EQ(1, results.size()) << c.deepCase->name << ": " << seen;
            EXPECT_TRUE(results.GetTestPartResult(0).skipped()) << c.deepCase->name << ": " << seen;
            EXPECT_NE(std::string::npos, seen.find(c.skipText)) << c.deepCase->name << ": " << seen;
        } else {
            EXPECT_EQ(0, results.size()) << c.deepCase->name << ": " << seen;
        }
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kDeepBase)) << c.deepCase->name << ": the chain is gone";
    }
}

}  // namespace

namespace {

// A starting key that another removal deletes after the walk opened it, before the walk asked it
// whether it is a link (the check then meets ERROR_KEY_DELETED), is gone like a missing one: the
// walk reports 2, not a stop (seen with two removals at once).
int queriesBeforeDelete;  // the path's parts are each asked in turn: the last one is the entry

LONG WINAPI DeleteStartThenQuery(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (queriesBeforeDelete > 0 && --queriesBeforeDelete == 0) RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProductKey);
    return ImportHook<DeleteStartThenQuery>::Original()(key, name, reserved, type, data, size);
}

TEST_F(RegistryWalk, StartingKeyDeletedMeanwhileCountsAsMissing) {
    if (GetACP() != 1252) GTEST_SKIP() << "runs once, on code page 1252";
    ASSERT_TRUE(MakeKey(HKEY_LOCAL_MACHINE, kProductKey, {"Entry"}));
    LONG result = -1;
    {
        ImportHook<DeleteStartThenQuery> query(&RegQueryValueExA, "advapi32.dll", "RegQueryValueExA");
        ASSERT_TRUE(query.ok());
        queriesBeforeDelete = 3;  // Software, Tessmark, Bramor Lumbra
        result = DeleteKeyTree(HKEY_LOCAL_MACHINE, kProductKey);
    }
    EXPECT_EQ(0, queriesBeforeDelete) << "the walk asked the starting key whether it is a link";
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, result) << "result of a walk whose starting key went meanwhile";
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kProductKey));
}

}  // namespace

namespace {

// ---- a program told it runs on Windows 98, a racer creating keys, a subkey made before the delete ----

// Wine's per-program setting of the version a program is told (on Windows a user may set the
// Windows 95/98/ME compatibility modes for a program the same way), for these programs, for as
// long as it lives.
class Win98ForPrograms {
public:
    explicit Win98ForPrograms(std::vector<std::string> programs) : programs_(std::move(programs)) {
        for (const std::string& program : programs_) {
            SetRegistryValue(HKEY_CURRENT_USER, Key(program), "Version", REG_SZ, "win98", 6);
        }
    }
    ~Win98ForPrograms() {
        for (const std::string& program : programs_) DeleteTree(HKEY_CURRENT_USER, Key(program));
    }

private:
    static std::string Key(const std::string& program) { return "Software\\Wine\\AppDefaults\\" + program; }
    std::vector<std::string> programs_;
};

// The uninstaller's own process calls the clean-up while it is told it runs on Windows 98: with a
// link to V on the path of the product's entries, and with a second process swapping a subkey
// that sorts first between an empty key and a link into V. The walk is the NT walk all the same:
// V stays as it was, in every round.
TEST_F(RegistryWalkAttacks, AProgramToldItRunsOnWindows98StillTakesTheNtWalk) {
    if (GetACP() != 1252) GTEST_SKIP() << "runs once, on code page 1252";
    Win98ForPrograms lie({"lmbtest_gated_call.exe", "lmbtest_registry_racer.exe"});
    ASSERT_EQ(98u, RunProcess(Quote(BinPath("lmbtest_registry_racer.exe")) + " version"))
        << "the per-program setting makes a program of this prefix report the 9x platform";

    DeleteTree(HKEY_LOCAL_MACHINE, "Software\\Tessmark");
    MakeKey(HKEY_LOCAL_MACHINE, std::string(kVictim) + "\\Bramor Lumbra\\Sub", {"v"});
    MakeKey(HKEY_LOCAL_MACHINE, std::string(kVictim) + "\\Fernwire\\Sequences\\LUMBRA DISK\\Sub", {"v"});
    ASSERT_TRUE(MakeLink(HKEY_LOCAL_MACHINE, "Software\\Tessmark", KeyNtName(HKEY_LOCAL_MACHINE, kVictim)));
    const std::string before = DescribeTree(HKEY_LOCAL_MACHINE, kVictim);
    for (const GatedCall& call : CallTogether({"UninstUnInitialize"})) EXPECT_EQ(0u, call.exitCode);
    EXPECT_EQ(before, DescribeTree(HKEY_LOCAL_MACHINE, kVictim)) << "a link to V on the path: V changed";
    ASSERT_TRUE(DeleteLink(HKEY_LOCAL_MACHINE, "Software\\Tessmark"));
    MakeVictim();

    int lost = 0;
    const int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        MakeKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Sub\\Inner", {"v"});
        Racer racer("swap", kProductKey, KeyNtName(HKEY_LOCAL_MACHINE, kVictimLeaf), "A");
        ASSERT_TRUE(racer.started());
        Sleep(20);
        for (const GatedCall& call : CallTogether({"UninstUnInitialize"})) EXPECT_EQ(0u, call.exitCode) << round;
        if (!VictimKept()) ++lost;
    }
    printf("told Windows 98, a racer swapping a link: V lost in %d of %d rounds\n", lost, kRounds);
    EXPECT_EQ(0, lost) << "V lost in " << lost << " of " << kRounds << " rounds";
}

// A second process that keeps creating subkeys below a key the walk is in cannot hold the removal:
// each level takes at most the subkeys it had when it was opened and a margin, then stops. The
// removal ends long before the racer's 20 s are over, and what stays is traced as it is.
TEST_F(RegistryWalkAttacks, AProcessCreatingKeysCannotHoldTheRemoval) {
    if (GetACP() != 1252) GTEST_SKIP() << "runs once, on code page 1252";
    SetEnvironmentVariableA("LMBINST_TRACE", "1");
    for (int round = 0; round < 2; ++round) {
        MakeKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Slot\\first", {"v"});
        DWORD took = 0;
        std::vector<GatedCall> calls;
        {
            Racer racer("grow", kProductKey, "-");
            ASSERT_TRUE(racer.started());
            Sleep(100);  // the racer is creating keys
            const DWORD start = GetTickCount();
            calls = CallTogether({"UninstUnInitialize"});
            took = GetTickCount() - start;
        }
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(0u, calls[0].exitCode);
        const bool gone = !KeyExists(HKEY_LOCAL_MACHINE, kProductKey);
        std::string stop;
        for (const std::string& text : calls[0].debugTexts) {
            if (text.find("stopped at " + std::string(kProductKey)) != std::string::npos) stop = text;
        }
        printf("round %d: the removal took %lu ms against a key-creating racer; product key %s; %s\n", round,
               static_cast<unsigned long>(took), gone ? "gone" : "kept", stop.empty() ? "no stop" : stop.c_str());
        EXPECT_LT(took, 20000u) << "round " << round << ": the removal must end before the racer's 20 s are over";
        // The product key goes, or the trace says where the walk stopped and with which code.
        if (!gone) {
            EXPECT_NE(std::string::npos, stop.find(", error 1237")) << "round " << round << ": " << stop;
        }
        // What the racer made meanwhile, many thousand keys, goes by the walk itself: the racer
        // has stopped, and nothing holds it now.
        const DWORD cleanup = GetTickCount();
        EXPECT_TRUE(DeleteKeyTree(HKEY_LOCAL_MACHINE, kProductKey) == 0 || !KeyExists(HKEY_LOCAL_MACHINE, kProductKey));
        printf("round %d: %lu ms to remove what the racer left\n", round, static_cast<unsigned long>(GetTickCount() - cleanup));
    }
    SetEnvironmentVariableA("LMBINST_TRACE", nullptr);
    EXPECT_EQ(victim_, DescribeTree(HKEY_LOCAL_MACHINE, kVictim));
}

// A subkey created between the walk's last enumeration of a key and its delete: the delete is
// refused, the level is walked again and the key goes. One that appears before every delete stops
// the walk after a bounded number of walks, with the code of the refusal.
typedef LONG(NTAPI* NtDeleteKeyFunction)(HANDLE);
NtDeleteKeyFunction realDelete;
std::wstring lateParent;  // the full name of the key that gets a new subkey before its delete
int lateSubkeys;          // how many more times it gets one
int lateMade;

LONG NTAPI AddSubkeyThenDelete(HANDLE key) {
    ULONG buffer[1024] = {};
    ULONG used = 0;
    typedef LONG(NTAPI * NtQueryKeyFunction)(HANDLE, int, void*, ULONG, ULONG*);
    static const NtQueryKeyFunction query = reinterpret_cast<NtQueryKeyFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryKey")));
    if (lateSubkeys > 0 && query(key, 3, buffer, sizeof buffer - sizeof(WCHAR), &used) == 0 &&
        std::wstring(reinterpret_cast<const WCHAR*>(buffer + 1), buffer[0] / sizeof(WCHAR)) == lateParent) {
        --lateSubkeys;
        const std::string late = std::string(kProductKey) + "\\Late" + std::to_string(++lateMade) + "\\Deeper";
        MakeKey(HKEY_LOCAL_MACHINE, late, {"v"});
    }
    return realDelete(key);
}

FARPROC WINAPI HandOutLateSubkeys(HMODULE module, LPCSTR function) {
    FARPROC found = ImportHook<HandOutLateSubkeys>::Original()(module, function);
    if (HIWORD(reinterpret_cast<ULONG_PTR>(function)) == 0 || found == nullptr || lstrcmpA(function, "NtDeleteKey") != 0) {
        return found;
    }
    realDelete = reinterpret_cast<NtDeleteKeyFunction>(reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(AddSubkeyThenDelete));
}

TEST_F(RegistryWalkAttacks, ASubkeyCreatedBeforeTheDeleteIsWalkedToo) {
    const struct {
        const char* name;
        int subkeys;      // made before that many deletes of the product key
        LONG treeResult;  // DeleteKeyTree's
        bool gone;
    } cases[] = {
        {"one subkey made before the delete", 1, 0, true},
        {"as many as the level is walked again", kLevelRewalks, 0, true},
        {"one before every delete", 1000, ERROR_ACCESS_DENIED, false},
    };
    for (const auto& c : cases) {
        for (const WalkUnderTest& walk : kWalks) {
            if (!walk.removesStart) continue;  // the others keep the product key, which is never deleted
            const std::string what = std::string(c.name) + ", " + walk.name;
            RemoveAll();
            MakeKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Setup\\Inner", {"v"});
            lateParent = Wide(KeyNtName(HKEY_LOCAL_MACHINE, kProductKey));
            lateSubkeys = c.subkeys;
            lateMade = 0;
            LONG result = 0;
            {
                ImportHook<HandOutLateSubkeys> lookups(&GetProcAddress, "kernel32.dll", "GetProcAddress");
                ASSERT_TRUE(lookups.ok());
                FreshNtCalls lookedUpThroughTheHook;
                if (std::string(walk.name) == "DeleteKeyTree") {
                    result = DeleteKeyTree(HKEY_LOCAL_MACHINE, kProductKey);
                } else {
                    walk.run(HKEY_LOCAL_MACHINE, kProductKey);
                }
            }
            printf("%s: %d subkeys made before deletes; product key %s\n", what.c_str(), lateMade,
                   KeyExists(HKEY_LOCAL_MACHINE, kProductKey) ? "kept" : "gone");
            if (std::string(walk.name) == "DeleteKeyTree") {
                EXPECT_EQ(c.treeResult, result) << what;
            }
            // A product key that stays is tried twice by the export: the second walk fares the same.
            EXPECT_EQ(!c.gone, KeyExists(HKEY_LOCAL_MACHINE, kProductKey)) << what;
            if (c.gone) {
                EXPECT_EQ(c.subkeys, lateMade) << what << ": every late subkey was walked";
            }
            EXPECT_EQ(victim_, DescribeTree(HKEY_LOCAL_MACHINE, kVictim)) << what;
        }
    }
    lateSubkeys = 0;
}

// The trace names a key that stays by its exact name, a NUL and whatever cannot be printed as
// \uXXXX, and says "link removed" only for a link; an ordinary key that holds a link value is
// walked and deleted without a word.
TEST_F(RegistryWalkAttacks, TheTraceNamesWhatStaysExactly) {
    if (GetACP() != 1252) GTEST_SKIP() << "runs once, on code page 1252";
    MakeCountedKey(HKEY_LOCAL_MACHINE, kProductKey, std::wstring(L"Lock\0ed\u00E9", 8));
    const std::wstring locked = Wide(std::string(kProductKey)) + L"\\" + std::wstring(L"Lock\0ed\u00E9", 8);
    MakeKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Holder\\Sub", {"v"});
    ASSERT_TRUE(SetLinkValue(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Holder", KeyNtName(HKEY_LOCAL_MACHINE, kVictim)));
    // The key with the odd name can be neither read nor deleted by anyone.
    HKEY parent = nullptr;
    ASSERT_EQ(0, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &parent));
    UNICODE_STRING counted = {16, 16, const_cast<WCHAR*>(L"Lock\0ed\u00E9")};
    OBJECT_ATTRIBUTES attributes = {sizeof attributes, parent, &counted, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    HANDLE odd = nullptr;
    ASSERT_EQ(0, NtCreateKey(&odd, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr));
    SECURITY_DESCRIPTOR empty;
    InitializeSecurityDescriptor(&empty, SECURITY_DESCRIPTOR_REVISION);
    ACL acl;
    InitializeAcl(&acl, sizeof acl, ACL_REVISION);
    SetSecurityDescriptorDacl(&empty, TRUE, &acl, FALSE);
    ASSERT_EQ(0, RegSetKeySecurity(static_cast<HKEY>(odd), DACL_SECURITY_INFORMATION, &empty));

    SetEnvironmentVariableA("LMBINST_TRACE", "1");
    const std::vector<GatedCall> calls = CallTogether({"UninstUnInitialize"});
    SetEnvironmentVariableA("LMBINST_TRACE", nullptr);
    ASSERT_EQ(1u, calls.size());
    std::vector<std::string> walkLines;
    for (const std::string& text : calls[0].debugTexts) {
        if (text.find("Software\\Tessmark\\Bramor Lumbra") != std::string::npos || text.find(": error") != std::string::npos ||
            text.find("link") != std::string::npos) {
            walkLines.push_back(text);
        }
    }
    // Wine grants a key's owner (or an administrator) its security even with an empty DACL; the
    // walk then meets the key as it is: named exactly, or deleted.
    const std::vector<std::string> expected = {
        "LMBINST UninstUnInitialize: Lock\\u0000ed\\u00E9: error 5",
        std::string("LMBINST UninstUnInitialize: stopped at ") + kProductKey + ", error 5",
        "LMBINST UninstUnInitialize: Lock\\u0000ed\\u00E9: error 5",
        std::string("LMBINST UninstUnInitialize: stopped at ") + kProductKey + ", error 5"};
    EXPECT_EQ(expected, walkLines);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Holder")) << "the ordinary key went";
    EXPECT_EQ(victim_, DescribeTree(HKEY_LOCAL_MACHINE, kVictim));

    // Given back its rights, it goes with the rest.
    SECURITY_DESCRIPTOR open;
    InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&open, FALSE, nullptr, FALSE);
    EXPECT_EQ(0, RegSetKeySecurity(static_cast<HKEY>(odd), DACL_SECURITY_INFORMATION, &open));
    RegCloseKey(static_cast<HKEY>(odd));
    RegCloseKey(parent);
    EXPECT_EQ(0, DeleteKeyTree(HKEY_LOCAL_MACHINE, kProductKey));
    (void)locked;
}

}  // namespace

namespace {

// A starting path outside ASCII, as a library caller gives it: in the ANSI code page (1252 here,
// where 0xE9 is U+00E9). Every walk removes what that path names, and leaves the keys that the
// same byte names in the OEM code pages (437: U+0398, 850: U+00DA) as they were.
TEST_F(RegistryWalkAttacks, AStartingPathOutsideAsciiNamesItsOwnKeyForEveryWalk) {
    if (GetACP() != 1252) GTEST_SKIP() << "the path is given in code page 1252";
    const char path[] = "Software\\LmbTest\\Caf\xE9";
    const std::wstring own = L"Software\\LmbTest\\Caf\u00E9";
    const std::wstring decoys[] = {L"Software\\LmbTest\\Caf\u0398", L"Software\\LmbTest\\Caf\u00DA"};
    const struct {
        const char* name;
        std::function<LONG()> run;
        LONG result;       // -1: the walk has none
        bool keyStays;     // the key the path names
    } cases[] = {
        {"DeleteKeyTree", [&] { return DeleteKeyTree(HKEY_LOCAL_MACHINE, path); }, 0, false},
        {"RegistryKey::DeleteKey(1)", [&] { return RegistryKey(HKEY_LOCAL_MACHINE, path, nullptr).DeleteKey(1) - 2; }, -1,
         false},
        {"RegistryKey::DeleteKey(0)", [&] { return RegistryKey(HKEY_LOCAL_MACHINE, path, nullptr).DeleteKey(0) - 2; }, -1,
         true},
        {"RegistryKey::DeleteSubKeys", [&] { return RegistryKey(HKEY_LOCAL_MACHINE, path, nullptr).DeleteSubKeys() - 2; },
         -1, true},
        {"PruneKeyTree", [&] { return PruneKeyTree(HKEY_LOCAL_MACHINE, path); }, ERROR_NO_MORE_ITEMS, false},
    };
    for (const auto& c : cases) {
        HKEY made = nullptr;
        // Keys without values: the pruning takes the whole chain.
        ASSERT_EQ(0, RegCreateKeyExW(HKEY_LOCAL_MACHINE, (own + L"\\Sub\\Inner").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                     nullptr, &made, nullptr));
        RegCloseKey(made);
        for (const std::wstring& decoy : decoys) ASSERT_TRUE(MakeKeyW(HKEY_LOCAL_MACHINE, decoy + L"\\Kept"));
        const LONG result = c.run();
        if (c.result != -1) {
            EXPECT_EQ(c.result, result) << c.name;
        }
        HKEY key = nullptr;
        const bool stays = RegOpenKeyExW(HKEY_LOCAL_MACHINE, own.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (stays) RegCloseKey(key);
        EXPECT_EQ(c.keyStays, stays) << c.name << ": the key the path names";
        if (stays && std::string(c.name) == "RegistryKey::DeleteSubKeys") {
            EXPECT_EQ(0, RegistryKey(HKEY_LOCAL_MACHINE, path, nullptr).SubKeyCount()) << c.name;
        }
        for (const std::wstring& decoy : decoys) {
            HKEY kept = nullptr;
            EXPECT_EQ(0, RegOpenKeyExW(HKEY_LOCAL_MACHINE, (decoy + L"\\Kept").c_str(), 0, KEY_READ, &kept))
                << c.name << ": a key of the same byte in an OEM code page";
            if (kept != nullptr) RegCloseKey(kept);
        }
        DeleteTree(HKEY_LOCAL_MACHINE, path);
        for (const std::wstring& decoy : decoys) {
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, (decoy + L"\\Kept").c_str());
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, decoy.c_str());
        }
    }
}

}  // namespace


namespace {

// ---- redirections into a Wow6432Node subkey, a racer ahead of the walk, what the trace says ----

// Whether this 32-bit program runs on a 64-bit system, where its registry is redirected.
bool OnA64BitSystem() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// A key of the product as it really is, by its path in the 64-bit view (no redirection at all):
// on a 64-bit system the 32-bit keys are below Software\Wow6432Node and below
// Software\Classes\Wow6432Node\CLSID. HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes here.
std::wstring NativePath(HKEY root, const std::string& path) {
    const std::wstring wide(path.begin(), path.end());
    const std::wstring view = OnA64BitSystem() ? L"Wow6432Node\\" : L"";
    if (root == HKEY_CLASSES_ROOT) return L"Software\\Classes\\" + view + wide;
    return L"Software\\" + view + wide.substr(wcslen(L"Software\\"));
}

bool KeyReallyExists(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, NativePath(root, path).c_str(), REG_OPTION_OPEN_LINK,
                      KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Made and removed by native path, so that no redirection of this program's own opens interferes.
bool MakeNativeLink(const std::wstring& path, const std::string& targetNtName) {
    HKEY link = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS | KEY_CREATE_LINK | KEY_WOW64_64KEY, nullptr, &link, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const std::wstring target(targetNtName.begin(), targetNtName.end());
    const LONG result = RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                                       static_cast<DWORD>(target.size() * sizeof(WCHAR)));
    RegCloseKey(link);
    return result == ERROR_SUCCESS;
}

bool MakeNativeKey(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    RegSetValueExW(key, L"Made", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4);
    RegCloseKey(key);
    return true;
}

// Deletes the key itself (a link as the link), which holds no subkeys.
void DeleteNative(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), REG_OPTION_OPEN_LINK, DELETE | KEY_WOW64_64KEY, &key) == 0) {
        NtDeleteKey(key);
        RegCloseKey(key);
    }
}

// The removal's lines, from the export run in a process of its own with the trace on.
std::vector<std::string> TracedRemoval(DWORD* took = nullptr) {
    SetEnvironmentVariableA("LMBINST_TRACE", "1");
    const DWORD start = GetTickCount();
    const std::vector<GatedCall> calls = CallTogether({"UninstUnInitialize"});
    if (took != nullptr) *took = GetTickCount() - start;
    SetEnvironmentVariableA("LMBINST_TRACE", nullptr);
    if (calls.size() != 1) return {"no removal ran"};
    return calls[0].debugTexts;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

// Every entry's line says what became of it, as the keys really are: "deleted" only for a key that
// is gone, "missing" only for one that is not there, and a key that stays has "stopped at".
void ExpectTrueOutcomes(const std::string& what, const std::vector<std::string>& lines) {
    const std::string prefix = "LMBINST UninstUnInitialize: ";
    for (const RootedKey& entry : Entries()) {
        std::string last;
        for (const std::string& line : lines) {
            if (line.size() > prefix.size() && line.find(" " + entry.path + ", error ") != std::string::npos) last = line;
        }
        const bool there = KeyReallyExists(entry.root, entry.path);
        const std::string seen = last.empty() ? "no line" : last.substr(prefix.size());
        if (there) {
            EXPECT_EQ(0u, seen.rfind("stopped at ", 0)) << what << ": " << entry.path << " stays, but the trace says: " << seen;
        } else {
            EXPECT_EQ(std::string::npos, seen.find("stopped at ")) << what << ": " << entry.path << " is gone: " << seen;
        }
    }
}

// A link named Wow6432Node below the maker's keys, pointing at V. On a 64-bit system a 32-bit open
// of a key that has such a subkey may land on it (Wine redirects any such key; Windows its own
// known ones), and a next part opened by name relative to it resolves through the link: the walk
// checks every key's full name, stops there with 681 and names the part, and V stays as it was.
TEST_F(RegistryWalkAttacks, AWow6432NodeLinkOnTheWayNeverTurnsTheWalkOntoV) {
    if (GetACP() != 1252) GTEST_SKIP() << "runs once, on code page 1252";
    const struct {
        const char* name;
        HKEY root;
        const char* linkParent;  // as the 32-bit program names it
    } cases[] = {
        {"below the maker's key", HKEY_LOCAL_MACHINE, "Software\\Tessmark"},
        {"below Fernwire", HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire"},
        {"below Fernwire\\Sequences", HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire\\Sequences"},
        {"below the 32-bit CLSID key", HKEY_CLASSES_ROOT, "CLSID"},
    };
    for (const auto& c : cases) {
        RemoveAll();
        CreateEverything();
        MakeVictim();
        // What the next part of each entry's path would reach through the link.
        for (const char* below : {"Bramor Lumbra\\Sub", "Fernwire\\Sequences\\LUMBRA DISK\\Sub", "Sequences\\LUMBRA DISK\\Sub",
                                  "LUMBRA DISK\\Sub", "{8E4F1301-2B61-11d3-9D7A-0060973C5A14}\\InprocServer32"}) {
            ASSERT_TRUE(MakeKey(HKEY_LOCAL_MACHINE, std::string(kVictim) + "\\" + below, {"v"})) << below;
        }
        const std::string before = DescribeTree(HKEY_LOCAL_MACHINE, kVictim);
        const std::wstring link = NativePath(c.root, c.linkParent) + L"\\Wow6432Node";
        ASSERT_TRUE(MakeNativeLink(link, KeyNtName(HKEY_LOCAL_MACHINE, kVictim))) << c.name;
        const std::vector<std::string> lines = TracedRemoval();
        DeleteNative(link);
        EXPECT_EQ(before, DescribeTree(HKEY_LOCAL_MACHINE, kVictim)) << c.name << ": V changed\n" << Lines(lines);
        ExpectTrueOutcomes(c.name, lines);
        bool stopped = false;
        for (const std::string& line : lines) stopped = stopped || line.find(": leads to a key of another name, not followed, error 681") != std::string::npos;
        // Without a redirection (a 32-bit system) the link is an ordinary subkey of the maker's.
        if (OnA64BitSystem()) {
            EXPECT_TRUE(stopped) << c.name << ": the part that led elsewhere is named\n" << Lines(lines);
        }
        printf("%s: %s\n", c.name, stopped ? "stopped at the redirection" : "no redirection");
    }
}

// An ordinary subkey named Wow6432Node below a class key and below the maker's key: whatever the
// system redirects, each entry's line says what became of it.
TEST_F(RegistryWalkAttacks, AnOrdinaryWow6432NodeSubkeyLeavesATrueTrace) {
    if (GetACP() != 1252) GTEST_SKIP() << "runs once, on code page 1252";
    const struct {
        const char* name;
        HKEY root;
        const char* parent;
    } cases[] = {
        {"below a class key", HKEY_CLASSES_ROOT, "CLSID\\{8E4F1301-2B61-11d3-9D7A-0060973C5A14}"},
        {"below the maker's key", HKEY_LOCAL_MACHINE, "Software\\Tessmark"},
    };
    for (const auto& c : cases) {
        RemoveAll();
        CreateEverything();
        const std::wstring subkey = NativePath(c.root, c.parent) + L"\\Wow6432Node";
        ASSERT_TRUE(MakeNativeKey(subkey)) << c.name;
        const std::vector<std::string> lines = TracedRemoval();
        ExpectTrueOutcomes(c.name, lines);
        DeleteNative(subkey);
        EXPECT_EQ(victim_, DescribeTree(HKEY_LOCAL_MACHINE, kVictim)) << c.name;
    }
}

// A part of an entry's path that refuses (its values cannot be read, so it cannot tell whether it
// is a link) stops that entry, and the line names the part with its code.
TEST_F(RegistryWalkAttacks, APartOfThePathThatRefusesIsNamedWithItsCode) {
    if (GetACP() != 1252) GTEST_SKIP() << "runs once, on code page 1252";
    CreateEverything();
    HKEY maker = nullptr;
    ASSERT_EQ(0, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tessmark", 0, READ_CONTROL | WRITE_DAC, &maker));
    std::vector<BYTE> saved(4096);
    DWORD size = static_cast<DWORD>(saved.size());
    ASSERT_EQ(0, RegGetKeySecurity(maker, DACL_SECURITY_INFORMATION, saved.data(), &size));
    ASSERT_TRUE(SetLinkDacl(HKEY_LOCAL_MACHINE, "Software\\Tessmark", "D:(A;;0xF003E;;;WD)")) << "everything but query";
    const std::vector<std::string> lines = TracedRemoval();
    EXPECT_EQ(0, RegSetKeySecurity(maker, DACL_SECURITY_INFORMATION, saved.data()));
    RegCloseKey(maker);
    const std::string prefix = "LMBINST UninstUnInitialize: ";
    for (const std::string& expected : {prefix + "Tessmark: error 5", prefix + "stopped at " + kProductKey + ", error 5",
                                        prefix + "stopped at " + kUpdaterEntry + ", error 5"}) {
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), expected)) << expected << "\n" << Lines(lines);
    }
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kProductKey));
}

// A key that stays with a name of 255 characters outside ASCII (1,530 bytes escaped) is named as
// far as the line allows, and the line keeps its code.
TEST_F(RegistryWalkAttacks, ALongNameThatStaysKeepsItsCode) {
    if (GetACP() != 1252) GTEST_SKIP() << "runs once, on code page 1252";
    const std::wstring name(255, L'\u4E2D');
    const std::wstring path = Wide(kProductKey) + L"\\" + name;
    ASSERT_TRUE(MakeKeyW(HKEY_LOCAL_MACHINE, path));
    HKEY key = nullptr;
    ASSERT_EQ(0, RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, WRITE_DAC | DELETE, &key));
    SECURITY_DESCRIPTOR empty;
    InitializeSecurityDescriptor(&empty, SECURITY_DESCRIPTOR_REVISION);
    ACL acl;
    InitializeAcl(&acl, sizeof acl, ACL_REVISION);
    SetSecurityDescriptorDacl(&empty, TRUE, &acl, FALSE);
    ASSERT_EQ(0, RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &empty));
    const std::vector<std::string> lines = TracedRemoval();
    SECURITY_DESCRIPTOR open;
    InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&open, FALSE, nullptr, FALSE);
    EXPECT_EQ(0, RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &open));
    RegCloseKey(key);
    const std::string start = "LMBINST UninstUnInitialize: \\u4E2D\\u4E2D";
    int named = 0;
    for (const std::string& line : lines) {
        if (line.rfind(start, 0) != 0) continue;
        ++named;
        EXPECT_LE(line.size(), 511u) << line;
        const std::string end = "\\u4E2D...: error 5";
        EXPECT_EQ(end, line.substr(line.size() - std::min(line.size(), end.size()))) << "cut in the name, its code kept: " << line;
    }
    EXPECT_EQ(2, named) << "both attempts at the product key name the key that stays\n" << Lines(lines);
    EXPECT_EQ(0, DeleteKeyTree(HKEY_LOCAL_MACHINE, kProductKey));
}

// A second process that keeps adding keys two levels below the next subkey of the product key
// (never below a key the walk has open) cannot hold the removal: it takes at most kYoungKeys keys
// written since it began, then stops with 1237. The racer runs longer than that bound by far (20 s
// here; the long trials, 30 s and 150 s, are a run of their own: LMB_AHEAD_RACER_SECONDS), and the
// removal must end within kBoundMs of its start.
const DWORD kBoundMs = 10000;

TEST_F(RegistryWalkAttacks, ARacerAheadOfTheWalkCannotHoldTheRemoval) {
    if (GetACP() != 1252) GTEST_SKIP() << "runs once, on code page 1252";
    char setting[64] = "20";
    GetEnvironmentVariableA("LMB_AHEAD_RACER_SECONDS", setting, sizeof setting);
    std::vector<std::string> trials;
    for (char* text = strtok(setting, ","); text != nullptr; text = strtok(nullptr, ",")) trials.push_back(text);
    for (const std::string& seconds : trials) {
        for (int i = 0; i < 100; ++i) {
            char name[16];
            sprintf(name, "\\p%03d", i);
            ASSERT_TRUE(MakeKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + name, {"v"}));
        }
        DWORD took = 0;
        std::vector<std::string> lines;
        std::string made;
        {
            Racer racer("ahead", kProductKey, seconds, "-");
            ASSERT_TRUE(racer.started());
            Sleep(100);  // the racer waits for the removal to begin
            lines = TracedRemoval(&took);
            made = racer.Stop();
        }
        std::string stop;
        for (const std::string& line : lines) {
            if (line.find("stopped at " + std::string(kProductKey)) != std::string::npos) stop = line;
        }
        printf("a %s s racer ahead of the walk: the removal took %lu ms; %s; %s", seconds.c_str(),
               static_cast<unsigned long>(took), stop.empty() ? "no stop" : stop.c_str(), made.c_str());
        EXPECT_LT(took, kBoundMs) << seconds << " s racer: the removal must end within the bound\n" << Lines(lines);
        if (KeyExists(HKEY_LOCAL_MACHINE, kProductKey)) {
            EXPECT_NE(std::string::npos, stop.find(", error 1237")) << seconds << " s racer: " << stop;
        }
        // What the racer made goes now that it has stopped: quiet keys, written before this walk.
        const LONG rest = DeleteKeyTree(HKEY_LOCAL_MACHINE, kProductKey);
        EXPECT_TRUE(rest == 0 || rest == ERROR_FILE_NOT_FOUND) << seconds << " s racer: " << rest;
    }
    EXPECT_EQ(victim_, DescribeTree(HKEY_LOCAL_MACHINE, kVictim));
}

// A link whose target's full name starts with the link's own name is still a link: the names are
// compared with their lengths. Fernwire as a link to "Fernwire Victim" stops the updater's entry.
TEST_F(RegistryWalkAttacks, ALinkToAKeyWhoseNameStartsWithTheLinksOwnIsALink) {
    if (GetACP() != 1252) GTEST_SKIP() << "runs once, on code page 1252";
    const std::string victim = "Software\\Tessmark\\Fernwire Victim";
    ASSERT_TRUE(MakeKey(HKEY_LOCAL_MACHINE, victim + "\\Sequences\\LUMBRA DISK\\Sub", {"v"}));
    DeleteTree(HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire");
    ASSERT_TRUE(MakeLink(HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire", KeyNtName(HKEY_LOCAL_MACHINE, victim)));
    const std::string before = DescribeTree(HKEY_LOCAL_MACHINE, victim);
    const std::vector<std::string> lines = TracedRemoval();
    EXPECT_EQ(before, DescribeTree(HKEY_LOCAL_MACHINE, victim));
    const std::string expected = "LMBINST UninstUnInitialize: Fernwire: a link on the path, not followed, error 681";
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), expected)) << Lines(lines);
    EXPECT_TRUE(DeleteLink(HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire"));
}

// A level takes exactly the subkeys it had when it was opened and kLevelMargin more: a subkey
// added at each delete below the product key, kLevelMargin of them in all, and the level still
// ends; one more, and it stops with 1237.
typedef LONG(NTAPI* DeleteKeyFunction)(HANDLE);
DeleteKeyFunction realDeleteKey;
std::wstring growingLevel;  // the full name of the key whose level gets the added subkeys
int addsLeft;
int added;

LONG NTAPI AddSiblingThenDelete(HANDLE key) {
    ULONG buffer[1024] = {};
    ULONG used = 0;
    const NtCallTable* nt = NtCalls();
    if (addsLeft > 0 && nt->queryKey(static_cast<HKEY>(key), kKeyNameInformation, buffer, sizeof buffer - 2, &used) == 0) {
        const std::wstring name(reinterpret_cast<const WCHAR*>(buffer + 1), buffer[0] / sizeof(WCHAR));
        if (name.size() > growingLevel.size() && name.compare(0, growingLevel.size() + 1, growingLevel + L"\\") == 0 &&
            name.find(L'\\', growingLevel.size() + 1) == std::wstring::npos) {
            --addsLeft;
            MakeKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Added" + std::to_string(++added), {"v"});
        }
    }
    return realDeleteKey(key);
}

FARPROC WINAPI HandOutAddingDelete(HMODULE module, LPCSTR function) {
    FARPROC found = ImportHook<HandOutAddingDelete>::Original()(module, function);
    if (HIWORD(reinterpret_cast<ULONG_PTR>(function)) == 0 || found == nullptr || lstrcmpA(function, "NtDeleteKey") != 0) {
        return found;
    }
    realDeleteKey = reinterpret_cast<DeleteKeyFunction>(reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(AddSiblingThenDelete));
}

TEST_F(RegistryWalk, ALevelTakesItsSubkeysAndTheMarginExactly) {
    const struct {
        const char* name;
        int adds;
        LONG result;
    } cases[] = {
        {"the margin exactly", static_cast<int>(kLevelMargin), 0},
        {"one more than the margin", static_cast<int>(kLevelMargin) + 1, kKeyKeptGrowing},
    };
    for (const auto& c : cases) {
        RemoveAll();
        MakeKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\a", {"v"});
        MakeKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\b", {"v"});
        growingLevel = Wide(KeyNtName(HKEY_LOCAL_MACHINE, kProductKey));
        addsLeft = c.adds;
        added = 0;
        LONG result = -1;
        {
            ImportHook<HandOutAddingDelete> lookups(&GetProcAddress, "kernel32.dll", "GetProcAddress");
            ASSERT_TRUE(lookups.ok());
            FreshNtCalls lookedUpThroughTheHook;
            result = DeleteKeyTree(HKEY_LOCAL_MACHINE, kProductKey);
        }
        EXPECT_EQ(c.result, result) << c.name << ": " << added << " subkeys added";
        EXPECT_EQ(c.result != 0, KeyExists(HKEY_LOCAL_MACHINE, kProductKey)) << c.name;
    }
    addsLeft = 0;
}

// The walk is NT's only where every entry it needs is there: any one missing, and the system is
// taken for 9x (its lookups then find none).
const char* hiddenEntry;

FARPROC WINAPI HideOneEntry(HMODULE module, LPCSTR function) {
    if (HIWORD(reinterpret_cast<ULONG_PTR>(function)) != 0 && lstrcmpA(function, hiddenEntry) == 0) return nullptr;
    return ImportHook<HideOneEntry>::Original()(module, function);
}

TEST(NtCalls, EveryEntryIsNeeded) {
    for (const char* entry : {"NtOpenKey", "NtEnumerateKey", "NtQueryKey", "NtDeleteKey", "RtlNtStatusToDosError",
                              "RtlUpcaseUnicodeChar", "NtQuerySystemTime"}) {
        hiddenEntry = entry;
        ImportHook<HideOneEntry> lookups(&GetProcAddress, "kernel32.dll", "GetProcAddress");
        ASSERT_TRUE(lookups.ok());
        FreshNtCalls lookedUpThroughTheHook;
        EXPECT_FALSE(HasNtCalls()) << entry << " missing";
    }
    EXPECT_TRUE(HasNtCalls()) << "every entry there";
}

}  // namespace
