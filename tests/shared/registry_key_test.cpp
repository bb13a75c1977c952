// RegistryKey against the real registry of the test's Wine prefix, in a scratch key under
// HKEY_CURRENT_USER. Every case names itself in its messages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "import_hook.h"
#include "registry_trace.h"
#include "machine_keys_guard.h"
#include "test_registry.h"
#include "test_support.h"
#include "shared/registry_key.h"

namespace {

// The link targets under HKLM\Software\LmbTest, given back as the machine had them.
const testing::Environment* const kMachineKeys =
    testing::AddGlobalTestEnvironment(new MachineKeysGuard({{HKEY_LOCAL_MACHINE, "Software\\LmbTest"}}));

// The value is 13, the number the test names and messages use. These tests expect it where the
// object lacks a root, path, data or output pointer, and from DeleteAllValues when it found no
// value.
const LONG kMissing = ERROR_INVALID_DATA;

// What the registry answers for a call on a null handle, the handle that a failed automatic open
// leaves behind.
LONG NullHandleQueryError() { return RegQueryValueExA(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }
// The size of 2 covers "x" and its terminator, so the arguments after the handle are well formed
// and the null handle is what the call fails on.
LONG NullHandleSetError() {
    return RegSetValueExA(nullptr, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
}
// These helpers ask the running system for its code instead of fixing a number, so the
// expectations hold wherever the platform words the failure differently.
LONG NullHandleDeleteError() { return RegDeleteValueA(nullptr, nullptr); }
LONG NullHandleInfoError() {
    return RegQueryInfoKeyA(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr);
}

// Reads the object's current value as text. A failed read comes back as a marker text, so a
// comparison with the expected text fails and shows why, without a separate check of the code.
std::string ReadString(RegistryKey& key) {
    char data[64] = {};
    DWORD type = 0;
    // One byte is held back from the zero-filled buffer: at most 63 of the 64 bytes are written,
    // so the text is terminated even if the stored data is not. Longer data makes the read fail
    // and gives the marker.
    DWORD size = sizeof data - 1;
    if (key.ReadValue(&type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS) return "<unreadable>";
    return data;
}

// The length counts the terminator, as REG_SZ data should: "blue" is stored as 5 bytes, the size
// that ReadValueSize is later expected to report.
LONG WriteString(RegistryKey& key, const char* text) {
    return key.WriteValue(REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(lstrlenA(text) + 1));
}

// A named call on a RegistryKey, so that one loop can run unlike methods and say which one failed.
// Methods that return a count or a flag pass through the same LONG.
struct Operation {
    const char* name;
    std::function<LONG(RegistryKey&)> call;
};

// Every value and key operation that opens a closed key for itself.
std::vector<Operation> ValueAndKeyOperations() {
    // The order is part of the contract: the test of the default object picks entries 0, 1, 3, 4
    // and 7 by index. An entry put in before the last of these shifts them and pairs a call with
    // another call's expected code; add new ones at the end.
    return {
        {"ReadValue", [](RegistryKey& k) {
             char data[16];
             DWORD type = 0, size = sizeof data;
             return k.ReadValue(&type, reinterpret_cast<BYTE*>(data), &size);
         }},
        {"ReadValueSize", [](RegistryKey& k) {
             DWORD type = 0, size = 0;
             return k.ReadValueSize(&type, &size);
         }},
        {"ReadValueSize without type", [](RegistryKey& k) {
             // The null type pointer takes the path that is answered with 13, so the state checks
             // also cover a call that is refused for its arguments.
             DWORD size = 0;
             return k.ReadValueSize(nullptr, &size);
         }},
        {"WriteValue", [](RegistryKey& k) { return WriteString(k, "written"); }},
        {"WriteValue without data", [](RegistryKey& k) { return k.WriteValue(REG_SZ, nullptr, 0); }},
        {"DeleteValue", [](RegistryKey& k) { return k.DeleteValue(); }},
        {"DeleteAllValues", [](RegistryKey& k) { return k.DeleteAllValues(); }},
        {"QueryCounts", [](RegistryKey& k) {
             DWORD subKeys = 0, values = 0;
             return k.QueryCounts(&subKeys, &values);
         }},
        {"IsEmpty", [](RegistryKey& k) { return k.IsEmpty(); }},
        {"SubKeyCount", [](RegistryKey& k) { return k.SubKeyCount(); }},
        {"ValueCount", [](RegistryKey& k) { return k.ValueCount(); }},
        {"DeleteSubKeys", [](RegistryKey& k) { return k.DeleteSubKeys(); }},
    };
}

// gtest builds a new fixture object for each test, so no test shares a ScratchKey object with
// another. Tests name their keys through Path, which keeps them below the scratch key.
class RegistryKeyTest : public ::testing::Test {
protected:
    RegistryKeyTest() : scratch_("RegistryKey") {}
    std::string Path(const std::string& below = "") const { return scratch_.Path(below); }
    ScratchKey scratch_;
};

// Pins the answer of each operation on an object with neither root nor path. There are three
// kinds: 13 from the object itself, the registry's own code for a null handle, and the fixed
// results of the counting and deleting methods.
TEST_F(RegistryKeyTest, DefaultObjectHasNothingAndEveryOperationSaysSo) {
    SetLastError(0xdeadbeef);
    const LONG nullQuery = NullHandleQueryError();
    const LONG nullSet = NullHandleSetError();
    const LONG nullDelete = NullHandleDeleteError();
    const LONG nullInfo = NullHandleInfoError();
    // A zero here would make the expected code equal to success, and the comparisons below could
    // no longer tell a failed call from one that worked.
    ASSERT_NE(0, nullQuery);
    ASSERT_NE(0, nullSet);
    ASSERT_NE(0, nullDelete);
    ASSERT_NE(0, nullInfo);

    // The expected codes differ by method: the counts give -1, so that a failure is not read as
    // "no subkeys", DeleteSubKeys gives 0, and DeleteKey gives 1 even though there was nothing to
    // delete.
    struct Case {
        const char* name;
        std::function<LONG(RegistryKey&)> call;
        LONG expected;
    } cases[] = {
        {"Open", [](RegistryKey& k) { return k.Open(KEY_READ); }, kMissing},
        {"Create", [](RegistryKey& k) { return k.Create(KEY_WRITE); }, kMissing},
        {"ReadValue", ValueAndKeyOperations()[0].call, nullQuery},
        {"ReadValueSize", ValueAndKeyOperations()[1].call, nullQuery},
        {"WriteValue", ValueAndKeyOperations()[3].call, nullSet},
        {"WriteValue without data", ValueAndKeyOperations()[4].call, kMissing},
        {"DeleteValue", [](RegistryKey& k) { return k.DeleteValue(); }, nullDelete},
        {"DeleteAllValues", [](RegistryKey& k) { return k.DeleteAllValues(); }, kMissing},
        {"QueryCounts", ValueAndKeyOperations()[7].call, nullInfo},
        {"IsEmpty", [](RegistryKey& k) { return k.IsEmpty(); }, nullInfo},
        {"SubKeyCount", [](RegistryKey& k) { return k.SubKeyCount(); }, -1},
        {"ValueCount", [](RegistryKey& k) { return k.ValueCount(); }, -1},
        {"DeleteSubKeys", [](RegistryKey& k) { return k.DeleteSubKeys(); }, 0},
        {"DeleteKey", [](RegistryKey& k) { return k.DeleteKey(1); }, 1},
    };
    for (const Case& c : cases) {
        // Each case gets a new object, so a state left behind by one call cannot decide the next.
        // The checks after the call show that the failed operation gave the object no root,
        // handle, path or name.
        RegistryKey key;
        EXPECT_EQ(c.expected, c.call(key)) << c.name;
        EXPECT_EQ(nullptr, key.RootKey()) << c.name;
        EXPECT_EQ(nullptr, key.Handle()) << c.name;
        EXPECT_EQ(0, key.IsOpen()) << c.name;
        EXPECT_EQ(nullptr, key.SubKeyPath()) << c.name;
        EXPECT_EQ(nullptr, key.ValueName()) << c.name;
    }
}

TEST_F(RegistryKeyTest, ConstructorAndSettersKeepCopiesOfTheirTexts) {
    char path[64];
    char name[64];
    lstrcpyA(path, Path().c_str());
    lstrcpyA(name, "Colour");
    RegistryKey key(HKEY_CURRENT_USER, path, name);
    // Both buffers are overwritten while the object lives. Had it kept the callers' pointers, the
    // getters below would now return "changed".
    lstrcpyA(path, "changed");
    lstrcpyA(name, "changed");
    EXPECT_EQ(HKEY_CURRENT_USER, key.RootKey());
    EXPECT_STREQ(Path().c_str(), key.SubKeyPath());
    EXPECT_STREQ("Colour", key.ValueName());
    EXPECT_EQ(0, key.IsOpen());

    key.SetValueName(nullptr);
    EXPECT_EQ(nullptr, key.ValueName()) << "null name: the key's default value";
    // A null path differs from a null value name: the name then stands for the default value and
    // stays usable, while an object without a path has no key to open and answers 13.
    key.SetSubKeyPath(nullptr);
    EXPECT_EQ(nullptr, key.SubKeyPath());
    EXPECT_EQ(kMissing, key.Open(KEY_READ)) << "no path";

    // SetKey takes a null root without complaint and still stores both texts; the missing root
    // shows only when the key is opened or created.
    key.SetKey(nullptr, "Software", "Name");
    EXPECT_EQ(nullptr, key.RootKey());
    EXPECT_STREQ("Software", key.SubKeyPath());
    EXPECT_STREQ("Name", key.ValueName());
    EXPECT_EQ(kMissing, key.Open(KEY_READ)) << "no root";
    EXPECT_EQ(kMissing, key.Create(KEY_WRITE)) << "no root";
    EXPECT_EQ(0, key.IsOpen());
}

TEST_F(RegistryKeyTest, OpenFindsOnlyExistingKeysAndCreateMakesThem) {
    RegistryKey key(HKEY_CURRENT_USER, Path("New").c_str(), nullptr);
    // The registry's own code is passed on here, not 13, because root and path are both present.
    // The failed open must leave the object closed and must not bring the key into being.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.Open(KEY_READ));
    EXPECT_EQ(0, key.IsOpen());
    EXPECT_EQ(nullptr, key.Handle());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Path("New")));

    // Create both makes the key and leaves it open, so the caller owns an open object afterwards
    // and no separate Open is needed.
    EXPECT_EQ(0, key.Create(KEY_WRITE));
    EXPECT_EQ(1, key.IsOpen());
    EXPECT_NE(nullptr, key.Handle());
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Path("New")));
    key.Close();
    EXPECT_EQ(0, key.IsOpen());
    EXPECT_EQ(nullptr, key.Handle());
    key.Close();  // closing a closed key does nothing

