// The help-contents fix-up over whole folders: the reference forms, the names it lists, the
// folder texts it is given, and the contents files it cannot open.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "helpfix/durable_replace.h"
#include "helpfix/name_list.h"
#include "helpfix/text_compare.h"
#include "gated_calls.h"
#include "helpfix_files.h"
#include "import_hook.h"
#include "sparse_file.h"
#include "test_support.h"

namespace {

void CopyFixture(const char* fixture, const TempFolder& folder) {
    for (const std::string& name : NamesIn(FixturePath(fixture))) {
        std::string from = FixturePath(fixture) + "\\" + name;
        ASSERT_TRUE(CopyFileA(from.c_str(), folder.File(name).c_str(), FALSE)) << from;
    }
}

// Every file of the expected fixture, with {F} standing for the folder text, matches the folder's.
void ExpectFixture(const char* expected, const std::string& folder, const std::string& folderText) {
    std::vector<std::string> names = NamesIn(FixturePath(expected));
    ASSERT_FALSE(names.empty()) << expected;
    for (const std::string& name : names) {
        EXPECT_EQ(Printable(WithFolder(ReadBytes(FixturePath(expected) + "\\" + name), folderText)),
                  Printable(ReadBytes(folder + "\\" + name)))
            << name;
    }
}

void ExpectUnchanged(const char* fixture, const std::string& folder, const char* name) {
    EXPECT_EQ(Printable(ReadBytes(FixturePath(fixture) + "\\" + name)), Printable(ReadBytes(folder + "\\" + name)))
        << name << " changed";
}

// The rewritten references hold the folder text; one with a delimiter in it would be found again.
void AssertPlainFolder(const std::string& folder) {
    ASSERT_EQ(std::string::npos, folder.find_first_of(" =@")) << folder;
}

TEST(FindandFixupCNTFiles, QualifiesEveryReferenceInAHelpFolder) {
    TempFolder folder("lmb-fix");
    AssertPlainFolder(folder.path());
    CopyFixture("lumbra", folder);
    DebugMessages messages;
    DWORD handles = CountOpenHandles();
    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    EXPECT_EQ(handles, CountOpenHandles()) << "a handle was left open";
    EXPECT_TRUE(messages.Take().empty());
    ExpectFixture("lumbra-fixed", folder.path(), folder.path());
    ExpectUnchanged("lumbra", folder.path(), "LMBDISK.HLP");
    ExpectUnchanged("lumbra", folder.path(), "LmbTools.hlp");
}

TEST(FindandFixupCNTFiles, SecondRunChangesNothing) {
    TempFolder folder("lmb-fix-twice");
    AssertPlainFolder(folder.path());
    CopyFixture("lumbra", folder);
    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    const std::string disk = ReadBytes(folder.File("LMBDISK.CNT"));
    const std::string tools = ReadBytes(folder.File("LmbTools.cnt"));
    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    EXPECT_EQ(Printable(disk), Printable(ReadBytes(folder.File("LMBDISK.CNT"))));
    EXPECT_EQ(Printable(tools), Printable(ReadBytes(folder.File("LmbTools.cnt"))));
    ExpectFixture("lumbra-fixed", folder.path(), folder.path());
}

TEST(FindandFixupCNTFiles, ExportedAtOrdinal7AndCalledByASetupScriptHost) {
    TempFolder folder("lmb-fix-dll");
    CopyFixture("lumbra", folder);
    HMODULE dll = LoadLibraryA(BinPath("_LMBINST.DLL").c_str());
    ASSERT_NE(nullptr, dll);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(dll, "FindandFixupCNTFiles")),
              reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(7))));
    EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(dll, "FindandFixupCNTFiles")));
    FreeLibrary(dll);

    std::string output;
    EXPECT_EQ(0u, RunProcess(HostCommand("FindandFixupCNTFiles " + Quote(folder.path())), &output));
    EXPECT_EQ("1\n", output);
    ExpectFixture("lumbra-fixed", folder.path(), folder.path());
}

struct FormCase {
    const char* name;
    const char* before;
    const char* after;  // {F} is the folder text
};

// Each case is Case.cnt in a folder that also holds Guide.HLP, Tools.hlp and Guide.cnt.
const FormCase kFormCases[] = {
    {"blank form with a window suffix", ":Base Guide.HLP>main\r\n", ":Base {F}\\Guide.HLP>main\r\n"},
    {"equals form", ":Index Disk Tools=Tools.hlp\r\n", ":Index Disk Tools={F}\\Tools.hlp\r\n"},
    {"at form with a window suffix", "2 Checking a disk=check@Tools.hlp>proc4\r\n",
     "2 Checking a disk=check@{F}\\Tools.hlp>proc4\r\n"},
    {"other case respelled as on disk", ":Link guide.hlp\r\n2 Scan=scan@TOOLS.HLP\r\n",
     ":Link {F}\\Guide.HLP\r\n2 Scan=scan@{F}\\Tools.hlp\r\n"},
    {"reference at the very end of the file", "1 Tools\r\n:Link Tools.hlp", "1 Tools\r\n:Link {F}\\Tools.hlp"},
    {"already qualified references left alone", ":Base C:\\HELP\\Guide.HLP>main\r\n2 T=t@.\\Tools.hlp\r\n",
     ":Base C:\\HELP\\Guide.HLP>main\r\n2 T=t@.\\Tools.hlp\r\n"},
    {"name after a tab left alone", ":Link\tGuide.HLP\r\n", ":Link\tGuide.HLP\r\n"},
    {"name at the file start left alone", "Guide.HLP\r\n", "Guide.HLP\r\n"},
    {"name after a blank in a title rewritten", "2 About Guide.HLP=about@Guide.HLP\r\n",
     "2 About {F}\\Guide.HLP=about@{F}\\Guide.HLP\r\n"},
    {"help file and contents file of one base name told apart",
     ":Base Guide.HLP\r\n:Include Guide.cnt\r\n:Index Guide=Guide.cnt\r\n2 T=t@Guide.cnt\r\n",
     ":Base {F}\\Guide.HLP\r\n:Include {F}\\Guide.cnt\r\n:Index Guide=Guide.cnt\r\n2 T=t@Guide.cnt\r\n"},
    {"contents file including itself", ":Title Case\r\n:Include CASE.CNT\r\n", ":Title Case\r\n:Include {F}\\Case.cnt\r\n"},
    {"what follows the name stays after it", ":Link Guide.HLPX\r\n", ":Link {F}\\Guide.HLPX\r\n"},
    {"empty contents file", "", ""},
};

