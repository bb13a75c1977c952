// The folder lookups in the test's Wine prefix: the system's folder values under HKEY_LOCAL_MACHINE
// and the default folder on disk are changed by the tests and put back afterwards. The test
// program's own string table (folders_test.rc) names the values.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/module_state.h"
#include "import_hook.h"
#include "registry_backup.h"
#include "test_registry.h"
#include "shared/folders.h"
#include "test_support.h"

namespace {

const char kWindowsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";
const char kProgramFilesValue[] = "ProgramFilesDir";
const char kCommonFilesValue[] = "CommonFilesDir";
const char kTessmarkKey[] = "Software\\Tessmark\\Folders";
const char kTessmarkValue[] = "TessmarkDir";

const unsigned char kMarker = 0xA5;
const DWORD kBufferSize = 300;

// The machine's own folder values are saved in the registry before a case changes them, and the
// copy goes once they are back: a run that ended before it could put them back (a crash, a kill)
// leaves the copy, and the next run puts them back from it before anything else.
const char kSavedValuesKey[] = "Software\\LmbTest Saved Folder Values";

// Puts one value of HKLM\key back: with the type and data it had, or gone when it had none.
void PutValue(const char* key, const char* name, bool existed, DWORD type, const BYTE* data, DWORD size) {
    HKEY handle = nullptr;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, key, &handle) != ERROR_SUCCESS) return;
    if (existed) RegSetValueExA(handle, name, 0, type, data, size);
    else RegDeleteValueA(handle, name);
    RegCloseKey(handle);
}

// The values a run that ended too soon left saved, put back; returns how many there were.
int PutBackLeftOverValues() {
    HKEY saved = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSavedValuesKey, 0, KEY_READ, &saved) != ERROR_SUCCESS) return 0;
    int putBack = 0;
    for (const char* name : {kProgramFilesValue, kCommonFilesValue}) {
        BYTE data[1024] = {};
        DWORD size = sizeof data;
        DWORD type = REG_NONE;
        if (RegQueryValueExA(saved, name, nullptr, &type, data, &size) != ERROR_SUCCESS) continue;
        printf("%s: put back as it was before a run that ended too soon\n", name);
        PutValue(kWindowsKey, name, type != REG_NONE, type, data, size);  // REG_NONE: it had none
        ++putBack;
    }
    RegCloseKey(saved);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kSavedValuesKey);
    return putBack;
}

// One value of a key as it was, to be put back, and kept in kSavedValuesKey meanwhile.
class SavedValue {
public:
    SavedValue(const char* key, const char* name) : key_(key), name_(name) {
        HKEY handle = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) == ERROR_SUCCESS) {
            DWORD size = sizeof data_;
            existed_ = RegQueryValueExA(handle, name, nullptr, &type_, data_, &size) == ERROR_SUCCESS;
            size_ = existed_ ? size : 0;
            RegCloseKey(handle);
        }
        HKEY saved = nullptr;
        if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kSavedValuesKey, &saved) == ERROR_SUCCESS) {
            RegSetValueExA(saved, name, 0, existed_ ? type_ : REG_NONE, data_, size_);
            RegCloseKey(saved);
        }
    }
    ~SavedValue() {
        PutValue(key_, name_, existed_, type_, data_, size_);
        HKEY saved = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSavedValuesKey, 0, KEY_READ | KEY_SET_VALUE, &saved) != ERROR_SUCCESS) {
            return;
        }
        RegDeleteValueA(saved, name_);
        DWORD values = 1;
        RegQueryInfoKeyA(saved, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr);
        RegCloseKey(saved);
        if (values == 0) RegDeleteKeyA(HKEY_LOCAL_MACHINE, kSavedValuesKey);
    }
    SavedValue(const SavedValue&) = delete;
    SavedValue& operator=(const SavedValue&) = delete;

private:
    const char* key_;
    const char* name_;
    bool existed_ = false;
    DWORD type_ = 0;
    BYTE data_[1024] = {};
    DWORD size_ = 0;
};

