// The trace on the debugger's output channel. One table of calls covers every export and its main
// outcomes; the program runs four times (with --trace-switch=unset, empty or 0 on its command line,
// and without it for 1) and sets LMBINST_TRACE in its own environment to match. Off, the channel carries nothing but the
// fix-up's failure messages; on, each case's decisive lines come in order. Either way the results
// are the same. Long and non-ASCII texts are cut and escaped within 512 bytes.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "debug_messages.h"
#include "engine_window_process.h"
#include "frame/exports.h"
#include "frame/module_state.h"
#include "frame/trace.h"
#include "helpfix_files.h"
#include "registry_backup.h"
#include "test_registry.h"
#include "test_support.h"
#include "updater_standin_control.h"

namespace {

// The arrange steps create, change and delete keys under these paths, and the expected lines quote
// several of them, so they have to match the paths the exports use.
const char kSetupKey[] = "Software\\Tessmark\\Bramor Lumbra\\Setup";
const char kProductKey[] = "Software\\Tessmark\\Bramor Lumbra";
const char kSequencesKey[] = "Software\\Tessmark\\Fernwire\\Sequences";
const char kMakerManagerKey[] = "Software\\Classes\\CLSID\\{8E4F1200-2B61-11D3-9D7A-0060973C5A14}";
// The lock and the marker are found by name alone. If either name differed from the one the
// exports use, the cases would arrange and clean up objects that the exports never look at.
const char kLockName[] = "LumbraInstallLock";
const char kMarkerName[] = "LumbraIsInstalled";
const size_t kLongestLine = 511;  // 512 bytes with the terminator

// The setting this run was given, and whether it switches the trace on.
// (An argument, not an environment variable, so that a runner on Windows can give it too.)
std::string SwitchSetting() {
    const std::string line = GetCommandLineA();
    const std::string option = "--trace-switch=";
    const size_t at = line.find(option);
    // A run without the option is the one with the trace on.
    if (at == std::string::npos) return "1";
    const size_t start = at + option.size();
    // The value ends at the next blank. When the option is last on the line, find_first_of gives
    // npos, and the huge length that results is clamped by substr to the rest of the line.
    return line.substr(start, line.find_first_of(" \t", start) - start);
}
bool TraceIsOn() { return SwitchSetting() == "1"; }

void ApplySwitch() {
    const std::string setting = SwitchSetting();
    // A null value removes the variable, which is a different state from a variable that exists
    // with an empty value; "unset" and "empty" cover one each.
    SetEnvironmentVariableA("LMBINST_TRACE", setting == "unset" ? nullptr : setting == "empty" ? "" : setting.c_str());
}

// Builds the listing shown in failure messages, one indented line for each message sent.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "    " + Printable(line) + "\n";
    return text;
}

// ---- fixtures ----

// Forgets this process's lock handle, as a fresh load of the DLL would have it.
void DropLock() {
    // The handle is closed and then cleared, so a second call does nothing and the next
    // SingleInstanceInit starts without a lock of its own.
    if (moduleState.lockHandle != nullptr) CloseHandle(moduleState.lockHandle);
    moduleState.lockHandle = nullptr;
}

void DeleteMarker() {
    // A global atom is reference counted and each delete takes away one reference, so the loop
    // goes on until the name is no longer found. A single delete would leave a marker that had
    // been added twice.
    for (ATOM atom; (atom = GlobalFindAtomA(kMarkerName)) != 0;) GlobalDeleteAtom(atom);
}

// Writes the in-process server entry that COM reads for the maker's class, and passes the number
// of classes through an environment variable. The cases use 1 to have the removal refused and 0 to
// have it allowed. World's destructor takes away both the key and the variable.
bool RegisterMakerManager(int classes) {
    const std::string server = std::string(kMakerManagerKey) + "\\InprocServer32";
    const std::string path = BinPath("catmgr_standin.dll");
    SetEnvironmentVariableA("LMB_CATMGR_CLASSES", std::to_string(classes).c_str());
    // The size of a REG_SZ value counts the terminator: path.size() + 1 here, and 5 for "Both"
    // below. The second value is not written if the first one fails.
    return SetRegistryValue(HKEY_LOCAL_MACHINE, server, nullptr, REG_SZ, path.c_str(),
                            static_cast<DWORD>(path.size() + 1)) &&
           SetRegistryValue(HKEY_LOCAL_MACHINE, server, "ThreadingModel", REG_SZ, "Both", 5);
}