void MakeFormFolder(const TempFolder& folder, const char* caseText) {
    ASSERT_TRUE(WriteBytes(folder.File("Guide.HLP"), "?_\x03"));
    ASSERT_TRUE(WriteBytes(folder.File("Tools.hlp"), "?_\x03"));
    ASSERT_TRUE(WriteBytes(folder.File("Guide.cnt"), ":Title Guide\r\n"));
    ASSERT_TRUE(WriteBytes(folder.File("Case.cnt"), caseText));
}

TEST(FindandFixupCNTFiles, ReferenceForms) {
    for (const FormCase& c : kFormCases) {
        TempFolder folder("lmb-fix-form");
        MakeFormFolder(folder, c.before);
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << c.name;
        EXPECT_EQ(Printable(WithFolder(c.after, folder.path())), Printable(ReadBytes(folder.File("Case.cnt")))) << c.name;
    }
}

TEST(FindandFixupCNTFiles, FolderTexts) {
    TempFolder folder("lmb-fix-texts");
    MakeFormFolder(folder, ":Base Guide.HLP>main\r\n:Include Guide.cnt\r\n");
    const std::string before = ReadBytes(folder.File("Case.cnt"));
    struct {
        const char* name;
        std::string text;
        bool rewrites;
        std::string after;
        std::vector<std::string> messages;
    } cases[] = {
        {"missing folder", folder.File("missing"), false, "", {}},
        {"folder text too long for its patterns", folder.path() + "\\" + std::string(300, 'x'), false, "",
         {"FileSearchAndReplace()\nError:\t206"}},
        {"a trailing backslash doubles the separator", folder.path() + "\\", true,
         ":Base {F}\\\\Guide.HLP>main\r\n:Include {F}\\\\Guide.cnt\r\n", {}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteBytes(folder.File("Case.cnt"), before));
        DebugMessages messages;
        EXPECT_EQ(1, FindandFixupCNTFiles(c.text.c_str())) << c.name;
        EXPECT_EQ(Printable(c.rewrites ? WithFolder(c.after, folder.path()) : before),
                  Printable(ReadBytes(folder.File("Case.cnt"))))
            << c.name;
        EXPECT_EQ(c.messages, messages.Take()) << c.name;
    }
    ASSERT_TRUE(WriteBytes(folder.File("Case.cnt"), before));
    EXPECT_EQ(1, FindandFixupCNTFiles(nullptr)) << "null folder";
    EXPECT_EQ(Printable(before), Printable(ReadBytes(folder.File("Case.cnt")))) << "null folder";
}

// The listings, watched at the program's own imports of FindFirstFileW (FindFirstFileA on the 9x
// platform): every pattern asked for, but the one for a killed run's temporary files.
std::vector<std::string> listedPatterns;

void RecordPattern(const std::string& pattern) {
    if (pattern.size() < 5 || pattern.compare(pattern.size() - 5, 5, ".~lmb") != 0) listedPatterns.push_back(pattern);
}

HANDLE WINAPI RecordFindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW entry) {
    char narrow[1024] = {};
    WideCharToMultiByte(CP_ACP, 0, pattern, -1, narrow, sizeof narrow, nullptr, nullptr);
    RecordPattern(narrow);
    return ImportHook<RecordFindFirstFileW>::Original()(pattern, entry);
}

HANDLE WINAPI RecordFindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA entry) {
    RecordPattern(pattern);
    return ImportHook<RecordFindFirstFileA>::Original()(pattern, entry);
}

// A pattern is the folder text and "\*.cnt" or "\*.hlp" in 260 bytes with its NUL, so the folder
// text may be 253 bytes long. A longer one is refused whole: no pattern is cut to fit, no listing
// at all is asked for, and the refusal is reported (206).
TEST(FindandFixupCNTFiles, FolderTextTooLongForItsPatternsIsNeverListed) {
    TempFolder folder("lmb-fix-patterns");
    ImportHook<RecordFindFirstFileW> wide(&FindFirstFileW, "kernel32.dll", "FindFirstFileW");
    ImportHook<RecordFindFirstFileA> ansi(&FindFirstFileA, "kernel32.dll", "FindFirstFileA");
    ASSERT_TRUE(wide.ok() && ansi.ok()) << "the program does not import FindFirstFileW and FindFirstFileA";
    const std::string stem = folder.path() + "\\";
    ASSERT_LT(stem.size(), 253u);
    struct {
        const char* name;
        size_t length;
        bool listed;
    } cases[] = {
        {"fits exactly", 253, true},
        {"one byte too long", 254, false},
        {"far too long", 300, false},
    };
    for (const auto& c : cases) {
        const std::string text = stem + std::string(c.length - stem.size(), 'x');
        listedPatterns.clear();
        DebugMessages messages;
        EXPECT_EQ(1, FindandFixupCNTFiles(text.c_str())) << c.name;
        const std::vector<std::string> expected =
            c.listed ? std::vector<std::string>{text + "\\*.cnt", text + "\\*.hlp"} : std::vector<std::string>{};
        EXPECT_EQ(expected, listedPatterns) << c.name << ": a folder text of " << c.length << " bytes";
        const std::vector<std::string> reported =
            c.listed ? std::vector<std::string>{} : std::vector<std::string>{"FileSearchAndReplace()\nError:\t206"};
        EXPECT_EQ(reported, messages.Take()) << c.name;
    }
}