// Whether the cases may change this machine's folder values: in a Wine prefix, which is the
// tests' own, always; on Windows, whose 32-bit programs read them, only when asked with
// LMB_TEST_MACHINE_FOLDERS=1. Returns "" when they may, otherwise why not.
std::string MachineFoldersRefusal() {
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr) return "";
    char asked[8] = {};
    if (GetEnvironmentVariableA("LMB_TEST_MACHINE_FOLDERS", asked, sizeof asked) == 1 && asked[0] == '1') return "";
    return "changes this machine's ProgramFilesDir and CommonFilesDir (HKLM\\" + std::string(kWindowsKey) +
           ") for a moment: set LMB_TEST_MACHINE_FOLDERS=1 to run it on Windows";
}

void Record(const char* key, const char* name, DWORD type, const void* data, DWORD size) {
    HKEY handle = nullptr;
    ASSERT_EQ(0, RegCreateKeyA(HKEY_LOCAL_MACHINE, key, &handle)) << key;
    ASSERT_EQ(0, RegSetValueExA(handle, name, 0, type, static_cast<const BYTE*>(data), size)) << name;
    RegCloseKey(handle);
}

void RecordText(const char* key, const char* name, const std::string& text) {
    Record(key, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

void Forget(const char* key, const char* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_WRITE, &handle) != ERROR_SUCCESS) return;
    RegDeleteValueA(handle, name);
    RegCloseKey(handle);
}

// The number of bytes a read of the value needs (with the terminator when one is stored), or 0.
DWORD RecordedSize(const char* key, const char* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return 0;
    DWORD size = 0;
    LONG result = RegQueryValueExA(handle, name, nullptr, nullptr, nullptr, &size);
    RegCloseKey(handle);
    return result == ERROR_SUCCESS ? size : 0;
}

// The recorded text, or "<none>".
std::string Recorded(const char* key, const char* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return "<none>";
    char data[1024] = {};
    DWORD size = sizeof data - 1;
    LONG result = RegQueryValueExA(handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(handle);
    return result == ERROR_SUCCESS ? std::string(data) : "<none>";
}

bool IsFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The program-files folder that the lookups build: right below the Windows folder's drive root.
std::string DefaultProgramFiles() {
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    return std::string(windows, 3) + "Program Files";
}

// A lookup's answer with the caller's buffer filled with a marker beforehand, so that the test
// sees which bytes the lookup wrote.
struct Answer {
    int result;
    std::string text;       // up to the first zero byte within size, or everything within size
    bool wrotePastSize;     // any byte at or beyond size changed
};

Answer Ask(int (*lookup)(char*, DWORD), DWORD size) {
    char buffer[kBufferSize];
    FillMemory(buffer, sizeof buffer, kMarker);
    Answer answer;
    answer.result = lookup(buffer, size);
    DWORD length = 0;
    while (length < size && buffer[length] != '\0') ++length;
    answer.text.assign(buffer, length);
    answer.wrotePastSize = false;
    for (DWORD i = size; i < kBufferSize; ++i) {
        if (static_cast<unsigned char>(buffer[i]) != kMarker) answer.wrotePastSize = true;
    }
    return answer;
}

class FoldersTest : public ::testing::Test {
protected:
    FoldersTest()
        : tessmark_(HKEY_LOCAL_MACHINE, kTessmarkKey),
          defaultProgramFiles_(DefaultProgramFiles()),
          savedProgramFiles_(defaultProgramFiles_ + ".lmbtest-saved") {
        savedInstance_ = moduleState.instanceHandle;
        moduleState.instanceHandle = GetModuleHandleA(nullptr);
        DeleteTree(HKEY_LOCAL_MACHINE, kTessmarkKey);
    }
    void SetUp() override {
        PutBackLeftOverValues();
        const std::string refusal = MachineFoldersRefusal();
        if (!refusal.empty()) GTEST_SKIP() << refusal;
        programFiles_.reset(new SavedValue(kWindowsKey, kProgramFilesValue));
        commonFiles_.reset(new SavedValue(kWindowsKey, kCommonFilesValue));
    }
    ~FoldersTest() override {
        moduleState.instanceHandle = savedInstance_;
        DeleteTree(HKEY_LOCAL_MACHINE, kTessmarkKey);
        PutProgramFilesBack();
        commonFiles_.reset();
        programFiles_.reset();
        for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) RemoveDirectoryA(it->c_str());
    }

    // Takes the default program-files folder out of the way, so that a lookup can create it.
    void MoveProgramFilesAway() {
        ASSERT_TRUE(IsFolder(defaultProgramFiles_));
        ASSERT_TRUE(MoveFileA(defaultProgramFiles_.c_str(), savedProgramFiles_.c_str())) << GetLastError();
        moved_ = true;
    }
    void PutProgramFilesBack() {
        if (!moved_) return;
        RemoveDirectoryA((defaultProgramFiles_ + "\\Common Files").c_str());
        RemoveDirectoryA(defaultProgramFiles_.c_str());
        EXPECT_TRUE(MoveFileA(savedProgramFiles_.c_str(), defaultProgramFiles_.c_str())) << GetLastError();
        moved_ = false;
    }
    // A folder of the test's own, removed again afterwards (with the one subfolder named).
    std::string MakeFolder(const std::string& path) {
        CreateDirectoryA(path.c_str(), nullptr);
        madeFolders_.push_back(path);
        return path;
    }
    void WillRemove(const std::string& path) { madeFolders_.push_back(path); }

    KeyBackup tessmark_;  // the maker's folder key, as the machine had it
    std::unique_ptr<SavedValue> programFiles_;  // made in SetUp, once the values may change
    std::unique_ptr<SavedValue> commonFiles_;
    const std::string defaultProgramFiles_;
    const std::string savedProgramFiles_;
    HINSTANCE savedInstance_ = nullptr;
    bool moved_ = false;
    std::vector<std::string> madeFolders_;
};