    // The same call that failed at the start now succeeds, on the same object: an earlier failure
    // leaves nothing behind that blocks a later open.
    EXPECT_EQ(0, key.Open(KEY_READ)) << "now it exists";
    EXPECT_EQ(1, key.IsOpen());
}

TEST_F(RegistryKeyTest, ValuesAreWrittenReadAndDeletedByName) {
    RegistryKey key(HKEY_CURRENT_USER, Path("Values").c_str(), "Colour");
    // The key does not exist yet and nobody called Create: the write on a closed object makes it.
    // The later checks depend on this, hence the ASSERT.
    ASSERT_EQ(0, WriteString(key, "blue")) << "creates the key";
    EXPECT_EQ("blue", ReadString(key));

    // Both outputs start with a value the call would not give, so the checks below prove that it
    // filled in each of them.
    DWORD type = 0xdeadbeef;
    DWORD size = 0xdeadbeef;
    EXPECT_EQ(0, key.ReadValueSize(&type, &size));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    // Four letters of "blue" and the terminator: the size is in bytes as stored, so a buffer of
    // this size holds the whole text.
    EXPECT_EQ(5u, size);

    // One object serves several values of its key. Changing the name moves the later reads, writes
    // and deletions to another value, and the value written before stays as it was.
    key.SetValueName(nullptr);
    ASSERT_EQ(0, WriteString(key, "default")) << "the unnamed value";
    EXPECT_EQ("default", ReadString(key));
    key.SetValueName("Colour");
    EXPECT_EQ("blue", ReadString(key)) << "the named value is untouched";

    EXPECT_EQ(0, key.DeleteValue());
    EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, Path("Values"), "Colour"));
    EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, Path("Values"), nullptr));
    // A second deletion reports the registry's "not found" and not success, so a caller that does
    // not care whether the value was there has to accept this code too.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.DeleteValue()) << "already gone";
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.ReadValueSize(&type, &size));
}