// An empty folder text stands for the root of the current drive: references get a lone backslash.
TEST(FindandFixupCNTFiles, EmptyFolderTextMeansTheRootOfTheCurrentDrive) {
    TempFolder folder("lmb-fix-root");
    char saved[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryA(folder.path().c_str()));
    const std::string root = folder.path().substr(0, 3);  // "C:\"
    ASSERT_TRUE(WriteBytes(root + "LMBROOT.HLP", "?_\x03"));
    ASSERT_TRUE(WriteBytes(root + "LMBROOT.CNT", ":Base LMBROOT.HLP>main\r\n:Include lmbroot.cnt\r\n"));
    EXPECT_EQ(1, FindandFixupCNTFiles(""));
    EXPECT_EQ(Printable(":Base \\LMBROOT.HLP>main\r\n:Include \\LMBROOT.CNT\r\n"),
              Printable(ReadBytes(root + "LMBROOT.CNT")));
    DeleteFileA((root + "LMBROOT.HLP").c_str());
    DeleteFileA((root + "LMBROOT.CNT").c_str());
    SetCurrentDirectoryA(saved);
}

TEST(FindandFixupCNTFiles, FolderWithoutHelpFilesRunsOnlyTheContentsFilePasses) {
    TempFolder folder("lmb-fix-nohelp");
    ASSERT_TRUE(WriteBytes(folder.File("Main.cnt"), ":Base Guide.HLP\r\n:Include Other.cnt\r\n"));
    ASSERT_TRUE(WriteBytes(folder.File("Other.cnt"), ":Include main.cnt\r\n"));
    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    EXPECT_EQ(Printable(WithFolder(":Base Guide.HLP\r\n:Include {F}\\Other.cnt\r\n", folder.path())),
              Printable(ReadBytes(folder.File("Main.cnt"))));
    EXPECT_EQ(Printable(WithFolder(":Include {F}\\Main.cnt\r\n", folder.path())),
              Printable(ReadBytes(folder.File("Other.cnt"))));
}

// Help-file passes run before contents-file passes: a reference that both a help-file name and a
// longer contents-file name match is spelled by the help-file pass, which comes first.
TEST(FindandFixupCNTFiles, HelpFilePassesComeBeforeContentsFilePasses) {
    TempFolder folder("lmb-fix-order");
    ASSERT_TRUE(WriteBytes(folder.File("A.HLP"), "?_\x03"));
    ASSERT_TRUE(WriteBytes(folder.File("a.hlp.cnt"), ":Include a.HLP.Cnt\r\n"));
    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    EXPECT_EQ(Printable(WithFolder(":Include {F}\\A.HLP.Cnt\r\n", folder.path())),
              Printable(ReadBytes(folder.File("a.hlp.cnt"))));
}

// For each help file the passes run blank, then equals, then at sign. A folder whose name holds a
// delimiter and the help file's name makes a pass find the reference that an earlier pass wrote,
// but never one that a later pass writes, so each order of passes gives a text of its own.
TEST(FindandFixupCNTFiles, HelpFilePassesRunBlankThenEqualsThenAt) {
    TempFolder base("lmb-fix-passes");
    AssertPlainFolder(base.path());
    struct {
        const char* name;
        const char* folderName;
        const char* before;
        const char* after;  // {B} is the base folder, {F} the fixed-up folder within it
    } cases[] = {
        // The blank pass writes "{B}\d@A.HLP\A.HLP" and the equals pass "={B}\d@A.HLP\A.HLP"; the
        // at pass then finds "@A.HLP" in both. Had it run first, it would have found nothing.
        {"blank and equals before at", "d@A.HLP", ":Base A.HLP\r\n:Index T=A.HLP\r\n",
         ":Base {B}\\d@{F}\\A.HLP\\A.HLP\r\n:Index T={B}\\d@{F}\\A.HLP\\A.HLP\r\n"},
        // The blank pass writes "{B}\d=A.HLP\A.HLP", in which the equals pass finds "=A.HLP"; the
        // at pass writes "@{B}\d=A.HLP\A.HLP", which the equals pass, done by then, leaves alone.
        {"blank before equals before at", "d=A.HLP", ":Base A.HLP\r\n2 T=t@A.HLP\r\n",
         ":Base {B}\\d={F}\\A.HLP\\A.HLP\r\n2 T=t@{F}\\A.HLP\r\n"},
    };
    for (const auto& c : cases) {
        const std::string folder = base.File(c.folderName);
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << c.name;
        ASSERT_TRUE(WriteBytes(folder + "\\A.HLP", "?_\x03")) << c.name;
        ASSERT_TRUE(WriteBytes(folder + "\\Case.cnt", c.before)) << c.name;
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.c_str())) << c.name;
        std::string after = c.after;
        for (size_t at = after.find("{B}"); at != std::string::npos; at = after.find("{B}", at + base.path().size())) {
            after.replace(at, 3, base.path());
        }
        EXPECT_EQ(Printable(WithFolder(after, folder)), Printable(ReadBytes(folder + "\\Case.cnt"))) << c.name;
    }
}