TEST_F(FoldersTest, TheDllsOwnStringTableNamesNoneOfTheValues) {
    HMODULE dll = LoadLibraryA(BinPath("_LMBINST.DLL").c_str());
    ASSERT_NE(nullptr, dll);
    for (UINT id : {35u, 59u, 60u, 61u}) {
        char text[MAX_PATH] = {};
        EXPECT_EQ(0, LoadStringA(dll, id, text, MAX_PATH)) << "string " << id << ": " << text;
    }
    // So with the DLL as the module every lookup takes its default, even where a value is recorded.
    moduleState.instanceHandle = dll;
    RecordText(kWindowsKey, kProgramFilesValue, "D:\\Recorded");
    RecordText(kTessmarkKey, kTessmarkValue, "E:\\Recorded");
    EXPECT_EQ(0, Ask(GetProgramFilesFolder, 64).result) << "the default folder exists";
    EXPECT_EQ(0, Ask(GetTessmarkFolder, 64).result) << "the default folder exists";
    FreeLibrary(dll);
}

TEST_F(FoldersTest, ARecordedProgramFilesFolderIsReturnedAsStoredWhenItFits) {
    const std::string recorded = "D:\\Recorded Programs";
    const DWORD exact = static_cast<DWORD>(recorded.size() + 1);
    struct Case {
        const char* name;
        DWORD size;
        int result;
    } cases[] = {
        {"room to spare", 64, 1},
        {"exactly its size", exact, 1},
        {"one byte short: the read fails and the default exists", exact - 1, 0},
    };
    RecordText(kWindowsKey, kProgramFilesValue, recorded);
    for (const Case& c : cases) {
        Answer answer = Ask(GetProgramFilesFolder, c.size);
        EXPECT_EQ(c.result, answer.result) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(recorded, answer.text) << c.name;
        }
        EXPECT_FALSE(answer.wrotePastSize) << c.name;
        EXPECT_EQ(recorded, Recorded(kWindowsKey, kProgramFilesValue)) << c.name << ": left as recorded";
    }
}

