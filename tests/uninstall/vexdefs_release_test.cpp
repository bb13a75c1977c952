// The release of the virus definitions at uninstall: what is read from the setup key, which
// library is loaded from where, which entry points are called with what, and whether the library
// is left loaded. The stand-in VEXDEF32.DLL journals its calls; the registry and module calls of
// the release itself are traced through its import table into the same journal.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "frame/exports.h"
#include "import_hook.h"
#include "standin_journal.h"
#include "registry_backup.h"
#include "test_registry.h"
#include "test_support.h"

namespace {

const char kSetupKey[] = "Software\\Tessmark\\Bramor Lumbra\\Setup";
const char kProductKey[] = "Software\\Tessmark\\Bramor Lumbra";

std::string Hex(DWORD value) {
    char text[16];
    snprintf(text, sizeof text, "%08lX", value);
    return text;
}

// The release's own calls, traced into the journal while a CallTrace lives.
HKEY tracedSetupKey;

LONG WINAPI TraceRegOpenKeyExA(HKEY root, LPCSTR path, DWORD options, REGSAM access, PHKEY key) {
    LONG rc = ImportHook<TraceRegOpenKeyExA>::Original()(root, path, options, access, key);
    if (rc == ERROR_SUCCESS) tracedSetupKey = *key;
    AppendToJournal(std::string("RegOpenKeyExA ") + (root == HKEY_LOCAL_MACHINE ? "HKLM\\" : "other\\") + path +
                    " options=" + std::to_string(options) + " access=" + Hex(access) + " -> " + std::to_string(rc));
    return rc;
}

LONG WINAPI TraceRegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                  LPDWORD count) {
    const DWORD countIn = count != nullptr ? *count : 0;
    LONG rc = ImportHook<TraceRegQueryValueExA>::Original()(key, name, reserved, type, data, count);
    AppendToJournal(std::string("RegQueryValueExA ") + name + (key == tracedSetupKey ? "" : " (other key)") +
                    (type == nullptr ? "" : " (type asked)") + " count=" + std::to_string(countIn) + " -> " +
                    std::to_string(rc));
    return rc;
}

LONG WINAPI TraceRegCloseKey(HKEY key) {
    LONG rc = ImportHook<TraceRegCloseKey>::Original()(key);
    AppendToJournal(std::string("RegCloseKey ") + (key == tracedSetupKey ? "setup key" : "other key") + " -> " +
                    std::to_string(rc));
    return rc;
}

HMODULE WINAPI TraceLoadLibraryA(LPCSTR path) {
    HMODULE module = ImportHook<TraceLoadLibraryA>::Original()(path);
    DWORD error = GetLastError();
    AppendToJournal(std::string("LoadLibraryA ") + path + " -> " + (module != nullptr ? "loaded" : "failed"));
    SetLastError(error);
    return module;
}

FARPROC WINAPI TraceGetProcAddress(HMODULE module, LPCSTR name) {
    FARPROC function = ImportHook<TraceGetProcAddress>::Original()(module, name);
    AppendToJournal(std::string("GetProcAddress ") + name + " -> " + (function != nullptr ? "found" : "missing"));
    return function;
}

BOOL WINAPI TraceFreeLibrary(HMODULE module) {
    const bool isDefinitions = module == GetModuleHandleA("VEXDEF32.DLL");
    BOOL ok = ImportHook<TraceFreeLibrary>::Original()(module);
    AppendToJournal(std::string("FreeLibrary ") + (isDefinitions ? "VEXDEF32" : "other") + " -> " +
                    std::to_string(ok));
    return ok;
}

