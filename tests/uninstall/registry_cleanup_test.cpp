// The registry clean-up at the end of an uninstall: its ten entries, their order, the export, links
// below its entries and two clean-ups at once. The walk it goes through has its own tests
// (tests/shared/registry_walk_test.cpp). DeleteKeyTree's registry calls are traced through the
// import table with the full path of every key they touch; a fault can be injected into one call
// on one key, for the failures the system does not produce on its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "gated_calls.h"
#include "machine_keys_guard.h"
#include "product_keys.h"
#include "registry_trace.h"
#include "shared/key_pruning.h"
#include "shared/registry_key.h"
#include "test_registry.h"
#include "test_support.h"
#include "uninstall/registry_cleanup.h"

namespace {

// The maker's keys, the product's classes and the link targets under HKLM\Software\LmbTest,
// given back as the machine had them.
const testing::Environment* const kMachineKeys = testing::AddGlobalTestEnvironment(new MachineKeysGuard(
    {{HKEY_LOCAL_MACHINE, "Software\\Tessmark"}, {HKEY_LOCAL_MACHINE, "Software\\LmbTest"}}, true));

TEST_F(RegistryCleanup, RemovesTheTenEntriesWithEverythingBelowAndKeepsTheirSiblings) {
    CreateEverything();
    {
        RegistryTrace traced;
        ASSERT_TRUE(traced.ok());
        EXPECT_EQ(0, UninstUnInitialize(0, 0, 0));
    }
    for (const RootedKey& key : Entries()) EXPECT_FALSE(KeyExists(key.root, key.path)) << key.path;
    ExpectSiblingsKept("after the clean-up");
    ExpectSoundWalk("the clean-up");

    // Each entry is opened in the table's order; the product key's second attempt finds nothing.
    std::vector<std::string> entryOpens;
    std::vector<std::string> entryDeletes;
    const std::vector<std::string> order = RemovalOrder();
    const std::set<std::string> entryNames(order.begin(), order.end());
    for (const std::string& line : trace) {
        for (const std::string& name : entryNames) {
            if (StartsWith(line, "open " + name + " -> ")) entryOpens.push_back(line);
            if (StartsWith(line, "delete " + name + " -> ")) entryDeletes.push_back(line);
        }
    }
    std::vector<std::string> expectedOpens, expectedDeletes;
    for (size_t i = 0; i < order.size(); ++i) {
        expectedOpens.push_back("open " + order[i] + (i == 2 ? " -> 2" : " -> 0"));
        if (i != 2) expectedDeletes.push_back("delete " + order[i] + " -> 0");
    }
    EXPECT_EQ(expectedOpens, entryOpens) << TraceText();
    EXPECT_EQ(expectedDeletes, entryDeletes) << TraceText();
    // Eight keys per entry, nine entries that exist.
    int deletes = 0;
    for (const std::string& line : trace) deletes += StartsWith(line, "delete ") ? 1 : 0;
    EXPECT_EQ(9 * 8, deletes) << TraceText();
}

TEST_F(RegistryCleanup, NothingPresentChangesNothingAndASecondCallFindsNothing) {
    for (const RootedKey& key : kSiblings) CreateTree(key.root, key.path, kTreeBelowEntry, 3);
    {
        RegistryTrace traced;
        ASSERT_TRUE(traced.ok());
        EXPECT_EQ(0, UninstUnInitialize(0, 0, 0));
    }
    EXPECT_EQ(NothingFoundTrace(), trace) << "none of the entries present\n" << TraceText();
    ExpectSiblingsKept("none of the entries present");

    CreateEverything();
    EXPECT_EQ(0, UninstUnInitialize(0, 0, 0));
    {
        RegistryTrace traced;
        EXPECT_EQ(0, UninstUnInitialize(1, 2, 3));
    }
    EXPECT_EQ(NothingFoundTrace(), trace) << "second call\n" << TraceText();
    ExpectSiblingsKept("second call");
}

// A subkey whose DACL is empty cannot be read: the walk stops there, keeps it and every key above
// it and still waiting after it, and the clean-up goes on with the next entries.
TEST_F(RegistryCleanup, UnreadableSubkeyStopsOnlyItsOwnEntry) {
    CreateEverything();
    const std::string product = kProductKey;
    const char* const productTree[] = {"level1\\a-done\\below", "level1\\b-locked\\inner", "level1\\c-waiting",
                                       "z-waiting"};
    CreateTree(HKEY_LOCAL_MACHINE, product, productTree, 4);
    ASSERT_TRUE(LockKey(HKEY_LOCAL_MACHINE, product + "\\level1\\b-locked"));

    LONG direct;
    {
        RegistryTrace traced;
        direct = DeleteKeyTree(HKEY_LOCAL_MACHINE, kProductKey);
    }
    EXPECT_EQ(ERROR_ACCESS_DENIED, direct) << TraceText();
    ExpectSoundWalk("the product key alone");
    const std::string lockedName = "HKLM\\" + product + "\\level1\\b-locked";
    EXPECT_EQ(0, static_cast<int>(std::count(trace.begin(), trace.end(), "delete " + lockedName + " -> 0")));

    struct Expectation {
        const char* key;
        bool kept;
    };
    const Expectation afterWalk[] = {
        {"", true},                       // the entry's own key, above the failure
        {"\\level1", true},               // above the failure
        {"\\level1\\a-done", false},      // before the failure: deleted
        {"\\level1\\a-done\\below", false},
        {"\\level1\\b-locked", true},     // the key that failed
        {"\\level1\\b-locked\\inner", true},
        {"\\level1\\c-waiting", true},    // still waiting after it
        {"\\z-waiting", true},
        {"\\Setup", true},
    };
    for (const Expectation& e : afterWalk) {
        EXPECT_EQ(e.kept, KeyExists(HKEY_LOCAL_MACHINE, product + e.key)) << "product key" << e.key;
    }

    {
        RegistryTrace traced;
        EXPECT_EQ(0, UninstUnInitialize(0, 0, 0));
    }
    ExpectSoundWalk("the clean-up with a locked key");
    for (const Expectation& e : afterWalk) {
        EXPECT_EQ(e.kept, KeyExists(HKEY_LOCAL_MACHINE, product + e.key))
            << "after the clean-up, product key" << e.key;
    }
    for (const RootedKey& key : Entries()) {
        if (key.path != product) {
            EXPECT_FALSE(KeyExists(key.root, key.path)) << key.path;
        }
    }
    ExpectSiblingsKept("a locked key in the product key");
    // Both attempts at the product key walk down to the locked key again.
    int lockedAttempts = 0;
    for (const std::string& line : trace) lockedAttempts += StartsWith(line, "open " + lockedName + " -> ") ? 1 : 0;
    EXPECT_EQ(2, lockedAttempts) << TraceText();
}

TEST_F(RegistryCleanup, ExportOfTheBuiltLibrary) {
    CreateEverything();
    HMODULE dll = LoadLibraryA(BinPath("_LMBINST.DLL").c_str());
    ASSERT_NE(nullptr, dll);
    FARPROC byName = GetProcAddress(dll, "UninstUnInitialize");
    EXPECT_EQ(byName, GetProcAddress(dll, MAKEINTRESOURCEA(2)));
    ASSERT_NE(nullptr, byName);
    // Three arguments removed by the callee: a wrong count would unbalance the stack here.
    EXPECT_EQ(0, reinterpret_cast<LONG(WINAPI*)(DWORD, DWORD, DWORD)>(reinterpret_cast<void*>(byName))(7, 8, 9));
    FreeLibrary(dll);
    for (const RootedKey& key : Entries()) EXPECT_FALSE(KeyExists(key.root, key.path)) << key.path;
    ExpectSiblingsKept("through the built library");
}

}  // namespace
// ---- registry links ----