TEST_F(FoldersTest, ARecordedValueTooLongForTheBufferTakesTheDefault) {
    RecordText(kWindowsKey, kProgramFilesValue, "D:\\A recorded folder far too long for the buffer");
    MoveProgramFilesAway();
    Answer answer = Ask(GetProgramFilesFolder, 30);
    EXPECT_EQ(1, answer.result);
    EXPECT_EQ(defaultProgramFiles_, answer.text);
    EXPECT_FALSE(answer.wrotePastSize);
    EXPECT_TRUE(IsFolder(defaultProgramFiles_));
    EXPECT_EQ(defaultProgramFiles_, Recorded(kWindowsKey, kProgramFilesValue)) << "the default replaced it";
}

// Strings may be recorded without their terminator: one that fills the caller's buffer is no
// folder, a shorter one is returned terminated.
TEST_F(FoldersTest, ARecordedValueWithoutTerminatorIsTerminatedOrRefused) {
    const std::string text = "D:\\Unterminated folder";  // longer than the default
    const DWORD length = static_cast<DWORD>(text.size());
    // RegSetValueExA counts a REG_SZ's terminator itself when the byte after the given length is
    // 0: the data handed over goes on with a byte that is not.
    const std::string data = text + "X";
    struct Case {
        const char* name;
        DWORD type;
        DWORD size;
        int result;
        std::string folder;
    } cases[] = {
        {"string with room for the end", REG_SZ, length + 4, 1, text},
        {"bytes with room for the end", REG_BINARY, length + 4, 1, text},
        {"string filling the buffer: the default is taken", REG_SZ, length, 1, DefaultProgramFiles()},
        {"bytes filling the buffer: the default is taken", REG_BINARY, length, 1, DefaultProgramFiles()},
    };
    for (const Case& c : cases) {
        Record(kWindowsKey, kProgramFilesValue, c.type, data.data(), length);
        ASSERT_EQ(length, RecordedSize(kWindowsKey, kProgramFilesValue)) << c.name << ": stored without a terminator";
        if (c.folder != text) MoveProgramFilesAway();
        Answer answer = Ask(GetProgramFilesFolder, c.size);
        EXPECT_EQ(c.result, answer.result) << c.name;
        EXPECT_EQ(c.folder, answer.text) << c.name;
        EXPECT_FALSE(answer.wrotePastSize) << c.name;
        PutProgramFilesBack();
    }
}

TEST_F(FoldersTest, TheDefaultProgramFilesFolderIsMadeOnTheWindowsDriveAndRecorded) {
    Forget(kWindowsKey, kProgramFilesValue);
    MoveProgramFilesAway();
    Answer answer = Ask(GetProgramFilesFolder, 64);
    EXPECT_EQ(1, answer.result);
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    EXPECT_EQ(std::string(windows, 3) + "Program Files", answer.text) << "Windows folder " << windows;
    EXPECT_FALSE(answer.wrotePastSize);
    EXPECT_TRUE(IsFolder(answer.text));
    EXPECT_EQ(answer.text, Recorded(kWindowsKey, kProgramFilesValue));

    Answer again = Ask(GetProgramFilesFolder, 64);
    EXPECT_EQ(1, again.result) << "now read back from the record";
    EXPECT_EQ(answer.text, again.text);
}

TEST_F(FoldersTest, ADefaultThatFitsNowhereGivesZeroAndWritesNothingPastTheBuffer) {
    Forget(kWindowsKey, kProgramFilesValue);
    MoveProgramFilesAway();
    const DWORD size = static_cast<DWORD>(defaultProgramFiles_.size());  // one byte short
    Answer answer = Ask(GetProgramFilesFolder, size);
    EXPECT_EQ(0, answer.result);
    EXPECT_FALSE(answer.wrotePastSize);
}