TEST_F(RegistryKeyTest, WriteValueWithoutDataCreatesTheKeyAndReturns13) {
    // The steps inside WriteValue show in what is left behind: the key exists, the value does not,
    // and the answer is 13. A caller that gets 13 may therefore still have created an empty key.
    RegistryKey key(HKEY_CURRENT_USER, Path("Created").c_str(), "Colour");
    // The count is taken after the object is built and compared while it still lives, so a handle
    // that only the destructor would close is seen as left open.
    const DWORD handlesBefore = CountOpenHandles();
    EXPECT_EQ(kMissing, key.WriteValue(REG_SZ, nullptr, 4));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Path("Created"))) << "created before the data is checked";
    EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, Path("Created"), "Colour"));
    EXPECT_EQ(0, key.IsOpen());
    EXPECT_EQ(handlesBefore, CountOpenHandles()) << "the key is closed again";
}

// Both pointers are required. With either one missing the call must leave the other output alone,
// which the starting values 0xdeadbeef make visible, and must leave no handle open.
TEST_F(RegistryKeyTest, ReadValueSizeWithAPointerMissingReturns13AndStaysClosed) {
    MakeKey(HKEY_CURRENT_USER, Path("Sized"), {"Colour"});
    RegistryKey key(HKEY_CURRENT_USER, Path("Sized").c_str(), "Colour");
    DWORD type = 0xdeadbeef;
    DWORD size = 0xdeadbeef;
    const DWORD handlesBefore = CountOpenHandles();
    EXPECT_EQ(kMissing, key.ReadValueSize(nullptr, &size));
    EXPECT_EQ(kMissing, key.ReadValueSize(&type, nullptr));
    EXPECT_EQ(0xdeadbeefu, type) << "untouched";
    EXPECT_EQ(0xdeadbeefu, size) << "untouched";
    EXPECT_EQ(0, key.IsOpen());
    EXPECT_EQ(handlesBefore, CountOpenHandles());
}

// Every operation leaves the object as it found it: a closed key is opened for the call and
// closed again, a key its user opened stays open on the same handle.
TEST_F(RegistryKeyTest, AutomaticOpenLeavesTheStateAsFound) {
    for (const Operation& op : ValueAndKeyOperations()) {
        // The key is built again for each operation, because some of them delete values or subkeys
        // and would leave the next one nothing to work on.
        MakeKey(HKEY_CURRENT_USER, Path("State\\Sub"), {"Colour", "Size"});
        {
            RegistryKey key(HKEY_CURRENT_USER, Path("State").c_str(), "Colour");
            const DWORD handlesBefore = CountOpenHandles();
            // The result is dropped on purpose: some entries are refused with 13, and the state
            // rule holds for them as well as for those that succeed.
            op.call(key);
            EXPECT_EQ(0, key.IsOpen()) << op.name << " on a closed key";
            EXPECT_EQ(nullptr, key.Handle()) << op.name << " on a closed key";
            EXPECT_EQ(handlesBefore, CountOpenHandles()) << op.name << " on a closed key: no handle left open";
        }
        // The run on the closed key may just have removed "Colour" or "Sub", so the open run
        // starts from a rebuilt key.
        MakeKey(HKEY_CURRENT_USER, Path("State\\Sub"), {"Colour", "Size"});
        {
            RegistryKey key(HKEY_CURRENT_USER, Path("State").c_str(), "Colour");
            ASSERT_EQ(0, key.Open(KEY_ALL_ACCESS)) << op.name;
            // The flag alone would not notice a key that was closed and opened again. Comparing
            // the handle shows that what the user holds is still the one they opened, with the
            // access they asked for.
            const HKEY handle = key.Handle();
            op.call(key);
            EXPECT_EQ(1, key.IsOpen()) << op.name << " on an open key";
            EXPECT_EQ(handle, key.Handle()) << op.name << " on an open key";
        }
        DeleteTree(HKEY_CURRENT_USER, Path("State"));
    }
}

// Here root and path are set and only the key is missing, yet the reading and deleting calls do
// not answer ERROR_FILE_NOT_FOUND: they give the code for a null handle. A caller cannot tell a
// missing key from these codes and has to call Open to learn the reason.
TEST_F(RegistryKeyTest, AKeyThatCannotBeOpenedGivesTheRegistrysAnswerForNoHandle) {
    RegistryKey key(HKEY_CURRENT_USER, Path("Missing").c_str(), "Colour");
    char data[8];
    DWORD type = 0, size = sizeof data;
    EXPECT_EQ(NullHandleQueryError(), key.ReadValue(&type, reinterpret_cast<BYTE*>(data), &size));
    EXPECT_EQ(NullHandleQueryError(), key.ReadValueSize(&type, &size));
    EXPECT_EQ(NullHandleDeleteError(), key.DeleteValue());
    EXPECT_EQ(NullHandleInfoError(), key.IsEmpty());
    EXPECT_EQ(-1, key.SubKeyCount());
    EXPECT_EQ(-1, key.ValueCount());
    // DeleteAllValues is the exception among these calls: it answers 13, the same as for a key
    // that has no values.
    EXPECT_EQ(kMissing, key.DeleteAllValues());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Path("Missing"))) << "only WriteValue creates";
}