// A folder whose name matches *.cnt is listed like a file: the passes over it fail (and are
// reported), and references to it in the other contents files are still qualified.
TEST(FindandFixupCNTFiles, FolderNamedLikeAContentsFile) {
    TempFolder folder("lmb-fix-subdir");
    ASSERT_TRUE(CreateDirectoryA(folder.File("Sub.cnt").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(folder.File("Guide.HLP"), "?_\x03"));
    ASSERT_TRUE(WriteBytes(folder.File("Main.cnt"), ":Base Guide.HLP\r\n:Include sub.cnt\r\n"));
    DebugMessages messages;
    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    EXPECT_EQ(Printable(WithFolder(":Base {F}\\Guide.HLP\r\n:Include {F}\\Sub.cnt\r\n", folder.path())),
              Printable(ReadBytes(folder.File("Main.cnt"))));
    // The folder cannot be opened as a file: one message, access denied.
    EXPECT_EQ(std::vector<std::string>{"FileSearchAndReplace()\nError:\t5"}, messages.Take());
}

// Runs commandLine as a debuggee and returns every text it sent to the debugger, in order.
std::vector<std::string> DebugStringsOf(const std::string& commandLine, DWORD* exitCode) {
    std::vector<std::string> texts;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &si,
                        &pi)) {
        ADD_FAILURE() << "cannot start " << commandLine << ": " << GetLastError();
        return texts;
    }
    for (;;) {
        DEBUG_EVENT event;
        if (!WaitForDebugEvent(&event, 60000)) {
            ADD_FAILURE() << "no debug event within a minute";
            TerminateProcess(pi.hProcess, 1);
            break;
        }
        DWORD status = DBG_CONTINUE;
        if (event.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT && !event.u.DebugString.fUnicode) {
            texts.push_back(ReadDebugString(pi.hProcess, event.u.DebugString));
        } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
                   event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
            status = DBG_EXCEPTION_NOT_HANDLED;
        } else if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            CloseHandle(event.u.CreateProcessInfo.hFile);
        } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            CloseHandle(event.u.LoadDll.hFile);
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            *exitCode = event.u.ExitProcess.dwExitCode;
            break;
        }
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return texts;
}