TEST_F(FoldersTest, WithNothingRecordedAndTheDefaultFolderPresentEveryLookupGivesZero) {
    Forget(kWindowsKey, kProgramFilesValue);
    Forget(kWindowsKey, kCommonFilesValue);
    ASSERT_TRUE(IsFolder(defaultProgramFiles_));
    struct Case {
        const char* name;
        int (*lookup)(char*, DWORD);
    } cases[] = {
        {"GetProgramFilesFolder", GetProgramFilesFolder},
        {"GetCommonFilesFolder", GetCommonFilesFolder},
        {"GetTessmarkFolder", GetTessmarkFolder},
        {"GetTessmarkSharedFolder", GetTessmarkSharedFolder},
    };
    for (const Case& c : cases) {
        Answer answer = Ask(c.lookup, 64);
        EXPECT_EQ(0, answer.result) << c.name;
        EXPECT_FALSE(answer.wrotePastSize) << c.name;
        EXPECT_EQ("<none>", Recorded(kWindowsKey, kProgramFilesValue)) << c.name << ": nothing recorded";
        EXPECT_EQ("<none>", Recorded(kWindowsKey, kCommonFilesValue)) << c.name << ": nothing recorded";
    }
}

// A null buffer holds no folder: with a value recorded, and with a default that could be made, every
// lookup gives 0, and nothing is created or recorded.
TEST_F(FoldersTest, ANullBufferGivesZeroAndNothingIsMadeOrRecorded) {
    struct Case {
        const char* name;
        int (*lookup)(char*, DWORD);
    } lookups[] = {
        {"GetProgramFilesFolder", GetProgramFilesFolder},
        {"GetCommonFilesFolder", GetCommonFilesFolder},
        {"GetTessmarkFolder", GetTessmarkFolder},
        {"GetTessmarkSharedFolder", GetTessmarkSharedFolder},
    };
    for (const Case& c : lookups) {
        RecordText(kWindowsKey, kProgramFilesValue, "D:\\Recorded Programs");
        RecordText(kWindowsKey, kCommonFilesValue, "D:\\Recorded Common");
        RecordText(kTessmarkKey, kTessmarkValue, "E:\\Recorded Maker");
        EXPECT_EQ(0, c.lookup(nullptr, 64)) << c.name << ", values recorded";

        Forget(kWindowsKey, kProgramFilesValue);
        Forget(kWindowsKey, kCommonFilesValue);
        DeleteTree(HKEY_LOCAL_MACHINE, kTessmarkKey);
        MoveProgramFilesAway();
        EXPECT_EQ(0, c.lookup(nullptr, 64)) << c.name << ", nothing recorded";
        EXPECT_FALSE(IsFolder(defaultProgramFiles_)) << c.name << ": the default folder was made";
        EXPECT_EQ("<none>", Recorded(kWindowsKey, kProgramFilesValue)) << c.name << ": nothing recorded";
        EXPECT_EQ("<none>", Recorded(kWindowsKey, kCommonFilesValue)) << c.name << ": nothing recorded";
        PutProgramFilesBack();
    }
}

TEST_F(FoldersTest, CommonFilesIsRecordedOrMadeBelowProgramFiles) {
    RecordText(kWindowsKey, kCommonFilesValue, "D:\\Shared Things");
    Answer recorded = Ask(GetCommonFilesFolder, 64);
    EXPECT_EQ(1, recorded.result);
    EXPECT_EQ("D:\\Shared Things", recorded.text);

    // Built from a recorded program-files folder of the test's own.
    const std::string programs = MakeFolder("C:\\lmbtest-programs");
    WillRemove(programs + "\\Common Files");
    RecordText(kWindowsKey, kProgramFilesValue, programs);
    Forget(kWindowsKey, kCommonFilesValue);
    Answer built = Ask(GetCommonFilesFolder, 64);
    EXPECT_EQ(1, built.result);
    EXPECT_EQ(programs + "\\Common Files", built.text);
    EXPECT_TRUE(IsFolder(built.text));
    EXPECT_EQ(built.text, Recorded(kWindowsKey, kCommonFilesValue));
    EXPECT_EQ(0, Ask(GetCommonFilesFolder, static_cast<DWORD>(built.text.size())).result)
        << "recorded now, but one byte too long for the buffer, and the default exists";
}