TEST_F(RegistryKeyTest, CountsAndEmptiness) {
    // The numbers of names listed are the expected counts. The unnamed value, written as "",
    // counts like any other, so "default value only" expects 0 subkeys, 1 value and IsEmpty 0.
    struct Case {
        const char* name;
        std::vector<std::string> subKeys;
        std::vector<std::string> values;
    } cases[] = {
        {"empty key", {}, {}},
        {"values only", {}, {"a", "b"}},
        {"default value only", {}, {""}},
        {"subkeys only", {"x", "y", "z"}, {}},
        {"both", {"x"}, {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases) {
        MakeKey(HKEY_CURRENT_USER, Path("Counted"), c.values);
        for (const std::string& sub : c.subKeys) MakeKey(HKEY_CURRENT_USER, Path("Counted\\" + sub));
        RegistryKey key(HKEY_CURRENT_USER, Path("Counted").c_str(), nullptr);
        const LONG subKeys = static_cast<LONG>(c.subKeys.size());
        const LONG values = static_cast<LONG>(c.values.size());
        EXPECT_EQ(subKeys, key.SubKeyCount()) << c.name;
        EXPECT_EQ(values, key.ValueCount()) << c.name;
        // Both counts must be zero for 1: the case "both", with 1 subkey and 4 values, gives 0,
        // and so does a key that holds only one of the two kinds.
        EXPECT_EQ(subKeys == 0 && values == 0 ? 1 : 0, key.IsEmpty()) << c.name;
        // Starting from 0 would let a call that writes nothing pass for the empty key, so both
        // counts start at a value no case expects.
        DWORD seenSubKeys = 0xdeadbeef, seenValues = 0xdeadbeef;
        EXPECT_EQ(0, key.QueryCounts(&seenSubKeys, &seenValues)) << c.name;
        EXPECT_EQ(static_cast<DWORD>(subKeys), seenSubKeys) << c.name;
        EXPECT_EQ(static_cast<DWORD>(values), seenValues) << c.name;
        EXPECT_EQ(0, key.QueryCounts(nullptr, nullptr)) << c.name << ": both counts may be left out";
        DeleteTree(HKEY_CURRENT_USER, Path("Counted"));
    }
}

TEST_F(RegistryKeyTest, CountsOfAKeyThatCannotBeReadAreMinusOne) {
    MakeKey(HKEY_CURRENT_USER, Path("Locked"), {"a"});
    ASSERT_TRUE(LockKey(HKEY_CURRENT_USER, Path("Locked")));
    RegistryKey key(HKEY_CURRENT_USER, Path("Locked").c_str(), nullptr);
    // Shows first that the lock works and that the key is refused, not missing; without this the
    // -1 results below could come from a key that was never there.
    EXPECT_EQ(ERROR_ACCESS_DENIED, key.Open(KEY_READ));
    EXPECT_EQ(-1, key.SubKeyCount());
    EXPECT_EQ(-1, key.ValueCount());
    // IsEmpty has three outcomes: 1 for empty, 0 for not empty, and an error code otherwise. A
    // caller that only tests for non-zero would take this locked key, which holds a value, for an
    // empty one.
    const LONG empty = key.IsEmpty();
    EXPECT_NE(0, empty);
    EXPECT_NE(1, empty) << "an error code, not \"empty\"";
    // The checks since the lock are EXPECTs, which go on after a failure, so this line is reached
    // and the lock does not outlast the test. An ASSERT among them would skip it.
    EXPECT_TRUE(UnlockKey(HKEY_CURRENT_USER, Path("Locked")));
}

// IsEmpty's 1 means "empty" and nothing else: whatever the query fails with, the answer is a
// non-zero code other than 1, so that no caller takes a key it could not look into for empty.
LONG queryInfoAnswer;
// Stands in for RegQueryInfoKeyA and fails with the planned code. It must have the exact signature
// of the system's function and cannot carry data of its own, so the code is handed over in the
// global above.
LONG WINAPI AnswerQueryInfo(HKEY key, LPSTR className, LPDWORD classBytes, LPDWORD reserved, LPDWORD subKeys,
                            LPDWORD maxSubKeyBytes, LPDWORD maxClassBytes, LPDWORD values, LPDWORD maxValueNameBytes,
                            LPDWORD maxValueBytes, LPDWORD securityBytes, PFILETIME written) {
    // ERROR_SUCCESS means that no failure is planned, and the real query runs. A planned failure
    // returns without touching the output pointers.
    if (queryInfoAnswer != ERROR_SUCCESS) return queryInfoAnswer;
    return ImportHook<AnswerQueryInfo>::Original()(key, className, classBytes, reserved, subKeys, maxSubKeyBytes,
                                                   maxClassBytes, values, maxValueNameBytes, maxValueBytes,
                                                   securityBytes, written);
}

TEST_F(RegistryKeyTest, IsEmptyGivesOneOnlyForAKeyReadAsEmpty) {
    // The key has neither subkeys nor values, so the one case in which the real query runs must
    // give 1. The other cases ask about this same empty key and still must not give 1.
    MakeKey(HKEY_CURRENT_USER, Path("Queried"));
    ImportHook<AnswerQueryInfo> hook(&RegQueryInfoKeyA, "advapi32.dll", "RegQueryInfoKeyA");
    ASSERT_TRUE(hook.ok()) << "the program does not import RegQueryInfoKeyA";
    // ERROR_INVALID_FUNCTION has the number 1, the same as the answer "empty". Passed on as it is,
    // it would be read as an empty key, so IsEmpty is expected to turn it into ERROR_CANTREAD; the
    // other codes come back unchanged.
    const struct {
        const char* name;
        LONG queryAnswer;
        LONG expected;
    } cases[] = {
        {"read, no subkeys or values", ERROR_SUCCESS, 1},
        {"ERROR_INVALID_FUNCTION (1)", ERROR_INVALID_FUNCTION, ERROR_CANTREAD},
        {"access denied", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {"invalid handle", ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE},
        {"key deleted", ERROR_KEY_DELETED, ERROR_KEY_DELETED},
    };
    for (const auto& c : cases) {
        queryInfoAnswer = c.queryAnswer;
        RegistryKey key(HKEY_CURRENT_USER, Path("Queried").c_str(), nullptr);
        EXPECT_EQ(c.expected, key.IsEmpty()) << c.name;
    }
    // The planned answer is a global and outlives the test, so it goes back to the setting that
    // lets the real query run.
    queryInfoAnswer = ERROR_SUCCESS;
}

TEST_F(RegistryKeyTest, DeleteAllValuesRemovesEveryValueAndReports13WhenThereWasNone) {
    MakeKey(HKEY_CURRENT_USER, Path("Full\\Sub"), {"kept"});
    MakeKey(HKEY_CURRENT_USER, Path("Full"), {"", "one", "two", "three", "four"});
    // The object names the value "one", but DeleteAllValues ignores that name: all five values go,
    // the unnamed one included.
    RegistryKey key(HKEY_CURRENT_USER, Path("Full").c_str(), "one");
    EXPECT_EQ(0, key.DeleteAllValues());
    EXPECT_EQ(0, key.ValueCount());
    EXPECT_EQ(1, key.SubKeyCount()) << "subkeys stay";
    EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, Path("Full\\Sub"), "kept")) << "values of subkeys stay";
    // The result tells whether there were values to visit: 0 the first time, 13 once the key is
    // empty. A caller that only wants the key emptied should accept both.
    EXPECT_EQ(kMissing, key.DeleteAllValues()) << "nothing left to delete";
}

// A handle that may only read cannot delete: every value is visited once and the call ends.
TEST_F(RegistryKeyTest, DeleteAllValuesEndsWhenValuesCannotBeDeleted) {
    MakeKey(HKEY_CURRENT_USER, Path("ReadOnly"), {"one", "two", "three"});
    RegistryKey key(HKEY_CURRENT_USER, Path("ReadOnly").c_str(), nullptr);
    // The object uses the handle its user opened instead of opening the key with more rights, and
    // that is how the test gets every deletion refused.
    ASSERT_EQ(0, key.Open(KEY_READ));
    // Success here does not mean that the values are gone. Who needs to know that has to ask
    // ValueCount afterwards, which still gives 3.
    EXPECT_EQ(0, key.DeleteAllValues()) << "values were found";
    EXPECT_EQ(3, key.ValueCount()) << "none could go";
    EXPECT_EQ(1, key.IsOpen());
}

// DeleteKey answers 1 in each of these cases, also when the platform refused or the key was never
// there. Whether the key is gone can only be learned by looking for it, as the test does with
// KeyExists.
TEST_F(RegistryKeyTest, DeleteKeyWithAndWithoutSubkeys) {
    struct Case {
        const char* name;
        bool hasSubKeys;
        int withSubKeys;
        bool gone;
    } cases[] = {
        {"no subkeys, withSubKeys 0", false, 0, true},
        {"no subkeys, withSubKeys 1", false, 1, true},
        {"subkeys, withSubKeys 0: the platform refuses, unreported", true, 0, false},
        {"subkeys, withSubKeys 1: the whole tree goes", true, 1, true},
    };
    for (const Case& c : cases) {
        MakeKey(HKEY_CURRENT_USER, Path("Doomed"), {"a"});
        if (c.hasSubKeys) {
            MakeKey(HKEY_CURRENT_USER, Path("Doomed\\One\\Deeper\\Deepest"), {"b"});
            MakeKey(HKEY_CURRENT_USER, Path("Doomed\\One\\Beside"));
            MakeKey(HKEY_CURRENT_USER, Path("Doomed\\Two"), {"c"});
        }
        RegistryKey key(HKEY_CURRENT_USER, Path("Doomed").c_str(), "a");
        EXPECT_EQ(1, key.DeleteKey(c.withSubKeys)) << c.name;
        EXPECT_EQ(!c.gone, KeyExists(HKEY_CURRENT_USER, Path("Doomed"))) << c.name;
        if (!c.gone) {
            // The count covers direct subkeys only: "One" and "Two" make 2, while "Deeper",
            // "Deepest" and "Beside" lie further down and are not counted.
            EXPECT_EQ(2, key.SubKeyCount()) << c.name << ": nothing below was touched";
        }
        EXPECT_EQ(0, key.IsOpen()) << c.name;
        DeleteTree(HKEY_CURRENT_USER, Path("Doomed"));
    }
    RegistryKey missing(HKEY_CURRENT_USER, Path("NeverThere").c_str(), nullptr);
    EXPECT_EQ(1, missing.DeleteKey(1)) << "a missing key: still 1";
}

TEST_F(RegistryKeyTest, DeleteKeyOnAnOpenObjectClosesItFirst) {
    MakeKey(HKEY_CURRENT_USER, Path("OpenDoomed\\Sub"));
    RegistryKey key(HKEY_CURRENT_USER, Path("OpenDoomed").c_str(), nullptr);
    ASSERT_EQ(0, key.Open(KEY_ALL_ACCESS));
    // Taken while the object holds its one handle. One less afterwards means that this handle was
    // closed and that the walk over "Sub" left none of its own open.
    const DWORD handlesOpen = CountOpenHandles();
    EXPECT_EQ(1, key.DeleteKey(1));
    EXPECT_EQ(0, key.IsOpen());
    EXPECT_EQ(nullptr, key.Handle());
    EXPECT_EQ(handlesOpen - 1, CountOpenHandles()) << "its handle was closed";
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Path("OpenDoomed")));
}