struct TargetKey {
    const char* path;  // below the target
    std::vector<std::string> values;
};

// A key with subkeys of its own, values on every level, like a product's key elsewhere.
const std::vector<TargetKey> kTargetWithSubkeys = {
    {"", {"Kept"}}, {"Sub", {"Inner", ""}}, {"Sub\\Deeper", {"x", "y"}}, {"Other", {}}};
// A key without subkeys: the one that RegDeleteKeyA through the link's name would delete.
const std::vector<TargetKey> kTargetWithoutSubkeys = {{"", {"One", "Two"}}};

const char kTarget[] = "Software\\Precious";

struct LinkCase {
    const char* name;
    HKEY entryRoot;         // the entry whose walk meets the link
    std::string entryPath;
    std::string linkPath;   // below the same root
    const std::vector<TargetKey>* target;  // null: the link points to a key that does not exist
};

std::vector<LinkCase> LinkCases() {
    const std::string product = kProductKey;
    const std::string classKey = kClassKeys[0];
    return {
        {"a link directly below the product key, to a key with subkeys", HKEY_LOCAL_MACHINE, product,
         product + "\\A first link", &kTargetWithSubkeys},
        {"a link directly below the product key, to a key without subkeys", HKEY_LOCAL_MACHINE, product,
         product + "\\Setup link", &kTargetWithoutSubkeys},
        {"a link a few levels down below a class key, to a key without subkeys", HKEY_CLASSES_ROOT, classKey,
         classKey + "\\level1\\level2\\level3\\Link", &kTargetWithoutSubkeys},
        {"a link a few levels down below a class key, to a key with subkeys", HKEY_CLASSES_ROOT, classKey,
         classKey + "\\level1\\other2\\Link", &kTargetWithSubkeys},
        {"the updater's entry is itself a link", HKEY_LOCAL_MACHINE, kUpdaterEntry, kUpdaterEntry,
         &kTargetWithSubkeys},
        {"a class entry is itself a link", HKEY_CLASSES_ROOT, kClassKeys[6], kClassKeys[6], &kTargetWithoutSubkeys},
        {"a link to a key that does not exist", HKEY_LOCAL_MACHINE, product, product + "\\level1\\Dangling", nullptr},
    };
}