// The DLL in a setup host, watched by a debugger: a contents file that cannot be opened reaches
// the debugger as one message, with the system's code.
TEST(FindandFixupCNTFiles, FailedPassesReachTheHostsDebugger) {
    TempFolder folder("lmb-fix-debugger");
    ASSERT_TRUE(CreateDirectoryA(folder.File("Sub.cnt").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(folder.File("Guide.HLP"), "?_\x03"));
    ASSERT_TRUE(WriteBytes(folder.File("Main.cnt"), ":Base Guide.HLP\r\n"));
    DWORD exitCode = 0xFFFFFFFF;
    std::vector<std::string> texts =
        DebugStringsOf(HostCommand("FindandFixupCNTFiles " + Quote(folder.path())), &exitCode);
    EXPECT_EQ(0u, exitCode);
    EXPECT_EQ(std::vector<std::string>{"FileSearchAndReplace()\nError:\t5"}, texts);
    EXPECT_EQ(Printable(WithFolder(":Base {F}\\Guide.HLP\r\n", folder.path())),
              Printable(ReadBytes(folder.File("Main.cnt"))));
}

// A contents file that cannot be opened is left as it was and reported once on the debug channel
// with the system's code, and the other contents file is still fixed. The lumbra folder has 2
// help files and 2 contents files.
std::vector<std::string> FixUpCollectingMessages(const TempFolder& folder) {
    OutputDebugStringA("warming up the debug channel");
    DebugMessages messages;
    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    return messages.Take();
}

void ExpectLeftAlone(const TempFolder& folder, const std::vector<std::string>& messages, DWORD code) {
    ExpectUnchanged("lumbra", folder.path(), "LMBDISK.CNT");
    const std::string tools = ReadBytes(FixturePath("lumbra-fixed") + "\\LmbTools.cnt");
    EXPECT_EQ(Printable(WithFolder(tools, folder.path())), Printable(ReadBytes(folder.File("LmbTools.cnt"))));
    EXPECT_EQ(std::vector<std::string>{"FileSearchAndReplace()\nError:\t" + std::to_string(code)}, messages);
}

// A help viewer or a virus scanner that holds a contents file for a moment, with no sharing or
// with FILE_SHARE_READ, from just before the fix-up starts: the passes wait for it, and the file
// ends as one undisturbed run leaves it, with no message.
TEST(FindandFixupCNTFiles, ContentsFileHeldForAMomentIsWaitedFor) {
    struct {
        const char* share;
        DWORD holdMs;
    } cases[] = {{"none", 50}, {"read", 50}, {"none", 1000}, {"read", 1000}};
    for (const auto& c : cases) {
        const std::string name = std::string("share ") + c.share + ", held " + std::to_string(c.holdMs) + " ms";
        TempFolder folder("lmb-fix-moment");
        CopyFixture("lumbra", folder);
        FileHeldElsewhere other(folder.File("LMBDISK.CNT"), c.share, c.holdMs);
        ASSERT_TRUE(other.held()) << name;
        OutputDebugStringA("warming up the debug channel");
        DebugMessages messages;
        const DWORD start = GetTickCount();
        other.Release();
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << name;
        const DWORD elapsed = GetTickCount() - start;
        EXPECT_EQ(std::vector<std::string>{}, messages.Take()) << name;
        ExpectFixture("lumbra-fixed", folder.path(), folder.path());
        printf("%s: fix-up took %lu ms\n", name.c_str(), elapsed);
    }
}

// Held for good, by one file's holder or by both files' holders: the open of a held file waits its
// 2 s and fails, with one message. So the fix-up ends within 2 s for each held file (plus its own
// work), and everything else is fixed.
TEST(FindandFixupCNTFiles, ContentsFileHeldForGoodIsLeftAsItWasWithinTheBound) {
    for (const char* share : {"none", "read"}) {
        TempFolder folder("lmb-fix-held");
        CopyFixture("lumbra", folder);
        std::vector<std::string> messages;
        DWORD elapsed = 0;
        {
            FileHeldElsewhere other(folder.File("LMBDISK.CNT"), share);
            ASSERT_TRUE(other.held()) << share;
            const DWORD start = GetTickCount();
            messages = FixUpCollectingMessages(folder);
            elapsed = GetTickCount() - start;
        }
        ExpectLeftAlone(folder, messages, ERROR_SHARING_VIOLATION);
        // GetTickCount steps by up to 16 ms; the rest of the fix-up takes a few milliseconds.
        EXPECT_GE(elapsed, kHoldWaitMs - 20) << share << ": the first pass did not wait";
        EXPECT_LT(elapsed, kHoldWaitMs + 1500) << share << ": the later passes waited too";
        printf("share %s, held for good: fix-up took %lu ms\n", share, elapsed);
    }

    TempFolder folder("lmb-fix-held-both");
    CopyFixture("lumbra", folder);
    std::vector<std::string> messages;
    DWORD elapsed = 0;
    {
        FileHeldElsewhere disk(folder.File("LMBDISK.CNT"));
        FileHeldElsewhere tools(folder.File("LmbTools.cnt"), "read");
        ASSERT_TRUE(disk.held() && tools.held());
        const DWORD start = GetTickCount();
        messages = FixUpCollectingMessages(folder);
        elapsed = GetTickCount() - start;
    }
    EXPECT_EQ(std::vector<std::string>(2, "FileSearchAndReplace()\nError:\t32"), messages);
    ExpectUnchanged("lumbra", folder.path(), "LMBDISK.CNT");
    ExpectUnchanged("lumbra", folder.path(), "LmbTools.cnt");
    EXPECT_GE(elapsed, 2 * kHoldWaitMs - 40);
    EXPECT_LT(elapsed, 2 * kHoldWaitMs + 1500);
    printf("both contents files held for good: fix-up took %lu ms\n", elapsed);
}

// A contents file too large for the memory of the setup's process (a 32-bit process has 2 GiB,
// and the fix-up reads the whole file) or out of range (4 GiB or more, 223) sends its message with
// the system's code and is left as it was, and the other contents file is still fixed. The files
// are sparse; a byte that is not zero at the end keeps them from counting as earlier damage.
TEST(FindandFixupCNTFiles, ContentsFileTooLargeToRewriteIsReportedAndLeftAsItWas) {
    struct {
        const char* name;
        ULONGLONG size;
        DWORD code;
    } cases[] = {
        {"1.9 GiB: no memory for it", 0x79000000ull, ERROR_NOT_ENOUGH_MEMORY},
        {"4 GiB and a byte: out of range", 0x100000001ull, ERROR_FILE_TOO_LARGE},
    };
    for (const auto& c : cases) {
        TempFolder folder("lmb-fix-huge");
        CopyFixture("lumbra", folder);
        const std::string huge = folder.File("LMBDISK.CNT");
        const std::string before = ReadBytes(FixturePath("lumbra") + "\\LMBDISK.CNT");
        // The fixture's text, zeros that take no disk (sparse_file.h), and a last byte that is not zero.
        const std::string refusal = MakeSparseFile(huge, c.size, before, "x");
        if (!refusal.empty()) GTEST_SKIP() << c.name << ": " << refusal;
        ASSERT_EQ(static_cast<long long>(c.size), FileLength(huge)) << c.name;
        std::vector<std::string> messages = FixUpCollectingMessages(folder);
        EXPECT_EQ(std::vector<std::string>{"FileSearchAndReplace()\nError:\t" + std::to_string(c.code)}, messages)
            << c.name;
        EXPECT_EQ(static_cast<long long>(c.size), FileLength(huge)) << c.name;
        HANDLE file = CreateFileA(huge.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file) << c.name;
        std::string head(before.size(), '\0');
        DWORD got = 0;
        ReadFile(file, &head[0], static_cast<DWORD>(head.size()), &got, nullptr);
        CloseHandle(file);
        EXPECT_EQ(Printable(before), Printable(head)) << c.name << ": its text changed";
        const std::string tools = ReadBytes(FixturePath("lumbra-fixed") + "\\LmbTools.cnt");
        EXPECT_EQ(Printable(WithFolder(tools, folder.path())), Printable(ReadBytes(folder.File("LmbTools.cnt"))))
            << c.name;
    }
}

// Needs a process without the power to write to read-only files (see the .nocaps run).
TEST(FindandFixupCNTFiles, ReadOnlyContentsFileIsLeftAsItWas) {
    if (ReadOnlyFilesAreWritable()) {
        if (getenv("LMB_EXPECT_READONLY") != nullptr) FAIL() << "read-only files are writable in this run";
        GTEST_SKIP() << "this process may write to read-only files";
    }
    TempFolder folder("lmb-fix-ro");
    CopyFixture("lumbra", folder);
    ASSERT_TRUE(SetFileAttributesA(folder.File("LMBDISK.CNT").c_str(), FILE_ATTRIBUTE_READONLY));
    ExpectLeftAlone(folder, FixUpCollectingMessages(folder), ERROR_ACCESS_DENIED);
    EXPECT_NE(0u, GetFileAttributesA(folder.File("LMBDISK.CNT").c_str()) & FILE_ATTRIBUTE_READONLY);
}

// The folder text and a name take at most 257 bytes together for a qualified reference to fit in
// 260. A name whose reference would need more takes part in no pass and is reported once (206);
// every other reference is still qualified, and a contents file whose own path fits is rewritten
// (its temporary file's longer path never refuses it).
TEST(FindandFixupCNTFiles, ANameTooLongToQualifyTakesPartInNoPass) {
    TempFolder base("lmb-fix-long");
    std::string path = base.path() + "\\";
    path += std::string(200 - path.size(), 'd');
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path;
    ASSERT_EQ(200u, path.size());
    const std::string fits = std::string(57 - 4, 'f') + ".HLP";     // 200 + 57 = 257
    const std::string tooLong = std::string(58 - 4, 'g') + ".HLP";  // 258
    const std::string longContents = std::string(58 - 4, 'c') + ".CNT";
    const std::string main = ":Link " + fits + "\r\n:Link " + tooLong + "\r\n:Include " + longContents + "\r\n";
    const std::string fixed = ":Link " + path + "\\" + fits + "\r\n:Link " + tooLong + "\r\n:Include " + longContents + "\r\n";
    struct {
        const char* name;
        std::string extraHelpFile;
        std::string extraContentsFile;
    } cases[] = {
        {"every name fits", "", ""},
        {"a help file's name too long", tooLong, ""},
        {"a contents file's name too long to be included", "", longContents},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteBytes(path + "\\" + fits, "?_\x03")) << c.name;
        if (!c.extraHelpFile.empty()) {
            ASSERT_TRUE(WriteBytes(path + "\\" + c.extraHelpFile, "?_\x03")) << c.name;
        }
        ASSERT_TRUE(WriteBytes(path + "\\Main.cnt", main)) << c.name;
        // Its own path (259 bytes) fits, so it is rewritten; references to it would not fit.
        if (!c.extraContentsFile.empty()) {
            ASSERT_TRUE(WriteBytes(path + "\\" + c.extraContentsFile, ":Link " + fits + "\r\n")) << c.name;
        }
        DebugMessages messages;
        EXPECT_EQ(1, FindandFixupCNTFiles(path.c_str())) << c.name;
        const bool refused = !c.extraHelpFile.empty() || !c.extraContentsFile.empty();
        EXPECT_EQ(refused ? std::vector<std::string>{"FileSearchAndReplace()\nError:\t206"} : std::vector<std::string>{},
                  messages.Take())
            << c.name;
        EXPECT_EQ(Printable(fixed), Printable(ReadBytes(path + "\\Main.cnt"))) << c.name;
        if (!c.extraContentsFile.empty()) {
            EXPECT_EQ(Printable(":Link " + path + "\\" + fits + "\r\n"),
                      Printable(ReadBytes(path + "\\" + c.extraContentsFile)))
                << c.name;
            DeleteFileA((path + "\\" + c.extraContentsFile).c_str());
        }
        if (!c.extraHelpFile.empty()) DeleteFileA((path + "\\" + c.extraHelpFile).c_str());
    }

    // A help file with a name as long as its path allows beside the product's files: reported once,
    // everything else fixed.
    TempFolder folder("lmb-fix-long-help");
    CopyFixture("lumbra", folder);
    const std::string longHelp = std::string(259 - folder.path().size() - 1 - 4, 'h') + ".hlp";
    ASSERT_TRUE(WriteBytes(folder.File(longHelp), "?_\x03"));
    DebugMessages messages;
    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    EXPECT_EQ(std::vector<std::string>{"FileSearchAndReplace()\nError:\t206"}, messages.Take());
    ExpectFixture("lumbra-fixed", folder.path(), folder.path());

    // A contents file whose name leaves no room for its temporary file's (a name has at most 255
    // characters, and the temporary file's adds 22) is left whole and reported (206), in a folder
    // with a short path so that its own path fits.
    const std::string shortFolder = "C:\\lmb-fix-name-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(shortFolder.c_str(), nullptr)) << shortFolder;
    const std::string longName = std::string(230, 'n') + ".cnt";  // 234 characters
    const std::string text = ":Include " + longName + "\r\n";
    ASSERT_TRUE(WriteBytes(shortFolder + "\\" + longName, text));
    EXPECT_EQ(1, FindandFixupCNTFiles(shortFolder.c_str()));
    EXPECT_EQ(std::vector<std::string>{"FileSearchAndReplace()\nError:\t206"}, messages.Take());
    EXPECT_EQ(text, ReadBytes(shortFolder + "\\" + longName));
    RemoveFolderTree(shortFolder);
}