// Without a path, or with an empty one, there is no key of the object's own: the root it was given
// stays with everything below it. The registry calls are watched at the import table, since
// RegDeleteKeyA refuses a null path by itself and the key's survival alone would prove nothing.
std::vector<std::string> deleteCalls;

// The call is noted before it is passed on. The path is put in quotes, so that an empty path shows
// as "" and can be told from a null one.
LONG WINAPI WatchRegDeleteKeyA(HKEY root, LPCSTR path) {
    deleteCalls.push_back(std::string("RegDeleteKeyA ") + (path != nullptr ? "\"" + std::string(path) + "\"" : "null"));
    return ImportHook<WatchRegDeleteKeyA>::Original()(root, path);
}

// Only the name is noted, since the test expects no enumeration at all and one entry is enough to
// fail it.
LONG WINAPI WatchRegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD length, LPDWORD reserved, LPSTR className,
                               LPDWORD classLength, PFILETIME lastWrite) {
    deleteCalls.push_back("RegEnumKeyExA");
    return ImportHook<WatchRegEnumKeyExA>::Original()(key, index, name, length, reserved, className, classLength,
                                                      lastWrite);
}

TEST_F(RegistryKeyTest, DeleteKeyWithoutAPathLeavesTheRootAlone) {
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {{"null path", nullptr}, {"empty path", ""}};
    for (const Case& c : cases) {
        MakeKey(HKEY_CURRENT_USER, Path("Root"), {"mine"});
        // A subkey with a value gives a mistaken walk something to destroy, so the damage would
        // show in the registry as well as in the recorded calls.
        MakeKey(HKEY_CURRENT_USER, Path("Root\\Below"), {"x"});
        HKEY root = nullptr;
        // An opened key serves as the root in place of HKEY_CURRENT_USER. If the empty path were
        // followed, the loss would be this scratch key and not the user's whole hive.
        ASSERT_EQ(0, RegOpenKeyExA(HKEY_CURRENT_USER, Path("Root").c_str(), 0, KEY_ALL_ACCESS, &root));
        deleteCalls.clear();
        {
            // The walk's own calls (ntdll's, looked up at run time) are traced as well.
            RegistryTrace traced;
            // The hooks live only inside this block, so that building the keys before it and
            // DeleteTree after it are not recorded as calls of DeleteKey.
            ImportHook<WatchRegDeleteKeyA> deletes(&RegDeleteKeyA, "advapi32.dll", "RegDeleteKeyA");
            ImportHook<WatchRegEnumKeyExA> enums(&RegEnumKeyExA, "advapi32.dll", "RegEnumKeyExA");
            ASSERT_TRUE(traced.ok() && deletes.ok() && enums.ok());
            RegistryKey key(root, c.path, nullptr);
            EXPECT_EQ(1, key.DeleteKey(1)) << c.name;
        }
        // Only enumerations and deletions count against the object; other traced calls, such as
        // opening a key, are allowed.
        for (const std::string& line : registryTrace) {
            EXPECT_FALSE(StartsWith(line, "enum") || StartsWith(line, "delete")) << c.name << ": " << line;
        }
        EXPECT_EQ(std::vector<std::string>{}, deleteCalls) << c.name << ": nothing deleted, nothing walked";
        EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, Path("Root"), "mine")) << c.name;
        EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, Path("Root\\Below"), "x")) << c.name;
        // The test opened this handle and closes it itself, after the object that was given it as
        // a root has gone out of scope.
        RegCloseKey(root);
        DeleteTree(HKEY_CURRENT_USER, Path("Root"));
    }
}