std::string RootName(HKEY root) { return root == HKEY_LOCAL_MACHINE ? "HKLM" : "HKCR"; }

void MakeTarget(const std::vector<TargetKey>* target) {
    DeleteTree(HKEY_LOCAL_MACHINE, kTarget);
    if (target == nullptr) return;
    for (const TargetKey& key : *target) {
        const std::string path = std::string(kTarget) + (key.path[0] != 0 ? "\\" : "") + key.path;
        ASSERT_TRUE(MakeKey(HKEY_LOCAL_MACHINE, path, key.values)) << path;
    }
}

class RegistryCleanupLinks : public RegistryCleanup {
protected:
    void TearDown() override {
        for (const LinkCase& c : LinkCases()) DeleteLink(c.entryRoot, c.linkPath);
        RegistryCleanup::TearDown();
        DeleteTree(HKEY_LOCAL_MACHINE, kTarget);
    }
};

// Each link is deleted as the link, its target keeps every subkey and value, every product key
// goes as before, and the results are as before: 0 from the entry's walk and from the export.
TEST_F(RegistryCleanupLinks, ALinkIsDeletedAsTheLinkAndItsTargetStaysAsItWas) {
    for (const LinkCase& c : LinkCases()) {
        RemoveAll();
        CreateEverything();
        if (c.linkPath == c.entryPath) DeleteTree(c.entryRoot, c.entryPath);
        MakeTarget(c.target);
        ASSERT_TRUE(MakeLink(c.entryRoot, c.linkPath, KeyNtName(HKEY_LOCAL_MACHINE, kTarget))) << c.name;
        ASSERT_TRUE(IsLink(c.entryRoot, c.linkPath)) << c.name;
        const std::string before = DescribeTree(HKEY_LOCAL_MACHINE, kTarget);

        LONG walk;
        LONG exported;
        {
            RegistryTrace traced;
            ASSERT_TRUE(traced.ok());
            walk = DeleteKeyTree(c.entryRoot, c.entryPath.c_str());
            exported = UninstUnInitialize(0, 0, 0);
        }
        EXPECT_EQ(0, walk) << c.name << "\n" << TraceText();
        EXPECT_EQ(0, exported) << c.name;
        EXPECT_FALSE(IsLink(c.entryRoot, c.linkPath)) << c.name << ": the link is gone";
        EXPECT_EQ(before, DescribeTree(HKEY_LOCAL_MACHINE, kTarget)) << c.name << ": the target is unchanged";
        for (const RootedKey& key : Entries()) EXPECT_FALSE(KeyExists(key.root, key.path)) << c.name << ": " << key.path;
        ExpectSiblingsKept(c.name);
        ExpectSoundWalk(c.name);
        const std::string linkName = RootName(c.entryRoot) + "\\" + c.linkPath;
        EXPECT_EQ(1, static_cast<int>(std::count(trace.begin(), trace.end(), "delete-itself " + linkName + " -> 0")))
            << c.name << "\n" << TraceText();
        for (const std::string& line : trace) {
            EXPECT_FALSE(StartsWith(line, "delete " + linkName + " ")) << c.name << ": deleted by name: " << line;
        }
    }
}