class CallTrace {
public:
    explicit CallTrace(HMODULE module)
        : regOpen_(&RegOpenKeyExA, "advapi32.dll", "RegOpenKeyExA", module),
          regQuery_(&RegQueryValueExA, "advapi32.dll", "RegQueryValueExA", module),
          regClose_(&RegCloseKey, "advapi32.dll", "RegCloseKey", module),
          load_(&LoadLibraryA, "kernel32.dll", "LoadLibraryA", module),
          lookUp_(&GetProcAddress, "kernel32.dll", "GetProcAddress", module),
          free_(&FreeLibrary, "kernel32.dll", "FreeLibrary", module) {
        tracedSetupKey = nullptr;
    }
    bool ok() const {
        return regOpen_.ok() && regQuery_.ok() && regClose_.ok() && load_.ok() && lookUp_.ok() && free_.ok();
    }

private:
    ImportHook<TraceRegOpenKeyExA> regOpen_;
    ImportHook<TraceRegQueryValueExA> regQuery_;
    ImportHook<TraceRegCloseKey> regClose_;
    ImportHook<TraceLoadLibraryA> load_;
    ImportHook<TraceGetProcAddress> lookUp_;
    ImportHook<TraceFreeLibrary> free_;
};

// Frees every load of the stand-in that an earlier call left behind, so that each case starts
// with no VEXDEF32.DLL in the process.
void UnloadDefinitionsLibrary() {
    for (int i = 0; i < 16; ++i) {
        HMODULE module = GetModuleHandleA("VEXDEF32.DLL");
        if (module == nullptr) return;
        FreeLibrary(module);
    }
}

std::string TempFolder() {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    return std::string(folder) + "lmbvex";
}