bool SetSetupValues(const std::string& vexDefs, const std::string& installDir) {
    return SetRegistryValue(HKEY_LOCAL_MACHINE, kSetupKey, "VexDefs", REG_SZ, vexDefs.c_str(),
                            static_cast<DWORD>(vexDefs.size() + 1)) &&
           SetRegistryValue(HKEY_LOCAL_MACHINE, kSetupKey, "InstallDir", REG_SZ, installDir.c_str(),
                            static_cast<DWORD>(installDir.size() + 1));
}

void CopyLumbraFixture(const TempFolder& folder) {
    for (const char* name : {"LMBDISK.CNT", "LMBDISK.HLP", "LmbTools.cnt", "LmbTools.hlp"}) {
        // The export rewrites the contents files in place, so it is given copies; FALSE lets a
        // copy replace a file already there.
        CopyFileA((FixturePath("lumbra") + "\\" + name).c_str(), folder.File(name).c_str(), FALSE);
    }
}

// The outside world of one case: the updater, the maker's category manager, a help folder, the
// lock and the marker. Each case makes its own and arranges in it all that it needs; when the case
// ends, everything it made is taken away again, so that any case can run alone or in any order.
struct World {
    World() {
        // The keys are registered for backup before any case can touch them, which is why this is
        // done in the constructor and not in the arrange steps.
        AddProductKeys(&machineKeys);
        machineKeys.Add(HKEY_LOCAL_MACHINE, kMakerManagerKey);
        machineKeys.Add(HKEY_LOCAL_MACHINE, "Software\\LmbTraceTarget");
    }
    ~World() {
        // The other process was started to hold the lock until this event, so the event is
        // released before the process is finished.
        lockHolder.Release();
        otherSetup.Finish();
        if (squatter != nullptr) CloseHandle(squatter);
        // This process's own lock and the marker outlive the World object unless removed here, and
        // the next case would then see "lock held here" or "marker found".
        DropLock();
        DeleteMarker();
        SetEnvironmentVariableA("LMB_CATMGR_CLASSES", nullptr);
        DeleteTree(HKEY_LOCAL_MACHINE, kMakerManagerKey);
        // The unlock comes before the tree is deleted, since one case leaves a key below the
        // product key that denies access.
        UnlockKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Options\\Locked");
        DeleteTree(HKEY_LOCAL_MACHINE, kProductKey);
        // One case turns this key into a registry link. It is removed as a link, and the target's
        // tree is deleted by its own path on the next line.
        DeleteLink(HKEY_LOCAL_MACHINE, kSequencesKey);
        DeleteTree(HKEY_LOCAL_MACHINE, "Software\\LmbTraceTarget");
    }  // then the members: the engine ended, the folders removed, the keys given back
    KeyBackups machineKeys;  // what the cases change, given back as the machine had it
    UpdaterStandIn updater;
    TempFolder help{"lmb-trace-help"};
    TempFolder refusing{"lmb-trace-refusing"};
    HoldEvent lockHolder{"lmbtest-trace-lock"};
    ChildProcess otherSetup;
    EngineWindowProcess engine;
    // Null in every case but the one that creates the event; the destructor closes it only when
    // set.
    HANDLE squatter = nullptr;  // an event under the lock's name
};

// ---- the table ----

struct TraceCase {
    // Appears in failure messages and, through CaseName, in the name of the test, so changing it
    // changes what a --gtest_filter has to say.
    const char* name;
    // Runs before the messages are collected, so exports called here, such as a first
    // SingleInstanceInit, add nothing to the lines that are checked.
    std::function<void(World&)> arrange;
    std::function<LONG(World&)> call;
    // The expected return value, compared whether the trace is on or off.
    LONG result;
    // On: each of these is part of a line, in this order (a line may hold only one of them).
    std::function<std::vector<std::string>(World&)> decisive;
    // Off: exactly these messages, and nothing else.
    std::vector<std::string> sentWhenOff;
};

// Gives a braced list its vector type. A lambda without a declared return type cannot deduce one
// from a bare braced list.
std::vector<std::string> Lines(std::vector<std::string> lines) { return lines; }

// The one message expected with the trace off; error 5 is ERROR_ACCESS_DENIED.
const std::string kRefusal = "FileSearchAndReplace()\nError:\t5";