// A link whose own DACL hides its value cannot be told from an ordinary key: it is neither entered
// nor deleted, the walk stops there with the query's error, and the keys above it stay. The
// other entries still go.
TEST_F(RegistryCleanupLinks, ALinkThatDoesNotTellWhatItIsStopsItsEntryAndStays) {
    CreateEverything();
    MakeTarget(&kTargetWithoutSubkeys);
    const std::string link = std::string(kProductKey) + "\\level1\\Hidden link";
    ASSERT_TRUE(MakeLink(HKEY_LOCAL_MACHINE, link, KeyNtName(HKEY_LOCAL_MACHINE, kTarget)));
    ASSERT_TRUE(SetLinkDacl(HKEY_LOCAL_MACHINE, link, "D:(A;;0xF003E;;;WD)")) << "everything but query";
    const std::string before = DescribeTree(HKEY_LOCAL_MACHINE, kTarget);
    LONG walk;
    {
        RegistryTrace traced;
        walk = DeleteKeyTree(HKEY_LOCAL_MACHINE, kProductKey);
        EXPECT_EQ(0, UninstUnInitialize(0, 0, 0));
    }
    EXPECT_EQ(ERROR_ACCESS_DENIED, walk) << TraceText();
    ExpectSoundWalk("a link that hides its value");
    EXPECT_EQ(before, DescribeTree(HKEY_LOCAL_MACHINE, kTarget)) << "the target is unchanged";
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\level1")) << "above the link";
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kProductKey));
    for (const RootedKey& key : Entries()) {
        if (key.path != kProductKey) {
            EXPECT_FALSE(KeyExists(key.root, key.path)) << key.path;
        }
    }
    EXPECT_TRUE(DeleteLink(HKEY_LOCAL_MACHINE, link));
}

// Two uninstallers remove the product at the same moment, several rounds: a key the other one
// deleted first is simply not found. Both return 0, every entry is gone, the siblings stay.
TEST_F(RegistryCleanup, TwoProcessesAtOnceRemoveEverythingAndKeepTheSiblings) {
    std::vector<std::string> seen;
    for (int round = 0; round < 6; ++round) {
        CreateEverything();
        const std::vector<GatedCall> calls = CallTogether({"UninstUnInitialize", "UninstUnInitialize"});
        ASSERT_EQ(2u, calls.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(0u, calls[i].exitCode) << "round " << round << ", process " << i;
            for (const std::string& text : calls[i].debugTexts) {
                seen.push_back("round " + std::to_string(round) + ", process " + std::to_string(i) + ": " + text);
            }
        }
        for (const RootedKey& key : Entries()) EXPECT_FALSE(KeyExists(key.root, key.path)) << "round " << round << ": " << key.path;
        ExpectSiblingsKept("round " + std::to_string(round));
    }
    EXPECT_EQ(std::vector<std::string>{}, seen) << "the clean-up writes no debug messages";
}