// Code page 932: a help file whose wide name fits but whose ANSI form is more than 259 bytes (130
// double-byte characters) has no search text that fits: it is reported once (206), not passed over
// as a name outside the code page is, and the other references are qualified.
TEST(FindandFixupCNTFiles, ANameWhoseAnsiFormIsTooLongIsReported) {
    if (DoubleByteMode() == 0) GTEST_SKIP() << "single-byte system: no name's ANSI form is longer than its wide one";
    TempFolder folder("lmb-fix-long-ansi");
    std::wstring wide(130, L'\x30A2');
    wide += L".hlp";
    char ansi[600] = {};
    ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr), 260);
    wchar_t widePath[600] = {};
    MultiByteToWideChar(CP_ACP, 0, folder.path().c_str(), -1, widePath, 600);
    const std::wstring helpPath = std::wstring(widePath) + L"\\" + wide;
    HANDLE file = CreateFileW(helpPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no such file name here: error " << GetLastError();
    CloseHandle(file);
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((std::wstring(widePath) + L"\\*.hlp").c_str(), &entry);
    const bool listed = search != INVALID_HANDLE_VALUE && entry.cFileName == wide;
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    if (!listed) {
        DeleteFileW(helpPath.c_str());
        GTEST_SKIP() << "the name is not listed as made (under Wine a name is at most 255 bytes of UTF-8)";
    }
    ASSERT_TRUE(WriteBytes(folder.File("Guide.HLP"), "?_\x03"));
    ASSERT_TRUE(WriteBytes(folder.File("Main.cnt"), ":Base Guide.HLP\r\n"));
    DebugMessages messages;
    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    EXPECT_EQ(std::vector<std::string>{"FileSearchAndReplace()\nError:\t206"}, messages.Take());
    EXPECT_EQ(Printable(":Base " + folder.path() + "\\Guide.HLP\r\n"), Printable(ReadBytes(folder.File("Main.cnt"))));
    DeleteFileW(helpPath.c_str());
}