// DeleteSubKeys removes whole branches, here three levels down through "AAA", and stops short of
// the object's own key. Its 1 does not say that anything was deleted: the second call finds no
// subkeys and gives 1 as well.
TEST_F(RegistryKeyTest, DeleteSubKeysEmptiesTheKeyButKeepsItAndItsValues) {
    MakeKey(HKEY_CURRENT_USER, Path("Parent"), {"mine"});
    MakeKey(HKEY_CURRENT_USER, Path("Parent\\A\\AA\\AAA"), {"x"});
    MakeKey(HKEY_CURRENT_USER, Path("Parent\\A\\AB"));
    MakeKey(HKEY_CURRENT_USER, Path("Parent\\B"), {"y"});
    RegistryKey key(HKEY_CURRENT_USER, Path("Parent").c_str(), nullptr);
    EXPECT_EQ(1, key.DeleteSubKeys());
    EXPECT_EQ(0, key.SubKeyCount());
    EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, Path("Parent"), "mine"));
    EXPECT_EQ(1, key.DeleteSubKeys()) << "nothing left: still 1";
}

// A subkey that holds a key nobody may read cannot be emptied, so it cannot be deleted: the walk
// steps over it, deletes the subkeys after it, and ends.
TEST_F(RegistryKeyTest, DeleteSubKeysEndsWhenASubkeyCannotBeDeleted) {
    MakeKey(HKEY_CURRENT_USER, Path("Stuck\\A\\Inner"));
    MakeKey(HKEY_CURRENT_USER, Path("Stuck\\B\\Inner"));
    MakeKey(HKEY_CURRENT_USER, Path("Stuck\\C"));
    // "A" is locked because it comes first. A walk that went back to the first subkey after each
    // attempt would meet "A" again and again, and would neither reach "B" and "C" nor end.
    ASSERT_TRUE(LockKey(HKEY_CURRENT_USER, Path("Stuck\\A")));
    RegistryKey key(HKEY_CURRENT_USER, Path("Stuck").c_str(), nullptr);
    EXPECT_EQ(1, key.DeleteSubKeys());
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Path("Stuck\\A"))) << "the locked subkey stays";
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Path("Stuck\\B")));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Path("Stuck\\C")));
    // The remaining "A" also keeps the parent from being deleted, and the 1 does not tell. Only
    // the check for the key shows that the tree is still there.
    EXPECT_EQ(1, key.DeleteKey(1)) << "also ends, and reports nothing";
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Path("Stuck\\A")));
    EXPECT_TRUE(UnlockKey(HKEY_CURRENT_USER, Path("Stuck\\A")));
}

