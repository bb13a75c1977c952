// PruneKeyTree and its two probes, on trees of keys built in a scratch key of the test prefix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine_keys_guard.h"
#include "test_registry.h"
#include "test_support.h"
#include "shared/key_pruning.h"

namespace {

// The link targets under HKLM\Software\LmbTest, given back as the machine had them.
const testing::Environment* const kMachineKeys =
    testing::AddGlobalTestEnvironment(new MachineKeysGuard({{HKEY_LOCAL_MACHINE, "Software\\LmbTest"}}));

struct KeySpec {
    std::string path;                 // below the scratch key
    std::vector<std::string> values;  // value names it holds
};

class PruneTest : public ::testing::Test {
protected:
    PruneTest() : scratch_("Prune") {}
    void Build(const std::vector<KeySpec>& keys) {
        for (const KeySpec& key : keys) MakeKey(HKEY_CURRENT_USER, scratch_.Path(key.path), key.values);
    }
    bool Exists(const std::string& below) { return KeyExists(HKEY_CURRENT_USER, scratch_.Path(below)); }
    std::string Path(const std::string& below = "") const { return scratch_.Path(below); }
    ScratchKey scratch_;
};

TEST_F(PruneTest, WalksTheChainOfFirstSubkeysAndDeletesWhatIsEmptyOnTheWayUp) {
    const std::string longValueName(300, 'v');  // longer than the probes' name buffer
    struct Case {
        const char* name;
        std::vector<KeySpec> tree;
        std::vector<std::string> gone;
        std::vector<std::string> kept;
    } cases[] = {
        {"a chain of empty keys goes bottom-up, the starting key included",
         {{"Top\\A\\B\\C", {}}},
         {"Top\\A\\B\\C", "Top\\A\\B", "Top\\A", "Top"},
         {""}},
        {"a single empty key",
         {{"Top", {}}},
         {"Top"},
         {""}},
        {"a key holding only its unnamed value stays",
         {{"Top", {""}}},
         {},
         {"Top"}},
        {"a first subkey holding a value deletes nothing",
         {{"Top\\A", {"kept"}}},
         {},
         {"Top\\A", "Top"}},
        {"a value halfway up stops the deletions there",
         {{"Top\\A\\B\\C", {}}, {"Top\\A", {"kept"}}},
         {"Top\\A\\B\\C", "Top\\A\\B"},
         {"Top\\A", "Top"}},
        {"of two empty subkeys only the first goes",
         {{"Top\\First", {}}, {"Top\\Second", {}}},
         {"Top\\First"},
         {"Top\\Second", "Top"}},
        {"only the first subkey's chain is walked",
         {{"Top\\First\\Deep", {}}, {"Top\\Second\\Deep", {}}},
         {"Top\\First\\Deep", "Top\\First"},
         {"Top\\Second\\Deep", "Top\\Second", "Top"}},
        {"a value whose name is too long for the probe still counts",
         {{"Top\\A", {longValueName}}},
         {},
         {"Top\\A", "Top"}},
    };
    for (const Case& c : cases) {
        Build(c.tree);
        EXPECT_EQ(ERROR_NO_MORE_ITEMS, PruneKeyTree(HKEY_CURRENT_USER, Path("Top").c_str())) << c.name;
        for (const std::string& key : c.gone) EXPECT_FALSE(Exists(key)) << c.name << ": " << key << " should be gone";
        for (const std::string& key : c.kept) EXPECT_TRUE(Exists(key)) << c.name << ": " << key << " should stay";
        DeleteTree(HKEY_CURRENT_USER, Path("Top"));
    }
}

TEST_F(PruneTest, AMissingKeyGivesTheOpensError) {
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, PruneKeyTree(HKEY_CURRENT_USER, Path("Missing").c_str()));
    EXPECT_FALSE(Exists("Missing"));
}

// A key in the chain that cannot be read ends the walk with its error, and then no key on the way
// back up is deleted, though all of them are empty apart from the chain itself.
TEST_F(PruneTest, AKeyThatCannotBeReadStopsTheWalkAndEveryDeletion) {
    Build({{"Top\\A\\Locked\\Below", {}}});
    ASSERT_TRUE(LockKey(HKEY_CURRENT_USER, Path("Top\\A\\Locked")));
    EXPECT_EQ(ERROR_ACCESS_DENIED, PruneKeyTree(HKEY_CURRENT_USER, Path("Top").c_str()));
    EXPECT_TRUE(Exists("Top\\A\\Locked"));
    EXPECT_TRUE(Exists("Top\\A"));
    EXPECT_TRUE(Exists("Top"));
    EXPECT_TRUE(UnlockKey(HKEY_CURRENT_USER, Path("Top\\A\\Locked")));
    EXPECT_TRUE(Exists("Top\\A\\Locked\\Below"));
}

// With an empty path the parent itself is the key walked: the caller's handle must survive.
TEST_F(PruneTest, AnEmptyPathWalksTheParentAndLeavesItsHandleOpen) {
    Build({{"Top\\Empty", {}}, {"Top", {"kept"}}});
    HKEY top = nullptr;
    ASSERT_EQ(0, RegOpenKeyExA(HKEY_CURRENT_USER, Path("Top").c_str(), 0, KEY_ALL_ACCESS, &top));
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, PruneKeyTree(top, ""));
    EXPECT_FALSE(Exists("Top\\Empty"));
    EXPECT_TRUE(Exists("Top")) << "it holds a value";
    EXPECT_EQ(1, KeyHasValues(top, ""));
    EXPECT_EQ(0, KeyHasSubkeys(top, ""));
    DWORD values = 0;
    EXPECT_EQ(0, RegQueryInfoKeyA(top, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                  nullptr, nullptr, nullptr))
        << "the caller's handle is still open";
    EXPECT_EQ(1u, values);
    RegCloseKey(top);
}