// Code page 932: 83 5C 83 74 83 67 is a name whose first character's trail byte is a backslash;
// 83 40 is a character whose trail byte is an at sign.
TEST(FindandFixupCNTFiles, DoubleByteNames) {
    if (DoubleByteMode() == 0) GTEST_SKIP() << "single-byte system";
    TempFolder folder("lmb-fix-dbcs");
    const std::string name = "\x83\x5C\x83\x74\x83\x67.HLP";
    ASSERT_TRUE(WriteBytes(folder.File(name), "?_\x03"))
        << "error " << GetLastError() << ": Wine names files in the Linux locale's character set, which must be "
        << "compiled (LOCPATH) for non-ASCII names";
    ASSERT_TRUE(WriteBytes(folder.File("Guide.HLP"), "?_\x03"));
    ASSERT_TRUE(WriteBytes(folder.File("Case.cnt"), ":Base " + name + ">main\r\n"
                                                    "2 Tools=tools@\x83\x5C\x83\x74\x83\x67.hlp\r\n"
                                                    "2 Odd=odd\x83@Guide.HLP\r\n"
                                                    "2 Even=even@Guide.HLP\r\n"));
    // A lone lead byte at the text's very end, before a NUL and bytes after it: the walk ends at
    // the NUL, and the reference after it stays as it was.
    const std::string tail = std::string("2 T=t@Guide.HLP\r\n\x83") + std::string(1, '\0') + " Guide.HLP end";
    ASSERT_TRUE(WriteBytes(folder.File("Tail.cnt"), tail));
    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    EXPECT_EQ(Printable("2 T=t@" + folder.path() + "\\Guide.HLP\r\n\x83" + std::string(1, '\0') + " Guide.HLP end"),
              Printable(ReadBytes(folder.File("Tail.cnt"))));
    EXPECT_EQ(Printable(":Base " + folder.path() + "\\" + name + ">main\r\n"
                        "2 Tools=tools@" + folder.path() + "\\" + name + "\r\n"
                        "2 Odd=odd\x83@Guide.HLP\r\n"
                        "2 Even=even@" + folder.path() + "\\Guide.HLP\r\n"),
              Printable(ReadBytes(folder.File("Case.cnt"))));
}

TEST(ListMatchingFiles, AppendsEveryMatchingEntryInEnumerationOrder) {
    TempFolder folder("lmb-list");
    ASSERT_TRUE(WriteBytes(folder.File("a.cnt"), ""));
    ASSERT_TRUE(WriteBytes(folder.File("B.CNT"), ""));
    ASSERT_TRUE(WriteBytes(folder.File("c.hlp"), ""));
    ASSERT_TRUE(WriteBytes(folder.File("d.cnt.bak"), ""));
    // Backup copies that "*.cnt" and "*.hlp" match by their short names (E.CNT~1.CNT and the like).
    for (const char* copy : {"LmbTools.cnt_orig", "Main.cnt~", "notes.cntx", "Guide.hlp_old", "c.hlpx"}) {
        ASSERT_TRUE(WriteBytes(folder.File(copy), "")) << copy;
    }
    ASSERT_TRUE(CreateDirectoryA(folder.File("Sub.Cnt").c_str(), nullptr));

    std::vector<std::string> expected;  // the enumeration's own order
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(folder.File("*.cnt").c_str(), &entry);
    ASSERT_NE(INVALID_HANDLE_VALUE, search);
    do expected.push_back(entry.cFileName);
    while (FindNextFileA(search, &entry));
    FindClose(search);
    // The enumeration's own order, but only the names whose long form ends in the extension.
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const std::string& name) {
                                      return name.size() < 4 || lstrcmpiA(name.c_str() + name.size() - 4, ".cnt") != 0;
                                  }),
                   expected.end());
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<std::string>{"B.CNT", "Sub.Cnt", "a.cnt"}), sorted) << "names of any case, folders too";

    NameList list;
    ASSERT_TRUE(list.Append("kept.cnt"));
    EXPECT_EQ(1, ListMatchingFiles(&list, folder.File("*.cnt").c_str()));
    std::vector<std::string> listed;
    for (int i = 0; i < list.count(); ++i) listed.push_back(list.at(i));
    expected.insert(expected.begin(), "kept.cnt");
    EXPECT_EQ(expected, listed) << "appended after what the list held, in enumeration order";
    NameList help;
    EXPECT_EQ(1, ListMatchingFiles(&help, folder.File("*.hlp").c_str()));
    ASSERT_EQ(1, help.count()) << "the help files' backup copies were listed";
    EXPECT_STREQ("c.hlp", help.at(0));

    struct {
        const char* name;
        std::string pattern;
    } none[] = {
        {"no match", folder.File("*.xyz")},
        {"no such folder", folder.File("missing\\*.cnt")},
    };
    for (const auto& c : none) {
        EXPECT_EQ(0, ListMatchingFiles(&list, c.pattern.c_str())) << c.name;
        EXPECT_EQ(static_cast<int>(expected.size()), list.count()) << c.name << ": list changed";
    }
}