TEST_F(FoldersTest, CommonFilesDefaultMayFirstMakeTheProgramFilesDefault) {
    Forget(kWindowsKey, kProgramFilesValue);
    Forget(kWindowsKey, kCommonFilesValue);
    MoveProgramFilesAway();
    Answer answer = Ask(GetCommonFilesFolder, 64);
    EXPECT_EQ(1, answer.result);
    EXPECT_EQ(defaultProgramFiles_ + "\\Common Files", answer.text);
    EXPECT_TRUE(IsFolder(answer.text));
    EXPECT_EQ(defaultProgramFiles_, Recorded(kWindowsKey, kProgramFilesValue));
    EXPECT_EQ(answer.text, Recorded(kWindowsKey, kCommonFilesValue));
}

// A program-files folder so long that "\Common Files" does not fit a path buffer after it.
TEST_F(FoldersTest, CommonFilesDefaultBeyondAPathsLengthGivesZero) {
    std::string programs = "C:\\lmbtest-";
    programs.append(250 - programs.size(), 'p');
    RecordText(kWindowsKey, kProgramFilesValue, programs);
    Forget(kWindowsKey, kCommonFilesValue);
    Answer answer = Ask(GetCommonFilesFolder, kBufferSize);
    EXPECT_EQ(0, answer.result);
    EXPECT_EQ("<none>", Recorded(kWindowsKey, kCommonFilesValue));
}

TEST_F(FoldersTest, TessmarkFolderIsRecordedAsStoredOrProgramFilesWithTessmark) {
    RecordText(kTessmarkKey, kTessmarkValue, "E:\\Maker's Home");
    Answer recorded = Ask(GetTessmarkFolder, 64);
    EXPECT_EQ(1, recorded.result);
    EXPECT_EQ("E:\\Maker's Home", recorded.text) << "nothing appended";

    DeleteTree(HKEY_LOCAL_MACHINE, kTessmarkKey);
    RecordText(kWindowsKey, kProgramFilesValue, "D:\\Apps");
    const std::string expected = "D:\\Apps\\Tessmark";
    const DWORD exact = static_cast<DWORD>(expected.size() + 1);
    struct Case {
        const char* name;
        DWORD size;
        int result;
    } cases[] = {
        {"room to spare", 64, 1},
        {"exactly its size", exact, 1},
        {"one byte short", exact - 1, 0},
        {"room for the program-files folder only", 8, 0},
    };
    for (const Case& c : cases) {
        Answer answer = Ask(GetTessmarkFolder, c.size);
        EXPECT_EQ(c.result, answer.result) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(expected, answer.text) << c.name;
        }
        EXPECT_FALSE(answer.wrotePastSize) << c.name;
    }
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kTessmarkKey)) << "the default is not recorded";
    EXPECT_FALSE(IsFolder(expected)) << "nor created";
}

TEST_F(FoldersTest, TessmarkSharedFolderAlwaysEndsInTessmarkShared) {
    RecordText(kWindowsKey, kCommonFilesValue, "D:\\Common");
    const std::string expected = "D:\\Common\\Tessmark Shared";
    const DWORD exact = static_cast<DWORD>(expected.size() + 1);
    struct Case {
        const char* name;
        DWORD size;
        int result;
    } cases[] = {
        {"room to spare", 64, 1},
        {"exactly its size", exact, 1},
        {"one byte short", exact - 1, 0},
    };
    for (const Case& c : cases) {
        Answer answer = Ask(GetTessmarkSharedFolder, c.size);
        EXPECT_EQ(c.result, answer.result) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(expected, answer.text) << c.name;
        }
        EXPECT_FALSE(answer.wrotePastSize) << c.name;
    }

    // Built: the common-files default below the program-files default.
    Forget(kWindowsKey, kProgramFilesValue);
    Forget(kWindowsKey, kCommonFilesValue);
    MoveProgramFilesAway();
    Answer built = Ask(GetTessmarkSharedFolder, 64);
    EXPECT_EQ(1, built.result);
    EXPECT_EQ(defaultProgramFiles_ + "\\Common Files\\Tessmark Shared", built.text);
    EXPECT_FALSE(IsFolder(built.text)) << "never created";
}