TEST_F(PruneTest, ProbesAnswerForValuesAndSubkeysSeparately) {
    const std::string longValueName(300, 'v');
    struct Case {
        const char* name;
        std::vector<KeySpec> tree;
        int hasValues;
        int hasSubkeys;
    } cases[] = {
        {"empty", {{"Probe", {}}}, 0, 0},
        {"one value", {{"Probe", {"a"}}}, 1, 0},
        {"only the unnamed value", {{"Probe", {""}}}, 1, 0},
        {"one subkey", {{"Probe\\Sub", {}}}, 0, 1},
        {"both", {{"Probe\\Sub", {}}, {"Probe", {"a", "b"}}}, 1, 1},
        {"a value name longer than the probe's buffer", {{"Probe", {longValueName}}}, 1, 0},
    };
    for (const Case& c : cases) {
        Build(c.tree);
        EXPECT_EQ(c.hasValues, KeyHasValues(HKEY_CURRENT_USER, Path("Probe").c_str())) << c.name;
        EXPECT_EQ(c.hasSubkeys, KeyHasSubkeys(HKEY_CURRENT_USER, Path("Probe").c_str())) << c.name;
        DeleteTree(HKEY_CURRENT_USER, Path("Probe"));
    }
    EXPECT_EQ(0, KeyHasValues(HKEY_CURRENT_USER, Path("Missing").c_str())) << "missing key";
    EXPECT_EQ(0, KeyHasSubkeys(HKEY_CURRENT_USER, Path("Missing").c_str())) << "missing key";
}

TEST_F(PruneTest, ProbesAndWalkCloseEveryKeyTheyOpen) {
    Build({{"Top\\A\\B", {}}, {"Other\\Sub", {"a"}}});
    const DWORD before = CountOpenHandles();
    KeyHasValues(HKEY_CURRENT_USER, Path("Other").c_str());
    KeyHasSubkeys(HKEY_CURRENT_USER, Path("Other").c_str());
    KeyHasValues(HKEY_CURRENT_USER, Path("Missing").c_str());
    PruneKeyTree(HKEY_CURRENT_USER, Path("Top").c_str());
    PruneKeyTree(HKEY_CURRENT_USER, Path("Other").c_str());
    PruneKeyTree(HKEY_CURRENT_USER, Path("Missing").c_str());
    EXPECT_EQ(before, CountOpenHandles());
}

}  // namespace

namespace {

// The links' targets lie below HKEY_LOCAL_MACHINE, where a link names them by their NT name.
const char kTarget[] = "Software\\LmbTest\\PruneTarget";

// A link at the bottom of a chain of empty keys holds its target: it counts as a key that holds
// something, so neither it nor any key above it is deleted, and the walk never enters it (its
// target keeps even the empty keys that the walk would prune inside it).
TEST_F(PruneTest, ALinkIsNeverEnteredNorDeletedAndTheChainAboveItStays) {
    struct Case {
        const char* name;
        std::vector<std::string> target;  // keys below the target; "" is the target itself
        const char* link;                 // below the scratch key
        const char* start;                // where the walk starts
        std::vector<std::string> kept;
    } cases[] = {
        {"an empty target at the bottom of a chain", {""}, "Top\\A\\B\\Link", "Top", {"Top\\A\\B", "Top\\A", "Top"}},
        {"a target that holds a chain of empty keys", {"X\\Y\\Z"}, "Top\\A\\Link", "Top", {"Top\\A", "Top"}},
        {"a link to a key that does not exist", {}, "Top\\A\\Link", "Top", {"Top\\A", "Top"}},
        {"the starting key is itself a link", {"X\\Y"}, "Top\\Link", "Top\\Link", {"Top"}},
    };
    for (const Case& c : cases) {
        DeleteTree(HKEY_LOCAL_MACHINE, kTarget);
        for (const std::string& key : c.target) {
            ASSERT_TRUE(MakeKey(HKEY_LOCAL_MACHINE, key.empty() ? kTarget : std::string(kTarget) + "\\" + key)) << c.name;
        }
        const std::string link = c.link;
        Build({{link.substr(0, link.rfind('\\')), {}}});
        ASSERT_TRUE(MakeLink(HKEY_CURRENT_USER, Path(link), KeyNtName(HKEY_LOCAL_MACHINE, kTarget))) << c.name;
        const std::string before = DescribeTree(HKEY_LOCAL_MACHINE, kTarget);

        EXPECT_EQ(ERROR_NO_MORE_ITEMS, PruneKeyTree(HKEY_CURRENT_USER, Path(c.start).c_str())) << c.name;
        EXPECT_TRUE(IsLink(HKEY_CURRENT_USER, Path(link))) << c.name << ": the link stays";
        for (const std::string& key : c.kept) EXPECT_TRUE(Exists(key)) << c.name << ": " << key << " should stay";
        EXPECT_EQ(before, DescribeTree(HKEY_LOCAL_MACHINE, kTarget)) << c.name << ": the target is untouched";
        DeleteTree(HKEY_CURRENT_USER, Path("Top"));
    }
    DeleteTree(HKEY_LOCAL_MACHINE, kTarget);
}

}  // namespace