// Renaming the value keeps the key; naming another key closes it, and no handle is left behind.
TEST_F(RegistryKeyTest, SettersThatNameAnotherKeyCloseIt) {
    // The flag staysOpen is used three ways: as the expected IsOpen, to choose between the old
    // handle and null, and as the number of handles above the starting count.
    struct Case {
        const char* name;
        std::function<void(RegistryKey&)> set;
        int staysOpen;
    } cases[] = {
        {"SetValueName", [](RegistryKey& k) { k.SetValueName("Other"); }, 1},
        {"SetValueName(null)", [](RegistryKey& k) { k.SetValueName(nullptr); }, 1},
        {"SetRoot", [](RegistryKey& k) { k.SetRoot(HKEY_LOCAL_MACHINE); }, 0},
        {"SetSubKeyPath", [](RegistryKey& k) { k.SetSubKeyPath("Software"); }, 0},
        {"SetKey", [](RegistryKey& k) { k.SetKey(HKEY_CURRENT_USER, "Software", "Other"); }, 0},
    };
    MakeKey(HKEY_CURRENT_USER, Path("Setters"));
    for (const Case& c : cases) {
        // Counted before the object exists, so this is the number with the key closed. If it is
        // 50, SetValueName must leave 51 and SetRoot 50; 51 after SetRoot would mean that the old
        // handle was dropped without being closed.
        const DWORD handlesClosed = CountOpenHandles();
        RegistryKey key(HKEY_CURRENT_USER, Path("Setters").c_str(), "Colour");
        ASSERT_EQ(0, key.Open(KEY_READ)) << c.name;
        // Kept so that a renamed value can be shown to leave the very same handle in place, not a
        // newly opened one.
        const HKEY handle = key.Handle();
        c.set(key);
        EXPECT_EQ(c.staysOpen, key.IsOpen()) << c.name;
        EXPECT_EQ(c.staysOpen ? handle : nullptr, key.Handle()) << c.name;
        EXPECT_EQ(handlesClosed + c.staysOpen, CountOpenHandles()) << c.name;
    }
}

TEST_F(RegistryKeyTest, OpeningAnOpenKeyAgainKeepsOneHandle) {
    MakeKey(HKEY_CURRENT_USER, Path("Twice"));
    RegistryKey key(HKEY_CURRENT_USER, Path("Twice").c_str(), nullptr);
    const DWORD handlesBefore = CountOpenHandles();
    ASSERT_EQ(0, key.Open(KEY_READ));
    // Each further Open or Create succeeds with another access, so it has to replace the handle.
    // Three successful calls must still add up to one open handle.
    EXPECT_EQ(0, key.Open(KEY_ALL_ACCESS));
    EXPECT_EQ(0, key.Create(KEY_WRITE));
    EXPECT_EQ(handlesBefore + 1, CountOpenHandles());
    // The key is removed behind the object's back while it still holds a handle. The next Open
    // must give that handle up even though it gets no new one, so the object ends closed and the
    // count is back at its start.
    DeleteTree(HKEY_CURRENT_USER, Path("Twice"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.Open(KEY_READ)) << "after the key is gone";
    EXPECT_EQ(0, key.IsOpen());
    EXPECT_EQ(handlesBefore, CountOpenHandles()) << "the old handle was closed, not lost";
}

TEST_F(RegistryKeyTest, DestructionClosesAnOpenKey) {
    MakeKey(HKEY_CURRENT_USER, Path("Scoped"));
    const DWORD handlesBefore = CountOpenHandles();
    {
        RegistryKey key(HKEY_CURRENT_USER, Path("Scoped").c_str(), nullptr);
        ASSERT_EQ(0, key.Open(KEY_READ));
        // Shows that the open handle appears in the count. Without this, the equality after the
        // block would also hold if the counter missed such handles.
        EXPECT_EQ(handlesBefore + 1, CountOpenHandles());
    }
    EXPECT_EQ(handlesBefore, CountOpenHandles());
}

}  // namespace