// A wide name is kept with its exact ANSI form, or marked: too long (its ANSI form needs more than
// 259 bytes, which a wide name of 130 double-byte characters does in code page 932: reported by the
// fix-up), or without an exact form (a character the code page lacks, which the conversion gives
// as the default character: such a name is in no text, and is passed over without a word).
TEST(NameList, MarksWideNamesWithoutAFittingExactAnsiForm) {
    struct {
        const char* name;
        std::wstring wide;
        ListedName::Form form;
        bool doubleByteOnly;
    } cases[] = {
        {"plain", L"Guide.hlp", ListedName::kExact, false},
        {"a character outside the code page", L"\x0101" L"book.cnt", ListedName::kNoExactForm, false},
        {"130 double-byte characters", std::wstring(130, L'\x30A2') + L".hlp", ListedName::kTooLong, true},
    };
    for (const auto& c : cases) {
        if (c.doubleByteOnly && DoubleByteMode() == 0) continue;
        NameList list;
        ASSERT_TRUE(list.AppendWide(c.wide.c_str())) << c.name;
        EXPECT_EQ(c.form, list.entry(0).form) << c.name;
        EXPECT_EQ(c.form == ListedName::kExact ? "Guide.hlp" : "", std::string(list.at(0))) << c.name;
    }
}

TEST(NameList, KeepsNamesOfUpTo259Bytes) {
    NameList list;
    EXPECT_TRUE(list.Append(std::string(259, 'n').c_str()));
    EXPECT_FALSE(list.Append(std::string(260, 'n').c_str()));
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(list.Append(std::to_string(i).c_str()));
    ASSERT_EQ(101, list.count());
    EXPECT_EQ(std::string(259, 'n'), list.at(0));
    EXPECT_STREQ("99", list.at(100));
}

}  // namespace

namespace {

// Two processes fix up the same folder at the same moment, several rounds, over the product's own
// folder and over a larger one. Every pass opens its contents file with no sharing, so the two
// meet at the files again and again; each waits for the other's pass, so every round ends with
// every file exactly as one run leaves it, both calls return 1 and no pass is refused.
void MakeLargerFolder(const TempFolder& folder) {
    for (int h = 0; h < 8; ++h) ASSERT_TRUE(WriteBytes(folder.File("Part" + std::to_string(h) + ".hlp"), "?_\x03"));
    for (int x = 0; x < 6; ++x) {
        std::string text = ":Base Part" + std::to_string(x) + ".hlp>main\r\n:Title Part " + std::to_string(x) + "\r\n";
        for (int h = 0; h < 8; ++h) {
            const std::string part = "Part" + std::to_string(h);
            text += ":Index " + part + "=" + part + ".hlp\r\n:Link " + part + ".hlp\r\n";
            for (int t = 0; t < 40; ++t) text += "2 Topic " + std::to_string(t) + "=t" + std::to_string(t) + "@" + part + ".hlp\r\n";
        }
        text += ":Include Book" + std::to_string((x + 1) % 6) + ".cnt\r\n";
        ASSERT_TRUE(WriteBytes(folder.File("Book" + std::to_string(x) + ".cnt"), text));
    }
}

TEST(FindandFixupCNTFiles, TwoProcessesAtOnceEndAsOneRunDoes) {
    struct {
        const char* name;
        int rounds;
        void (*make)(const TempFolder&);
    } folders[] = {
        {"product folder", 8, [](const TempFolder& folder) { CopyFixture("lumbra", folder); }},
        {"folder of 6 contents and 8 help files", 4, MakeLargerFolder},
    };
    for (const auto& f : folders) {
        TempFolder folder("lmb-fix-together");
        AssertPlainFolder(folder.path());
        // One undisturbed run gives the result every round must end with.
        f.make(folder);
        ASSERT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << f.name;
        std::vector<std::pair<std::string, std::string>> expected;
        for (const std::string& name : NamesIn(folder.path())) expected.emplace_back(name, ReadBytes(folder.File(name)));
        int identical = 0;
        for (int round = 0; round < f.rounds; ++round) {
            const std::string where = std::string(f.name) + ", round " + std::to_string(round);
            RemoveFolderTree(folder.path());
            ASSERT_TRUE(CreateDirectoryA(folder.path().c_str(), nullptr)) << where;
            f.make(folder);
            const std::string call = "FindandFixupCNTFiles " + Quote(folder.path());
            const std::vector<GatedCall> calls = CallTogether({call, call});
            ASSERT_EQ(2u, calls.size()) << where;
            for (size_t i = 0; i < calls.size(); ++i) {
                EXPECT_EQ(1u, calls[i].exitCode) << where << ", process " << i;
                EXPECT_EQ(std::vector<std::string>{}, calls[i].debugTexts) << where << ", process " << i;
            }
            bool same = true;
            for (const auto& file : expected) {
                const std::string actual = ReadBytes(folder.File(file.first));
                EXPECT_EQ(Printable(file.second), Printable(actual)) << where << ": " << file.first;
                same = same && actual == file.second;
            }
            identical += same ? 1 : 0;
        }
        printf("%s: %d of %d rounds ended byte-identical to one run\n", f.name, identical, f.rounds);
    }
}

}  // namespace