// A run that ended before it put the folder values back (here: one that saved them, changed
// them and went no further) has them put back by the next run's start, and its copy goes.
TEST(FolderValues, ARunThatEndedTooSoonHasThemPutBackOnTheNextStart) {
    PutBackLeftOverValues();
    const std::string refusal = MachineFoldersRefusal();
    if (!refusal.empty()) GTEST_SKIP() << refusal;
    const std::string before = Recorded(kWindowsKey, kProgramFilesValue);
    const DWORD commonSize = RecordedSize(kWindowsKey, kCommonFilesValue);
    {
        // What the crashed run did: saved both, changed one, forgot the other; never put them back.
        std::unique_ptr<SavedValue> programFiles(new SavedValue(kWindowsKey, kProgramFilesValue));
        std::unique_ptr<SavedValue> commonFiles(new SavedValue(kWindowsKey, kCommonFilesValue));
        RecordText(kWindowsKey, kProgramFilesValue, "X:\\Left Wrong");
        Forget(kWindowsKey, kCommonFilesValue);
        programFiles.release();  // never destroyed: the run ended here
        commonFiles.release();
    }
    EXPECT_EQ("X:\\Left Wrong", Recorded(kWindowsKey, kProgramFilesValue));
    EXPECT_EQ(2, PutBackLeftOverValues()) << "values put back";
    EXPECT_EQ(before, Recorded(kWindowsKey, kProgramFilesValue));
    EXPECT_EQ(commonSize, RecordedSize(kWindowsKey, kCommonFilesValue));
    HKEY saved = nullptr;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSavedValuesKey, 0, KEY_READ, &saved))
        << "the copy is gone";
    EXPECT_EQ(0, PutBackLeftOverValues()) << "nothing more to put back";
}

// On Windows the cases run only when asked: shown with the Wine marker hidden from the program.
FARPROC WINAPI HideWine(HMODULE module, LPCSTR name) {
    if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0 && strcmp(name, "wine_get_version") == 0) return nullptr;
    return ImportHook<HideWine>::Original()(module, name);
}

TEST(FolderValues, OnWindowsTheyChangeOnlyWhenAsked) {
    char asked[8] = {};
    const bool wasAsked = GetEnvironmentVariableA("LMB_TEST_MACHINE_FOLDERS", asked, sizeof asked) > 0;
    ImportHook<HideWine> hide(&GetProcAddress, "kernel32.dll", "GetProcAddress");
    ASSERT_TRUE(hide.ok());
    for (const char* setting : {"", "0", "yes", "1"}) {
        SetEnvironmentVariableA("LMB_TEST_MACHINE_FOLDERS", setting[0] != 0 ? setting : nullptr);
        const std::string refusal = MachineFoldersRefusal();
        if (strcmp(setting, "1") == 0) {
            EXPECT_EQ("", refusal) << "LMB_TEST_MACHINE_FOLDERS=" << setting;
        } else {
            EXPECT_NE(std::string::npos, refusal.find("set LMB_TEST_MACHINE_FOLDERS=1 to run it on Windows"))
                << "LMB_TEST_MACHINE_FOLDERS=" << setting << ": " << refusal;
        }
    }
    SetEnvironmentVariableA("LMB_TEST_MACHINE_FOLDERS", wasAsked ? asked : nullptr);
}

}  // namespace