namespace {

// The target lies outside the scratch key, below the part of HKEY_LOCAL_MACHINE that kMachineKeys
// guards, so a deletion that follows the link hits a tree the test can compare.
const char kLinkTarget[] = "Software\\LmbTest\\KeyTarget";

// A target with subkeys and values on every level, and one without subkeys.
const std::vector<std::pair<std::string, std::vector<std::string>>> kDeepTarget = {
    {"", {"Kept"}}, {"Sub", {"Inner"}}, {"Sub\\Deeper", {"x", ""}}, {"Empty", {}}};
// In both lists the first text is the path below the target, with "" for the target itself, and
// the second holds the names of its values, with "" for the unnamed one.
const std::vector<std::pair<std::string, std::vector<std::string>>> kFlatTarget = {{"", {"One", "Two"}}};

// Adds a link target to the scratch key of the base fixture. The target is rebuilt for each case
// and removed when the test ends.
class RegistryKeyLinks : public RegistryKeyTest {
protected:
    // The target is not below the scratch key, so it needs a removal of its own. In the destructor
    // it also happens when an ASSERT leaves the test early.
    ~RegistryKeyLinks() override { DeleteTree(HKEY_LOCAL_MACHINE, kLinkTarget); }
    // Builds the target from nothing, so that what an earlier case left or damaged cannot affect
    // this one. A null list leaves the target missing, which makes the link of that case point
    // nowhere.
    void MakeTarget(const std::vector<std::pair<std::string, std::vector<std::string>>>* target) {
        DeleteTree(HKEY_LOCAL_MACHINE, kLinkTarget);
        if (target == nullptr) return;
        for (const auto& key : *target) {
            MakeKey(HKEY_LOCAL_MACHINE, key.first.empty() ? kLinkTarget : std::string(kLinkTarget) + "\\" + key.first,
                    key.second);
        }
    }
};

// DeleteKey and DeleteSubKeys delete a link as the link: the target keeps every subkey and value.
// An object whose own key is a link: DeleteKey removes the link, DeleteSubKeys walks nothing.
TEST_F(RegistryKeyLinks, LinksAreDeletedAsLinksAndNeverWalked) {
    typedef std::vector<std::pair<std::string, std::vector<std::string>>> Target;
    struct Case {
        const char* name;
        const Target* target;
        const char* link;    // below the scratch key's "Doomed"; "" makes Doomed itself the link
        const char* call;    // "DeleteKey(1)", "DeleteKey(0)", "DeleteSubKeys", "open, DeleteSubKeys"
        bool doomedGoes;     // whether Doomed, the object's key, is gone afterwards
        // True only where the object's own key is the link and DeleteSubKeys is called: that
        // method keeps the object's key, and here this key is the link itself.
        bool linkStays;
    } cases[] = {
        {"DeleteKey(1), a link below to a key with subkeys", &kDeepTarget, "A link", "DeleteKey(1)", true, false},
        {"DeleteKey(1), a link a few levels down to a key without subkeys", &kFlatTarget, "One\\Two\\Link",
         "DeleteKey(1)", true, false},
        {"DeleteKey(1), a link to a key that does not exist", nullptr, "One\\Link", "DeleteKey(1)", true, false},
        {"DeleteKey(1), the object's key is a link", &kDeepTarget, "", "DeleteKey(1)", true, false},
        {"DeleteKey(0), the object's key is a link", &kFlatTarget, "", "DeleteKey(0)", true, false},
        {"DeleteSubKeys, a link below", &kDeepTarget, "One\\Link", "DeleteSubKeys", false, false},
        {"DeleteSubKeys, the object's key is a link", &kDeepTarget, "", "DeleteSubKeys", false, true},
        {"DeleteSubKeys on an object opened through its link", &kDeepTarget, "", "open, DeleteSubKeys", false, true},
    };
    for (const Case& c : cases) {
        MakeTarget(c.target);
        const std::string doomed = Path("Doomed");
        // "One\\Link" gives Doomed\One\Link, and "" gives Doomed itself.
        const std::string link = c.link[0] != 0 ? doomed + "\\" + c.link : doomed;
        if (c.link[0] != 0) {
            MakeKey(HKEY_CURRENT_USER, doomed, {"a"});
            MakeKey(HKEY_CURRENT_USER, doomed + "\\Beside", {"b"});
            // Makes the key the link will stand in, by cutting off the last part of its path:
            // Doomed\One for "One\\Link". For "A link" this is Doomed, which is already there.
            MakeKey(HKEY_CURRENT_USER, link.substr(0, link.rfind('\\')));
        }
        ASSERT_TRUE(MakeLink(HKEY_CURRENT_USER, link, KeyNtName(HKEY_LOCAL_MACHINE, kLinkTarget))) << c.name;
        // Taken after the link is made and just before the call, so that a difference afterwards
        // can only come from the deletion.
        const std::string before = DescribeTree(HKEY_LOCAL_MACHINE, kLinkTarget);

        RegistryKey key(HKEY_CURRENT_USER, doomed.c_str(), nullptr);
        const std::string call = c.call;
        if (call == "DeleteKey(1)" || call == "DeleteKey(0)") {
            EXPECT_EQ(1, key.DeleteKey(call == "DeleteKey(1)" ? 1 : 0)) << c.name;
        } else {
            if (call == "open, DeleteSubKeys") {
                // The open goes through the link, so a walk from the handle it yields would reach
                // the target's subkeys. This case shows that DeleteSubKeys holds back even when
                // the object is already open.
                ASSERT_EQ(0, key.Open(KEY_ALL_ACCESS)) << c.name;
            }
            EXPECT_EQ(1, key.DeleteSubKeys()) << c.name;
            // Gives up the handle of the case that opened the key; for the other cases the object
            // is closed already and nothing happens.
            key.Close();
        }
        EXPECT_EQ(before, DescribeTree(HKEY_LOCAL_MACHINE, kLinkTarget)) << c.name << ": the target is unchanged";
        EXPECT_EQ(c.linkStays, IsLink(HKEY_CURRENT_USER, link)) << c.name << ": the link";
        if (c.link[0] != 0) {
            EXPECT_EQ(!c.doomedGoes, KeyExists(HKEY_CURRENT_USER, doomed)) << c.name << ": the object's key";
            // Where DeleteSubKeys was called, Doomed must keep its value "a" as well. This tells a
            // key that was left alone from one that was deleted and made again empty.
            EXPECT_EQ(!c.doomedGoes, ValueExists(HKEY_CURRENT_USER, doomed, "a")) << c.name << ": its value";
            // "Beside" is an ordinary subkey and must go in each case with a link below. It proves
            // that the walk did run, so an unharmed target is not merely the result of a call that
            // did nothing.
            EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, doomed + "\\Beside")) << c.name << ": the key beside the link";
        }
        // Clears what the case was meant to leave, be it Doomed or the link in its place, so that
        // the next case can build its own.
        DeleteTree(HKEY_CURRENT_USER, doomed);
    }
}

}  // namespace