// Creates every folder of path (no trailing backslash).
bool CreateFolders(const std::string& path) {
    for (size_t slash = path.find('\\', 3); slash != std::string::npos; slash = path.find('\\', slash + 1)) {
        CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
    }
    return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// A folder path of exactly length characters below the test folder, made of levels short enough
// for the system to create.
std::string FolderOfLength(size_t length) {
    std::string path = TempFolder() + "\\long";
    while (path.size() < length) {
        size_t room = length - path.size();
        if (room <= 1) {
            path += std::string(room, 'x');
        } else {
            path += "\\" + std::string(room - 1 < 60 ? room - 1 : 60, 'd');
        }
    }
    return path;
}

// Fills the stack below the caller with a marker, so that a buffer the release leaves uncleared
// holds letters there rather than the zeros of stack never used.
__attribute__((noinline)) void MarkStackBelow() {
    volatile char marker[16384];
    for (size_t i = 0; i < sizeof marker; ++i) marker[i] = 'M';
}

// Puts a stand-in build (the subfolder of bin/ it was built into) into folder.
bool PlaceStandin(const char* build, const std::string& folder) {
    if (!CreateFolders(folder)) return false;
    std::string from = BinDir() + "\\" + build + "\\VEXDEF32.DLL";
    // The long form lets the copy reach a file whose path is longer than the usual limit.
    return CopyFileA(from.c_str(), ("\\\\?\\" + folder + "\\VEXDEF32.DLL").c_str(), FALSE) != 0;
}

// A definitions entry of byteCount bytes: letters, with the last byte a terminator when asked.
std::string VexDefsValue(int byteCount, bool terminated) {
    std::string value;
    for (int i = 0; i < byteCount; ++i) value += static_cast<char>('A' + i % 26);
    if (terminated && byteCount > 0) value[byteCount - 1] = 0;
    return value;
}

enum class Folder {
    None,              // no "InstallDir" value
    Standin,           // the stand-in's folder
    TrailingBackslash, // the stand-in's folder stored with a backslash at its end
    WithoutUninstall,  // a folder holding the build that lacks VirusDefUninstall
    NoLibrary,         // an existing folder without the library
    Text259Bytes,      // a value of 259 bytes, terminator included: fits the read, not the file name
    Text260Bytes,      // a value of 260 bytes, terminator included: too long for the read
    Length246,         // a folder of 246 characters holding the stand-in: just room for the file name
    Length247,         // a folder of 247 characters holding the stand-in: no room for the file name
};

const LONG kNotRead = -1;

struct ReleaseCase {
    const char* name;
    bool setupKey;
    int vexDefsBytes;  // -1: no "VexDefs" value
    bool vexDefsTerminated;
    DWORD vexDefsType;  // the type is not looked at by the release
    Folder folder;
    int initResult;
    int uninstallResult;
    // What must be seen:
    // The result of each read from the setup key (2: no such value, 234: more data than asked for),
    // or kNotRead when the read must not happen at all.
    LONG vexDefsRead;     // 128 bytes asked for
    LONG installDirRead;  // 259 bytes asked for
    bool loadAttempted;
    bool leftLoaded;  // after the call
    bool initCalled;
    bool uninstallCalled;
    bool freed;
};

const ReleaseCase kReleaseCases[] = {
    // name                                   key    bytes term   type        folder                    init un  VexDefs   InstDir   load   left   init   unin   freed
    {"setup key missing",                     false, 20,  true,  REG_SZ,     Folder::Standin,          1, 1, kNotRead, kNotRead, false, false, false, false, false},
    {"VexDefs missing",                       true,  -1,  true,  REG_SZ,     Folder::Standin,          1, 1, 2,        kNotRead, false, false, false, false, false},
    {"VexDefs of 129 bytes",                  true,  129, true,  REG_SZ,     Folder::Standin,          1, 1, 234,      kNotRead, false, false, false, false, false},
    {"InstallDir missing",                    true,  20,  true,  REG_SZ,     Folder::None,             1, 1, 0,        2,        false, false, false, false, false},
    {"InstallDir of 260 bytes",               true,  20,  true,  REG_SZ,     Folder::Text260Bytes,     1, 1, 0,        234,      false, false, false, false, false},
    {"library not in the folder",             true,  20,  true,  REG_SZ,     Folder::NoLibrary,        1, 1, 0,        0,        true,  false, false, false, false},
    {"VirusDefUninstall missing",             true,  20,  true,  REG_SZ,     Folder::WithoutUninstall, 1, 1, 0,        0,        true,  true,  false, false, false},
    {"VirusDefInit returns 0",                true,  20,  true,  REG_SZ,     Folder::Standin,          0, 1, 0,        0,        true,  true,  true,  false, false},
    {"VirusDefUninstall returns 0",           true,  20,  true,  REG_SZ,     Folder::Standin,          1, 0, 0,        0,        true,  true,  true,  true,  false},
    {"nothing fails",                         true,  20,  true,  REG_SZ,     Folder::Standin,          1, 1, 0,        0,        true,  false, true,  true,  true},
    {"VexDefs of 128 bytes with terminator",  true,  128, true,  REG_SZ,     Folder::Standin,          1, 1, 0,        0,        true,  false, true,  true,  true},
    {"VexDefs of 128 bytes, no terminator",   true,  128, false, REG_BINARY, Folder::Standin,          1, 1, 0,        0,        true,  false, true,  true,  true},
    {"InstallDir with trailing backslash",    true,  20,  true,  REG_SZ,     Folder::TrailingBackslash,1, 1, 0,        0,        true,  false, true,  true,  true},
    {"InstallDir of 259 bytes",               true,  20,  true,  REG_SZ,     Folder::Text259Bytes,     1, 1, 0,        0,        false, false, false, false, false},
    {"folder of 246 characters",              true,  20,  true,  REG_SZ,     Folder::Length246,        1, 1, 0,        0,        true,  false, true,  true,  true},
    {"folder of 247 characters",              true,  20,  true,  REG_SZ,     Folder::Length247,        1, 1, 0,        0,        false, false, false, false, false},
};

class VexDefsRelease : public ::testing::Test {
protected:
    VexDefsRelease() { AddProductKeys(&machineKeys_); }
    KeyBackups machineKeys_;  // the product's keys, given back as the machine had them

    void SetUp() override {
        DeleteTree(HKEY_LOCAL_MACHINE, kProductKey);
        UnloadDefinitionsLibrary();
        ASSERT_TRUE(PlaceStandin("vexdef32", StandinFolder()));
        ASSERT_TRUE(PlaceStandin("vexdef32-without-uninstall", TempFolder() + "\\without-uninstall"));
        ASSERT_TRUE(CreateFolders(TempFolder() + "\\empty"));
    }
    void TearDown() override {
        UnloadDefinitionsLibrary();
        DeleteTree(HKEY_LOCAL_MACHINE, kProductKey);
        RemoveFolderTree(TempFolder());
        SetEnvironmentVariableA("LMB_VEXDEF_INIT_RESULT", nullptr);
        SetEnvironmentVariableA("LMB_VEXDEF_UNINSTALL_RESULT", nullptr);
        SetEnvironmentVariableA("LMB_VEXDEF_HANDLE", nullptr);
    }

    static std::string StandinFolder() { return TempFolder() + "\\standin"; }

    // Writes the case's values; returns the "InstallDir" text stored (empty when none).
    std::string PrepareCase(const ReleaseCase& c) {
        if (!c.setupKey) return std::string();
        EXPECT_TRUE(MakeKey(HKEY_LOCAL_MACHINE, kSetupKey)) << c.name;
        if (c.vexDefsBytes >= 0) {
            std::string value = VexDefsValue(c.vexDefsBytes, c.vexDefsTerminated);
            EXPECT_TRUE(SetRegistryValue(HKEY_LOCAL_MACHINE, kSetupKey, "VexDefs", c.vexDefsType, value.data(),
                                         static_cast<DWORD>(value.size())))
                << c.name;
        }
        std::string folder;
        switch (c.folder) {
        case Folder::None: return std::string();
        case Folder::Standin: folder = StandinFolder(); break;
        case Folder::TrailingBackslash: folder = StandinFolder() + "\\"; break;
        case Folder::WithoutUninstall: folder = TempFolder() + "\\without-uninstall"; break;
        case Folder::NoLibrary: folder = TempFolder() + "\\empty"; break;
        case Folder::Text259Bytes: folder = FolderOfLength(258); break;
        case Folder::Text260Bytes: folder = FolderOfLength(259); break;
        case Folder::Length246:
        case Folder::Length247:
            folder = FolderOfLength(c.folder == Folder::Length246 ? 246 : 247);
            EXPECT_TRUE(PlaceStandin("vexdef32", folder)) << c.name << ": " << folder;
            break;
        }
        EXPECT_TRUE(SetRegistryValue(HKEY_LOCAL_MACHINE, kSetupKey, "InstallDir", REG_SZ, folder.c_str(),
                                     static_cast<DWORD>(folder.size() + 1)))
            << c.name;
        return folder;
    }
};

TEST_F(VexDefsRelease, EachFailureLeavesWhatItShould) {
    StandinJournal journal;
    for (const ReleaseCase& c : kReleaseCases) {
        DeleteTree(HKEY_LOCAL_MACHINE, kProductKey);
        UnloadDefinitionsLibrary();
        SetEnvironmentVariableA("LMB_VEXDEF_INIT_RESULT", std::to_string(c.initResult).c_str());
        SetEnvironmentVariableA("LMB_VEXDEF_UNINSTALL_RESULT", std::to_string(c.uninstallResult).c_str());
        SetEnvironmentVariableA("LMB_VEXDEF_HANDLE", "0BADF00D");
        const std::string folder = PrepareCase(c);
        journal.Clear();
        {
            CallTrace trace(GetModuleHandleA(nullptr));
            ASSERT_TRUE(trace.ok());
            MarkStackBelow();
            UninstVexDefs();
        }
        const std::vector<std::string> lines = journal.Lines();
        const std::string seen = std::string(c.name) + "; journal:\n" + JoinLines(lines);

        // Which reads were made, with how much room, and which of them failed: the reads alone,
        // in order, so that a read with the wrong count or one too many cannot hide behind an
        // outcome that another refusal would also give.
        std::vector<std::string> expectedReads;
        if (c.vexDefsRead != kNotRead) {
            expectedReads.push_back("RegQueryValueExA VexDefs count=128 -> " + std::to_string(c.vexDefsRead));
        }
        if (c.installDirRead != kNotRead) {
            expectedReads.push_back("RegQueryValueExA InstallDir count=259 -> " + std::to_string(c.installDirRead));
        }
        std::vector<std::string> reads;
        for (const std::string& line : lines) {
            if (line.compare(0, 17, "RegQueryValueExA ") == 0) reads.push_back(line);
        }
        EXPECT_EQ(expectedReads, reads) << seen;

        const int load = FindLineStartingWith(lines, "LoadLibraryA ");
        EXPECT_EQ(c.loadAttempted, load >= 0) << seen;
        if (load >= 0) {
            // The folder text as stored, with the file name appended and nothing else changed.
            EXPECT_EQ("LoadLibraryA " + folder + "\\VEXDEF32.DLL -> " +
                          (c.folder == Folder::NoLibrary ? "failed" : "loaded"),
                      lines[load])
                << seen;
        }
        EXPECT_EQ(c.leftLoaded, GetModuleHandleA("VEXDEF32.DLL") != nullptr) << seen;
        EXPECT_EQ(c.initCalled ? 1 : 0, CountLinesStartingWith(lines, "vexdef32: VirusDefInit ")) << seen;
        EXPECT_EQ(c.uninstallCalled ? 1 : 0, CountLinesStartingWith(lines, "vexdef32: VirusDefUninstall ")) << seen;
        EXPECT_EQ(c.freed ? 1 : 0, CountLinesStartingWith(lines, "FreeLibrary VEXDEF32 -> 1")) << seen;
        EXPECT_EQ(c.freed ? 1 : 0, CountLinesStartingWith(lines, "vexdef32: unloaded")) << seen;
        EXPECT_EQ(0, CountLinesStartingWith(lines, "FreeLibrary other")) << seen;

        // The key is opened read-only, and closed once, before anything is loaded, when it opened.
        const int open = FindLineStartingWith(lines, "RegOpenKeyExA ");
        ASSERT_GE(open, 0) << seen;
        EXPECT_EQ(std::string("RegOpenKeyExA HKLM\\") + kSetupKey + " options=0 access=00020019 -> " +
                      (c.setupKey ? "0" : "2"),
                  lines[open])
            << seen;
        const int close = FindLineStartingWith(lines, "RegCloseKey ");
        EXPECT_EQ(c.setupKey ? 1 : 0, CountLinesStartingWith(lines, "RegCloseKey setup key -> 0")) << seen;
        EXPECT_EQ(0, CountLinesStartingWith(lines, "RegCloseKey other")) << seen;
        if (load >= 0) {
            EXPECT_LT(close, load) << seen;
        }

        if (c.initCalled) {
            EXPECT_EQ("vexdef32: VirusDefInit handle-in=00000000 result=" + std::to_string(c.initResult) +
                          (c.initResult != 0 ? " handle-out=0BADF00D" : " handle-out=00000000"),
                      LineStartingWith(lines, "vexdef32: VirusDefInit "))
                << seen;
        }
        if (c.uninstallCalled) {
            // The handle that VirusDefInit filled, and the entry as stored, always terminated.
            std::string text = VexDefsValue(c.vexDefsBytes, c.vexDefsTerminated).c_str();
            EXPECT_EQ("vexdef32: VirusDefUninstall handle=0BADF00D vexdefs-length=" + std::to_string(text.size()) +
                          " vexdefs=" + text + " result=" + std::to_string(c.uninstallResult),
                      LineStartingWith(lines, "vexdef32: VirusDefUninstall "))
                << seen;
        }
    }
}

TEST_F(VexDefsRelease, SuccessfulReleaseRunsInOrderAndFreesTheLibraryOnce) {
    StandinJournal journal;
    ASSERT_TRUE(SetRegistryValue(HKEY_LOCAL_MACHINE, kSetupKey, "VexDefs", REG_SZ, "LUMBRA", 7));
    const std::string folder = StandinFolder();
    ASSERT_TRUE(SetRegistryValue(HKEY_LOCAL_MACHINE, kSetupKey, "InstallDir", REG_SZ, folder.c_str(),
                                 static_cast<DWORD>(folder.size() + 1)));
    {
        CallTrace trace(GetModuleHandleA(nullptr));
        ASSERT_TRUE(trace.ok());
        UninstVexDefs();
    }
    const std::string path = folder + "\\VEXDEF32.DLL";
    const std::vector<std::string> expected = {
        std::string("RegOpenKeyExA HKLM\\") + kSetupKey + " options=0 access=00020019 -> 0",
        "RegQueryValueExA VexDefs count=128 -> 0",
        "RegQueryValueExA InstallDir count=259 -> 0",
        "RegCloseKey setup key -> 0",
        "vexdef32: loaded " + path,
        "LoadLibraryA " + path + " -> loaded",
        "GetProcAddress VirusDefInit -> found",
        "GetProcAddress VirusDefUninstall -> found",
        "vexdef32: VirusDefInit handle-in=00000000 result=1 handle-out=5EED0001",
        "vexdef32: VirusDefUninstall handle=5EED0001 vexdefs-length=6 vexdefs=LUMBRA result=1",
        "vexdef32: unloaded",
        "FreeLibrary VEXDEF32 -> 1",
    };
    EXPECT_EQ(expected, journal.Lines()) << JoinLines(journal.Lines());
    EXPECT_EQ(nullptr, GetModuleHandleA("VEXDEF32.DLL"));
}

TEST_F(VexDefsRelease, LookupsComeBeforeEitherIsJudged) {
    StandinJournal journal;
    ASSERT_TRUE(SetRegistryValue(HKEY_LOCAL_MACHINE, kSetupKey, "VexDefs", REG_SZ, "LUMBRA", 7));
    const std::string folder = TempFolder() + "\\without-uninstall";
    ASSERT_TRUE(SetRegistryValue(HKEY_LOCAL_MACHINE, kSetupKey, "InstallDir", REG_SZ, folder.c_str(),
                                 static_cast<DWORD>(folder.size() + 1)));
    {
        CallTrace trace(GetModuleHandleA(nullptr));
        ASSERT_TRUE(trace.ok());
        UninstVexDefs();
    }
    const std::vector<std::string> lines = journal.Lines();
    const int init = FindLineStartingWith(lines, "GetProcAddress VirusDefInit");
    ASSERT_GE(init, 0) << JoinLines(lines);
    ASSERT_LT(static_cast<size_t>(init + 1), lines.size()) << JoinLines(lines);
    EXPECT_EQ("GetProcAddress VirusDefInit -> found", lines[init]);
    EXPECT_EQ("GetProcAddress VirusDefUninstall -> missing", lines[init + 1]);
    EXPECT_EQ(init + 2, static_cast<int>(lines.size())) << "nothing after the lookups:\n" << JoinLines(lines);
    EXPECT_NE(nullptr, GetModuleHandleA("VEXDEF32.DLL")) << "left loaded";
}

// The exported function of the built DLL, by name and by its ordinal, does the same release.
TEST_F(VexDefsRelease, ExportOfTheBuiltLibrary) {
    StandinJournal journal;
    ASSERT_TRUE(SetRegistryValue(HKEY_LOCAL_MACHINE, kSetupKey, "VexDefs", REG_SZ, "LUMBRA", 7));
    const std::string folder = StandinFolder();
    ASSERT_TRUE(SetRegistryValue(HKEY_LOCAL_MACHINE, kSetupKey, "InstallDir", REG_SZ, folder.c_str(),
                                 static_cast<DWORD>(folder.size() + 1)));
    HMODULE dll = LoadLibraryA(BinPath("_LMBINST.DLL").c_str());
    ASSERT_NE(nullptr, dll);
    FARPROC byName = GetProcAddress(dll, "UninstVexDefs");
    EXPECT_EQ(byName, GetProcAddress(dll, MAKEINTRESOURCEA(6)));
    ASSERT_NE(nullptr, byName);
    reinterpret_cast<LONG(WINAPI*)()>(reinterpret_cast<void*>(byName))();
    FreeLibrary(dll);
    const std::vector<std::string> lines = journal.Lines();
    EXPECT_EQ(1, CountLinesStartingWith(lines, "vexdef32: VirusDefUninstall handle=5EED0001 vexdefs-length=6 vexdefs=LUMBRA"))
        << JoinLines(lines);
    EXPECT_EQ(1, CountLinesStartingWith(lines, "vexdef32: unloaded")) << JoinLines(lines);
    EXPECT_EQ(nullptr, GetModuleHandleA("VEXDEF32.DLL"));
}

}  // namespace