std::vector<TraceCase> Cases() {
    return {
        {"SingleInstanceInit, first in the logon",
         [](World&) { DropLock(); },
         [](World&) { return SingleInstanceInit(); }, 1,
         [](World&) { return Lines({"LMBINST SingleInstanceInit: lock created"}); }, {}},
        {"SingleInstanceInit, again in the same process",
         [](World&) {
             DropLock();
             SingleInstanceInit();  // this process takes the lock first
         },
         [](World&) { return SingleInstanceInit(); }, 0,
         [](World&) { return Lines({"LMBINST SingleInstanceInit: lock held here"}); }, {}},
        {"SingleInstanceInit, another setup holds the lock",
         [](World& w) {
             DropLock();
             std::string line;
             w.otherSetup.Start(HostCommand("--hold-event " + w.lockHolder.name() + " SingleInstanceInit"));
             w.otherSetup.ReadLine(&line);
         },
         [](World&) { return SingleInstanceInit(); }, 0,
         [](World&) { return Lines({"LMBINST SingleInstanceInit: lock held elsewhere"}); }, {}},
        {"SingleInstanceInit, another kind of object has the lock's name",
         [](World& w) {
             DropLock();
             w.squatter = CreateEventA(nullptr, TRUE, FALSE, kLockName);
         },
         [](World&) { return SingleInstanceInit(); }, 0,
         [](World&) { return Lines({"LMBINST SingleInstanceInit: lock not created: error 6"}); }, {}},

        {"IsInstalled before the marker",
         [](World&) { DeleteMarker(); },
         [](World&) { return IsInstalled(); }, 0,
         [](World&) { return Lines({"LMBINST IsInstalled: marker not found"}); }, {}},
        {"SetIsInstalled",
         [](World&) { DeleteMarker(); },
         [](World&) { return SetIsInstalled(); }, 1,
         [](World&) { return Lines({"LMBINST SetIsInstalled: marker added"}); }, {}},
        {"IsInstalled after the marker",
         [](World&) {
             DeleteMarker();
             GlobalAddAtomA(kMarkerName);
         },
         [](World&) { return IsInstalled(); }, 1,
         [](World&) { return Lines({"LMBINST IsInstalled: marker found"}); }, {}},

        {"WaitForSetup, no window",
         [](World&) {},
         [](World&) { return WaitForSetup("LmbTraceNoEngine", nullptr, 1); }, -2,
         [](World&) {
             return Lines({"LMBINST WaitForSetup: class \"LmbTraceNoEngine\" title \"Setup\", 1 s",
                           "LMBINST WaitForSetup: search 1 passes, ", "LMBINST WaitForSetup: result -2"});
         },
         {}},
        {"WaitForSetup, the engine's process cannot be opened",
         [](World& w) { w.engine.Start("LmbTraceLocked", "Setup", "--access none --lifetime 3000"); },
         [](World&) { return WaitForSetup("lmbtracelocked", "SETUP", 10); }, -3,
         [](World& w) {
             char found[128];
             snprintf(found, sizeof found, "LMBINST WaitForSetup: found 0x%08lX class \"LmbTraceLocked\" title \"Setup\" process %lu",
                      static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(w.engine.window())), w.engine.id());
             return Lines({found,
                           "LMBINST WaitForSetup: search 1 passes",
                           "LMBINST WaitForSetup: process not opened: error 5", "LMBINST WaitForSetup: result -3"});
         },
         {}},
        {"WaitForSetup, the engine ends",
         [](World& w) { w.engine.Start("LmbTraceEngine", "Setup", "--lifetime 500 --exit-code 7"); },
         [](World&) { return WaitForSetup("LmbTraceEngine", nullptr, 10); }, 0,
         [](World& w) {
             return Lines({"process " + std::to_string(w.engine.id()), "LMBINST WaitForSetup: ended, ",
                           " ms, handle waitable 1", "LMBINST WaitForSetup: grace wait 6",
                           "LMBINST WaitForSetup: result 0"});
         },
         {}},

        {"FindandFixupCNTFiles, references rewritten",
         [](World& w) { CopyLumbraFixture(w.help); },
         [](World& w) { return FindandFixupCNTFiles(w.help.path().c_str()); }, 1,
         [](World& w) {
             return Lines({"LMBINST FindandFixupCNTFiles: 2 .cnt, 2 .hlp in \"" + w.help.path() + "\"",
                           "LMBINST FindandFixupCNTFiles: LMBDISK.CNT: 11 replaced, error 0",
                           "LMBINST FindandFixupCNTFiles: LmbTools.cnt: 8 replaced, error 0",
                           "LMBINST FindandFixupCNTFiles: done in "});
         },
         {}},
        {"FindandFixupCNTFiles, a contents file that cannot be opened",
         [](World& w) {
             WriteBytes(w.refusing.File("Guide.hlp"), "?_\x03");
             CreateDirectoryA(w.refusing.File("Sub.cnt").c_str(), nullptr);
         },
         [](World& w) { return FindandFixupCNTFiles(w.refusing.path().c_str()); }, 1,
         [](World&) {
             return Lines({"LMBINST FindandFixupCNTFiles: 1 .cnt, 1 .hlp in ",
                           "LMBINST FindandFixupCNTFiles: Sub.cnt: left as it was, error 5"});
         },
         {kRefusal}},

        {"SetupFernwire, registered",
         [](World& w) { w.updater.SetAnswers(""); },
         [](World&) { return SetupFernwire(); }, 1,
         [](World&) {
             return Lines({"LMBINST SetupFernwire: updater object: 0x00000000", "LMBINST SetupFernwire: AddProduct: 0x00000000",
                           std::string("LMBINST SetupFernwire: registered as ") + kUpdaterProductMoniker,
                           "LMBINST SetupFernwire: SetProductProperty: 0x00000000"});
         },
         {}},
        {"SetupFernwire, the name is refused and the registration undone",
         [](World& w) { w.updater.SetAnswers("property=fail moniker=other"); },
         [](World&) { return SetupFernwire(); }, 0,
         [](World&) {
             return Lines({std::string("LMBINST SetupFernwire: registered as ") + kUpdaterOtherMoniker,
                           "LMBINST SetupFernwire: SetProductProperty: 0x8", "LMBINST SetupFernwire: undone: 0x00000000"});
         },
         {}},
        {"SetupFernwire, the moniker comes back as a number (VT_I4) and the registration is undone",
         [](World& w) { w.updater.SetAnswers("moniker=i4"); },
         [](World&) { return SetupFernwire(); }, 0,
         [](World&) {
             return Lines({"LMBINST SetupFernwire: AddProduct: 0x00000000", "LMBINST SetupFernwire: moniker type: 3",
                           "LMBINST SetupFernwire: undone: 0x00000000"});
         },
         {}},
        {"UnSetupFernwire, accepted",
         [](World& w) { w.updater.SetAnswers(""); },
         [](World&) { return UnSetupFernwire(); }, 1,
         [](World&) { return Lines({"LMBINST UnSetupFernwire: RemoveProduct: 0x00000000"}); }, {}},
        {"UnSetupFernwire, refused",
         [](World& w) { w.updater.SetAnswers("remove=fail"); },
         [](World&) { return UnSetupFernwire(); }, 0,
         [](World&) { return Lines({"LMBINST UnSetupFernwire: RemoveProduct: 0x8"}); }, {}},
        {"UnSetupFernwire, no updater installed",
         [](World&) { UnregisterUpdaterStandIn(); },
         [](World&) { return UnSetupFernwire(); }, 0,
         [](World&) { return Lines({"LMBINST UnSetupFernwire: updater object: 0x80040154"}); }, {}},

        {"UninstVexDefs, no setup key",
         [](World&) { DeleteTree(HKEY_LOCAL_MACHINE, kSetupKey); },
         [](World&) { return UninstVexDefs(); }, 0,
         [](World&) { return Lines({std::string("LMBINST UninstVexDefs: ") + kSetupKey + ": error 2"}); }, {}},
        {"UninstVexDefs, no definitions library in the folder",
         [](World& w) { SetSetupValues("LUMBRA DISK 2001", w.help.path()); },
         [](World&) { return UninstVexDefs(); }, 0,
         [](World& w) {
             return Lines({"LMBINST UninstVexDefs: VexDefs \"LUMBRA DISK 2001\", InstallDir \"" + w.help.path() + "\"",
                           "LMBINST UninstVexDefs: " + w.help.File("VEXDEF32.DLL") + ": error 126"});
         },
         {}},
        {"UninstVexDefs, released",
         [](World&) { SetSetupValues("LUMBRA DISK 2001", BinPath("vexdef32")); },
         [](World&) { return UninstVexDefs(); }, 0,
         [](World&) {
             return Lines({"LMBINST UninstVexDefs: VirusDefInit: 1", "LMBINST UninstVexDefs: VirusDefUninstall: 1"});
         },
         {}},

        {"UninstInitialize, a shared component holds up the removal",
         [](World& w) {
             RegisterUpdaterStandIn(UpdaterStandInPath());
             w.updater.SetAnswers("");
             RegisterMakerManager(1);
         },
         [](World&) { return UninstInitialize(0, 0, 0); }, -1,
         [](World&) {
             return Lines({"LMBINST UninstInitialize: maker's manager: 0x00000000",
                           "LMBINST UninstInitialize: category query: 0x00000000", "LMBINST UninstInitialize: first class {",
                           "LMBINST UninstInitialize: refused"});
         },
         {}},
        {"UninstInitialize, allowed",
         [](World& w) {
             SetSetupValues("LUMBRA DISK 2001", BinPath("vexdef32"));
             w.updater.SetAnswers("");
             RegisterMakerManager(0);
         },
         [](World&) { return UninstInitialize(0, 0, 0); }, 0,
         [](World&) {
             return Lines({"LMBINST UninstInitialize: allowed", "LMBINST UninstVexDefs: VirusDefUninstall: 1",
                           "LMBINST UnSetupFernwire: RemoveProduct: 0x00000000"});
         },
         {}},

        {"UninstUnInitialize, keys deleted and missing",
         [](World&) { MakeKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Options\\Deep", {"Language"}); },
         [](World&) { return UninstUnInitialize(0, 0, 0); }, 0,
         [](World&) {
             return Lines({std::string("LMBINST UninstUnInitialize: deleted ") + kProductKey + ", error 0",
                           "LMBINST UninstUnInitialize: missing Software\\Tessmark\\Fernwire\\Sequences\\LUMBRA DISK, error 2",
                           std::string("LMBINST UninstUnInitialize: missing ") + kProductKey + ", error 2",
                           "LMBINST UninstUnInitialize: missing CLSID\\{8E4F1335-2B61-11d3-9D7A-0060973C5A14}, error 2"});
         },
         {}},
        {"UninstUnInitialize, a link below the product key",
         [](World&) {
             MakeKey(HKEY_LOCAL_MACHINE, "Software\\LmbTraceTarget\\Kept", {"Value"});
             MakeLink(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Link", KeyNtName(HKEY_LOCAL_MACHINE, "Software\\LmbTraceTarget"));
         },
         [](World&) { return UninstUnInitialize(0, 0, 0); }, 0,
         [](World&) {
             return Lines({"LMBINST UninstUnInitialize: Link: link removed as the link, error 0",
                           std::string("LMBINST UninstUnInitialize: deleted ") + kProductKey + ", error 0"});
         },
         {}},
        {"UninstUnInitialize, stopped at a key it cannot read",
         [](World&) {
             MakeKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Options\\Locked");
             LockKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Options\\Locked");
         },
         [](World&) { return UninstUnInitialize(0, 0, 0); }, 0,
         [](World&) {
             return Lines({"LMBINST UninstUnInitialize: Locked: error 5", "LMBINST UninstUnInitialize: Options: error 5",
                           std::string("LMBINST UninstUnInitialize: stopped at ") + kProductKey + ", error 5"});
         },
         {}},
        {"UninstUnInitialize, a link on the path of the updater's entry",
         [](World&) {
             DeleteTree(HKEY_LOCAL_MACHINE, kProductKey);
             MakeKey(HKEY_LOCAL_MACHINE, "Software\\LmbTraceTarget\\LUMBRA DISK", {"Value"});
             DeleteTree(HKEY_LOCAL_MACHINE, kSequencesKey);
             MakeKey(HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire");
             MakeLink(HKEY_LOCAL_MACHINE, kSequencesKey, KeyNtName(HKEY_LOCAL_MACHINE, "Software\\LmbTraceTarget"));
         },
         [](World&) { return UninstUnInitialize(0, 0, 0); }, 0,
         [](World&) {
             return Lines({"LMBINST UninstUnInitialize: missing " + std::string(kProductKey) + ", error 2",
                           "LMBINST UninstUnInitialize: Sequences: a link on the path, not followed, error 681",
                           std::string("LMBINST UninstUnInitialize: stopped at ") + kSequencesKey + "\\LUMBRA DISK, error 681"});
         },
         {}},
    };
}

// Every line of the trace: "LMBINST <export>: ", printable ASCII, at most 511 characters.
void ExpectWellFormed(const std::string& caseName, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // The fix-up's message contains line breaks and lacks the prefix, so it would fail both
        // checks below. Calling rfind with position 0 tests only whether the line starts with the
        // text.
        if (line.rfind("FileSearchAndReplace()\nError:\t", 0) == 0) continue;  // the fix-up's message
        EXPECT_EQ(0u, line.rfind("LMBINST ", 0)) << caseName << ": " << Printable(line);
        EXPECT_LE(line.size(), kLongestLine) << caseName << ": " << Printable(line);
        // The unsigned type keeps bytes from 0x80 up positive, so they are caught as too high and
        // printed with their real value.
        for (unsigned char c : line) {
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << caseName << ": byte " << int(c) << " in " << Printable(line);
        }
    }
}

// One test per case of the table, named after it: --gtest_filter runs one alone, --gtest_shuffle
// (as the registered runs do) in an order of its own.
class EveryExportUnderTheSwitch : public testing::TestWithParam<size_t> {};

TEST_P(EveryExportUnderTheSwitch, Case) {
    // The parameter is an index into the table; the case is copied because the vector it comes
    // from is a temporary.
    const TraceCase c = Cases()[GetParam()];
    // The engine whose process cannot be opened: not with SeDebugPrivilege enabled.
    const std::string debugPrivilege = DropDebugPrivilege();
    // A nonempty text is the reason the privilege could not be dropped. With it enabled the
    // "cannot be opened" case would open the process after all, so the test is skipped.
    if (!debugPrivilege.empty()) GTEST_SKIP() << debugPrivilege;
    ApplySwitch();
    // Sent before DebugMessages exists, so it does not count among the messages of the case.
    OutputDebugStringA("warming up the debug channel");
    World world;
    ASSERT_TRUE(world.updater.registered()) << c.name;
    c.arrange(world);
    std::vector<std::string> sent;
    LONG result;
    {
        // Collecting covers the call alone. The arrange step is already over, and the messages are
        // taken before the collector is destroyed.
        DebugMessages messages;
        result = c.call(world);
        sent = messages.Take();
    }
    EXPECT_EQ(c.result, result) << c.name << ", LMBINST_TRACE " << SwitchSetting();
    if (!TraceIsOn()) {
        // The whole list is compared, so a single stray message fails the case.
        EXPECT_EQ(c.sentWhenOff, sent) << c.name << ", LMBINST_TRACE " << SwitchSetting() << " sent:\n"
                                       << Joined(sent);
        return;
    }
    ExpectWellFormed(c.name, sent);
    size_t next = 0;
    // The search only moves forward and uses up the line it matched. Wanted texts A and B match
    // the lines A, x, B with the extra line ignored, but not B, A. World is still alive here, so
    // the lambda can read the engine's id and the folder paths.
    for (const std::string& wanted : c.decisive(world)) {
        while (next < sent.size() && sent[next].find(wanted) == std::string::npos) ++next;
        if (next == sent.size()) {
            ADD_FAILURE() << c.name << ": no line with \"" << Printable(wanted) << "\" in its place; sent:\n"
                          << Joined(sent);
            // With no lines left, the remaining texts would fail too and only repeat the listing.
            break;
        }
        ++next;
    }
}

// "07_WaitForSetup_no_window": the case's place in the table, then its name in letters and digits.
std::string CaseName(const testing::TestParamInfo<size_t>& info) {
    char place[8];
    snprintf(place, sizeof place, "%02u_", static_cast<unsigned>(info.param));
    std::string name = place;
    // The vector is a temporary, but name points to a string literal, so the pointer stays valid
    // through the loop.
    for (const char* at = Cases()[info.param].name; *at != '\0'; ++at) {
        const bool letterOrDigit = (*at >= 'a' && *at <= 'z') || (*at >= 'A' && *at <= 'Z') || (*at >= '0' && *at <= '9');
        if (letterOrDigit) name += *at;
        else if (name.back() != '_') name += '_';
    }
    // Drops the underscore left by a name that ends in punctuation.
    if (name.back() == '_') name.pop_back();
    return name;
}

// Range leaves out its end, so the indexes run from 0 to size - 1 and a new case in the table is
// picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Trace, EveryExportUnderTheSwitch, testing::Range<size_t>(0, Cases().size()), CaseName);

// ---- texts the trace must cut or escape ----

struct Collected {
    LONG result;
    std::vector<std::string> lines;
};

// Switches the trace on whatever setting the run was given, collects the messages of one call and
// then restores the run's setting. The tests built on it therefore check the same thing in all
// four runs.
Collected CollectOn(const std::function<LONG()>& call) {
    SetEnvironmentVariableA("LMBINST_TRACE", "1");
    OutputDebugStringA("warming up the debug channel");
    Collected c;
    {
        DebugMessages messages;
        c.result = call();
        c.lines = messages.Take();
    }
    ApplySwitch();
    return c;
}

TEST(Trace, HostileTextsAreCutAt512Bytes) {
    const std::string className(5000, 'C');
    // Three characters of root and 997 more make the 1,000 bytes named in the table.
    const std::string folder = "C:\\" + std::string(997, 'f');
    const struct {
        const char* name;
        std::function<LONG()> call;
        LONG result;
        std::string firstLineStart;
    } cases[] = {
        {"a class name of 5,000 bytes", [&] { return WaitForSetup(className.c_str(), nullptr, 0); }, -2,
         "LMBINST WaitForSetup: class \"CCCC"},
        {"a window title of 5,000 bytes", [&] { return WaitForSetup(nullptr, className.c_str(), 0); }, -2,
         "LMBINST WaitForSetup: class \"InstallShield_Win\" title \"CCCC"},
        {"a folder of 1,000 bytes", [&] { return FindandFixupCNTFiles(folder.c_str()); }, 1,
         "LMBINST FindandFixupCNTFiles: 0 .cnt, 0 .hlp in \"C:\\ffff"},
    };
    for (const auto& c : cases) {
        Collected got = CollectOn(c.call);
        EXPECT_EQ(c.result, got.result) << c.name;
        // The checks below index the first and last lines, so an empty list has to end the test
        // here.
        ASSERT_FALSE(got.lines.empty()) << c.name;
        EXPECT_EQ(0u, got.lines[0].rfind(c.firstLineStart, 0)) << c.name << ": " << got.lines[0].substr(0, 80);
        // Exactly 511, not merely at most: a shorter line would mean that text was dropped
        // although there was room for it.
        EXPECT_EQ(kLongestLine, got.lines[0].size()) << c.name << ": the first line is cut at the end of its 512 bytes";
        ExpectWellFormed(c.name, got.lines);
        EXPECT_EQ(0u, got.lines.back().rfind("LMBINST ", 0)) << c.name << ": the lines after it still come";
    }
}

// Bytes outside printable ASCII become \xNN; an escape that would not fit whole is left out.
TEST(Trace, TextsOutsidePrintableAsciiAreEscaped) {
    const struct {
        const char* name;
        std::string folder;
        std::string lineStart;
        // Zero leaves the length unchecked, as in the first case, whose expected text runs up to
        // the closing quote.
        size_t length;
    } cases[] = {
        {"control and high bytes", "C:\\a\tb\x01\xE9z",
         "LMBINST FindandFixupCNTFiles: 0 .cnt, 0 .hlp in \"C:\\a\\x09b\\x01\\xE9z\"", 0},
        // 489 bytes of prefix and folder, then escapes of 4: 5 fit in the 22 bytes left, the 6th not.
        {"escapes at the end of the line", "C:\\" + std::string(437, 'g') + std::string(20, '\x7F'),
         "LMBINST FindandFixupCNTFiles: 0 .cnt, 0 .hlp in \"C:\\" + std::string(437, 'g') + "\\x7F\\x7F\\x7F\\x7F\\x7F", 509},
    };
    for (const auto& c : cases) {
        Collected got = CollectOn([&] { return FindandFixupCNTFiles(c.folder.c_str()); });
        ASSERT_FALSE(got.lines.empty()) << c.name;
        EXPECT_EQ(0u, got.lines[0].rfind(c.lineStart, 0)) << c.name << ": " << Printable(got.lines[0]);
        if (c.length != 0) {
            // The prefix takes 49 bytes and the folder's plain part 440, so five escapes end at
            // 489 + 20 = 509; two bytes stay unused because a sixth would need four.
            EXPECT_EQ(c.length, got.lines[0].size()) << c.name << ": " << Printable(got.lines[0]);
        }
        ExpectWellFormed(c.name, got.lines);
    }
}

// The cut at every position near the end of a line. Trace's text: an escape that would not fit
// whole is left out, so that a line is never longer than 511 bytes nor ends in part of an escape.
// A key's name (TraceKeyName): cut where it would come within 3 bytes of the tail's room, marked
// "...", never inside an escape, and the tail with the code kept.
TEST(Trace, TheCutAtEveryPositionNearTheEnd) {
    const std::string prefix = "LMBINST Cut: ";  // 13 bytes
    for (size_t plain = 470; plain <= 498; ++plain) {
        const std::string text = std::string(plain, 'a') + std::string(20, '\xE9');
        Collected got = CollectOn([&] {
            TraceBegin("Cut");
            Trace("%s", text.c_str());
            return 0L;
        });
        ASSERT_EQ(1u, got.lines.size()) << plain;
        // Escapes of 4 bytes in the room 511 leaves after the prefix and the plain bytes.
        const size_t escapes = std::min<size_t>(20, (kLongestLine - prefix.size() - plain) / 4);
        std::string expected = prefix + std::string(plain, 'a');
        for (size_t i = 0; i < escapes; ++i) expected += "\\xE9";
        EXPECT_EQ(expected, got.lines[0]) << plain << " plain bytes before the escapes";
    }
    const std::string tail = ": error 5";
    for (size_t plain = 400; plain <= 486; ++plain) {
        const std::wstring name = std::wstring(plain, L'n') + std::wstring(10, L'\u4E2D');
        Collected got = CollectOn([&] {
            TraceBegin("Cut");
            TraceKeyName("", name.data(), static_cast<int>(name.size()), true, ": error %ld", 5L);
            return 0L;
        });
        ASSERT_EQ(1u, got.lines.size()) << plain;
        // The name's room: 511 less the prefix, the tail and the 3 bytes of the mark.
        const size_t room = kLongestLine - prefix.size() - tail.size() - 3;
        const size_t escapes = std::min<size_t>(10, (room - plain) / 6);
        std::string expected = prefix + std::string(plain, 'n');
        for (size_t i = 0; i < escapes; ++i) expected += "\\u4E2D";
        expected += (escapes < 10 ? "..." : "") + tail;
        EXPECT_EQ(expected, got.lines[0]) << plain << " plain units before the escapes";
        EXPECT_LE(got.lines[0].size(), kLongestLine) << plain;
    }
}

// Only "1" switches the trace on; it is read at each call, so a script may switch it between calls.
TEST(Trace, OnlyOneSwitchesItOnAtEachCall) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"1", true}, {"0", false}, {"", false}, {"10", false}, {"yes", false}, {"1 ", false}, {nullptr, false}};
    // "10" and "1 " show that the whole value is compared, not just its first character.
    for (const auto& c : cases) {
        SetEnvironmentVariableA("LMBINST_TRACE", c.value);
        // A new collector for each value keeps the counts apart. IsInstalled sends a single line
        // when the trace is on, so the count is 1 or 0.
        DebugMessages messages;
        IsInstalled();
        EXPECT_EQ(c.on ? 1u : 0u, messages.Take().size()) << "LMBINST_TRACE=" << (c.value ? c.value : "(unset)");
    }
    ApplySwitch();
}

// The trace keeps the caller's last error: an export's own calls decide it, as without the trace.
TEST(Trace, LastErrorIsTheExportsOwn) {
    // Each round makes the call under one setting and then under the other, so both orders are
    // tried.
    for (const char* value : {"1", "0"}) {
        SetEnvironmentVariableA("LMBINST_TRACE", value);
        // Without the marker, all the calls take the "not found" path and differ only in the trace
        // setting.
        DeleteMarker();
        SetLastError(0x1234);
        IsInstalled();
        const DWORD after = GetLastError();
        SetEnvironmentVariableA("LMBINST_TRACE", value[0] == '1' ? "0" : "1");
        // The same starting value is set again, since the first call may have changed it; a
        // leftover would make the two results differ or agree for the wrong reason.
        SetLastError(0x1234);
        IsInstalled();
        EXPECT_EQ(after, GetLastError()) << "LMBINST_TRACE " << value << " and the other setting differ";
    }
    ApplySwitch();
}

}  // namespace
