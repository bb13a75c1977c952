// The help fix-up's one-step replace: what a killed run leaves is recovered by the next, earlier
// damage is repaired, a file that cannot be replaced is left exactly as it was with one message,
// names outside the ANSI code page are never taken for others, and the path limits are kept.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "helpfix/durable_replace.h"
#include "helpfix/text_compare.h"
#include "helpfix_files.h"
#include "import_hook.h"
#include "nt_calls_override.h"
#include "test_support.h"

namespace {

const char kGuideText[] = ":Base Guide.HLP>main\r\n:Include Main.cnt\r\n2 Topic=t@guide.hlp\r\n";
const char kGuideFixed[] = ":Base {F}\\Guide.HLP>main\r\n:Include {F}\\Main.cnt\r\n2 Topic=t@{F}\\Guide.HLP\r\n";

std::wstring Wide(const std::string& text) {
    wchar_t wide[1024] = {};
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, 1024);
    return wide;
}

// Every name in the folder, wide (so that no name stands for another), sorted.
std::vector<std::wstring> WideNamesIn(const std::string& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((Wide(folder) + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Narrow(const std::wstring& text) {
    char narrow[2048] = {};
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
    return narrow;
}

std::string NamesText(const std::vector<std::wstring>& names) {
    std::string text;
    for (const std::wstring& name : names) text += Narrow(name) + " ";
    return text;
}

bool WriteWide(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

std::string ReadWide(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<unreadable>";
    std::string bytes(GetFileSize(file, nullptr), '\0');
    DWORD got = 0;
    if (!bytes.empty()) ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    return bytes;
}

void RemoveWideFiles(const std::string& folder) {
    for (const std::wstring& name : WideNamesIn(folder)) {
        const std::wstring path = Wide(folder) + L"\\" + name;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
}

std::string Message(DWORD code) { return "FileSearchAndReplace()\nError:\t" + std::to_string(code); }

void MakeGuideFolder(const TempFolder& folder) {
    ASSERT_TRUE(WriteBytes(folder.File("Guide.HLP"), "?_\x03"));
    ASSERT_TRUE(WriteBytes(folder.File("Main.cnt"), kGuideText));
}

// A killed run's temporary file: beside its contents file it is removed (the contents file, as
// it was before the kill, is then fixed); where its contents file is missing (a replace that was
// not one step) it takes its place, complete as it was flushed. Either way the folder then holds
// exactly the files it held before the killed run. One that another process holds is a fix-up at
// work and is left alone.
TEST(FindandFixupCNTFiles, KilledRunsTemporaryFilesAreRecovered) {
    if ((GetVersion() & 0x80000000u) != 0) GTEST_SKIP() << "the 9x platform rewrites in place: no temporary files";
    struct {
        const char* name;
        bool originalThere;
        const char* temporaryContent;
        const char* after;  // of Main.cnt
    } cases[] = {
        {"torn temporary file beside its contents file", true, ":Base C:\\x\\Gui", kGuideFixed},
        {"complete temporary file, contents file missing", false, ":Base {F}\\Guide.HLP>main\r\n", "{TEMP}"},
    };
    for (const auto& c : cases) {
        TempFolder folder("lmb-fix-recover");
        MakeGuideFolder(folder);
        const std::vector<std::wstring> before = WideNamesIn(folder.path());
        if (!c.originalThere) {
            ASSERT_TRUE(DeleteFileA(folder.File("Main.cnt").c_str())) << c.name;
        }
        const std::string temporaryContent = WithFolder(c.temporaryContent, folder.path());
        ASSERT_TRUE(WriteBytes(folder.File("Main.cnt.~lmb"), temporaryContent)) << c.name;
        DebugMessages messages;
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << c.name;
        EXPECT_EQ(std::vector<std::string>{}, messages.Take()) << c.name;
        const std::string expected =
            std::string(c.after) == "{TEMP}" ? temporaryContent : WithFolder(c.after, folder.path());
        EXPECT_EQ(Printable(expected), Printable(ReadBytes(folder.File("Main.cnt")))) << c.name;
        EXPECT_EQ(NamesText(before), NamesText(WideNamesIn(folder.path()))) << c.name;
    }

    TempFolder folder("lmb-fix-recover-held");
    MakeGuideFolder(folder);
    ASSERT_TRUE(WriteBytes(folder.File("Main.cnt.~lmb"), "another run's"));
    {
        // Main.cnt itself then waits for the other run, as for any holder, and is left for it.
        FileHeldElsewhere other(folder.File("Main.cnt.~lmb"));
        ASSERT_TRUE(other.held());
        DebugMessages messages;
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
        EXPECT_EQ(std::vector<std::string>{Message(ERROR_SHARING_VIOLATION)}, messages.Take());
    }
    EXPECT_EQ("another run's", ReadBytes(folder.File("Main.cnt.~lmb"))) << "a held temporary file was touched";
    EXPECT_EQ(Printable(kGuideText), Printable(ReadBytes(folder.File("Main.cnt"))));
    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    EXPECT_EQ(-1, FileLength(folder.File("Main.cnt.~lmb"))) << "no longer held, it is removed";
    EXPECT_EQ(Printable(WithFolder(kGuideFixed, folder.path())), Printable(ReadBytes(folder.File("Main.cnt"))));
}

// What an interrupted in-place rewrite leaves, a text followed by nothing but zero bytes, is cut
// back to its text and fixed; bytes after a NUL that are not all zero follow the new text as they
// are. A file with nothing to change is not written at all: its time stamp stays.
TEST(FindandFixupCNTFiles, ZeroBytesAfterTheTextAreCutOffAndOtherBytesKept) {
    const std::string text = kGuideText;
    struct {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"1,100 zero bytes", text + std::string(1100, '\0'), kGuideFixed},
        {"4,644 zero bytes", text + std::string(4644, '\0'), kGuideFixed},
        {"one zero byte", text + std::string(1, '\0'), kGuideFixed},
        {"zero bytes alone", std::string(300, '\0'), ""},
        {"bytes after a NUL kept", text + std::string("\0 Guide.HLP\0\0", 13),
         std::string(kGuideFixed) + std::string("\0 Guide.HLP\0\0", 13)},
        {"zero bytes and then more kept", text + std::string(40, '\0') + "x",
         std::string(kGuideFixed) + std::string(40, '\0') + "x"},
    };
    for (const auto& c : cases) {
        TempFolder folder("lmb-fix-zeros");
        MakeGuideFolder(folder);
        ASSERT_TRUE(WriteBytes(folder.File("Main.cnt"), c.before)) << c.name;
        DebugMessages messages;
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << c.name;
        EXPECT_EQ(Printable(WithFolder(c.after, folder.path())), Printable(ReadBytes(folder.File("Main.cnt"))))
            << c.name;
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << c.name << ", second run";
        EXPECT_EQ(Printable(WithFolder(c.after, folder.path())), Printable(ReadBytes(folder.File("Main.cnt"))))
            << c.name << ", second run";
        EXPECT_EQ(std::vector<std::string>{}, messages.Take()) << c.name;
    }

    TempFolder folder("lmb-fix-unchanged");
    ASSERT_TRUE(WriteBytes(folder.File("Plain.cnt"), ":Title Nothing to qualify\r\n"));
    HANDLE file = CreateFileA(folder.File("Plain.cnt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    FILETIME old = {0x12345678, 0x01D00000};  // in 2014
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &old));
    CloseHandle(file);
    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA(folder.File("Plain.cnt").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(old.dwHighDateTime, data.ftLastWriteTime.dwHighDateTime) << "a file with nothing to change was written";
    EXPECT_EQ(old.dwLowDateTime, data.ftLastWriteTime.dwLowDateTime) << "a file with nothing to change was written";
}

// The replaced file keeps its attributes and its access-control list (the rename gives it the
// temporary file's, so both are copied over first). On the 9x platform the file is rewritten in
// place and keeps them anyway.
TEST(FindandFixupCNTFiles, ReplacedFileKeepsItsAttributesAndAccessControl) {
    TempFolder folder("lmb-fix-keeps");
    MakeGuideFolder(folder);
    const std::string main = folder.File("Main.cnt");
    ASSERT_TRUE(SetFileAttributesA(main.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    if ((GetVersion() & 0x80000000u) != 0) {
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
        EXPECT_EQ(Printable(WithFolder(kGuideFixed, folder.path())), Printable(ReadBytes(main)));
        EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
                  GetFileAttributesA(main.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
        SetFileAttributesA(main.c_str(), FILE_ATTRIBUTE_NORMAL);
        return;
    }
    // Everyone and the administrators: everything, explicitly and with no inheritance.
    const char kDacl[] = "D:P(A;;FA;;;WD)(A;;FA;;;BA)";
    using FromString = BOOL(WINAPI*)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
    using ToString = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, DWORD, SECURITY_INFORMATION, LPSTR*, PULONG);
    HMODULE advapi = LoadLibraryA("advapi32.dll");
    auto fromString = reinterpret_cast<FromString>(
        reinterpret_cast<void*>(GetProcAddress(advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorA")));
    auto toString = reinterpret_cast<ToString>(
        reinterpret_cast<void*>(GetProcAddress(advapi, "ConvertSecurityDescriptorToStringSecurityDescriptorA")));
    ASSERT_TRUE(fromString != nullptr && toString != nullptr);
    auto daclOf = [&](const std::string& path) {
        char buffer[4096];
        DWORD needed = 0;
        if (!GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, buffer, sizeof buffer, &needed)) {
            return std::string("<error ") + std::to_string(GetLastError()) + ">";
        }
        LPSTR text = nullptr;
        if (!toString(buffer, 1, DACL_SECURITY_INFORMATION, &text, nullptr)) return std::string("<not a text>");
        std::string result = text;
        LocalFree(text);
        return result;
    };
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(fromString(kDacl, 1, &descriptor, nullptr));
    const bool daclKept = SetFileSecurityA(main.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
    LocalFree(descriptor);
    const std::string daclBefore = daclOf(main);
    const DWORD attributesBefore = GetFileAttributesA(main.c_str());
    ASSERT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE), attributesBefore);

    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    EXPECT_EQ(Printable(WithFolder(kGuideFixed, folder.path())), Printable(ReadBytes(main)));
    EXPECT_EQ(attributesBefore, GetFileAttributesA(main.c_str()));
    if (daclKept) {
        EXPECT_EQ(daclBefore, daclOf(main)) << "the access-control list changed";
    } else {
        printf("this file system keeps no access-control list (error %lu): not compared\n", GetLastError());
    }
    SetFileAttributesA(main.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A contents file with a second name (a hard link): the replace gives the fixed content to the
// name in the help folder; the other name keeps the content it had (the link is broken). On the
// 9x platform, which has no hard links, there is nothing to show.
TEST(FindandFixupCNTFiles, HardLinkedContentsFileKeepsTheOldContentUnderItsOtherName) {
    if ((GetVersion() & 0x80000000u) != 0) GTEST_SKIP() << "the 9x platform has no hard links";
    TempFolder folder("lmb-fix-link");
    TempFolder elsewhere("lmb-fix-link-other");
    MakeGuideFolder(folder);
    const std::string other = elsewhere.File("Copy.cnt");
    if (!CreateHardLinkA(other.c_str(), folder.File("Main.cnt").c_str(), nullptr)) {
        GTEST_SKIP() << "no hard link here: error " << GetLastError();
    }
    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    EXPECT_EQ(Printable(WithFolder(kGuideFixed, folder.path())), Printable(ReadBytes(folder.File("Main.cnt"))));
    EXPECT_EQ(Printable(kGuideText), Printable(ReadBytes(other)));
}

// The steps after the read, made to fail: each leaves the contents file exactly as it was, sends
// one message with the code, and leaves no temporary file behind. The functions the 9x platform
// lacks are looked up at run time, so those are made to fail at the lookup's answer.
DWORD failingCode;
BOOL WINAPI FailFlushFileBuffers(HANDLE) {
    SetLastError(failingCode);
    return FALSE;
}
BOOL WINAPI FailWriteFile(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
    *written = 0;
    SetLastError(failingCode);
    return FALSE;
}
BOOL WINAPI FailMoveFileExW(LPCWSTR, LPCWSTR, DWORD) {
    SetLastError(failingCode);
    return FALSE;
}
BOOL WINAPI FailSetFileSecurityW(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR) {
    SetLastError(failingCode);
    return FALSE;
}
const char* failingLookup;
int heldMoves;  // a replace refused as held this many times, then let through
BOOL WINAPI HeldMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (heldMoves > 0) {
        --heldMoves;
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return MoveFileExW(from, to, flags);
}
FARPROC WINAPI AnswerGetProcAddress(HMODULE module, LPCSTR name) {
    if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0 && failingLookup != nullptr && lstrcmpA(name, failingLookup) == 0) {
        if (lstrcmpA(name, "MoveFileExW") == 0) {
            return reinterpret_cast<FARPROC>(
                reinterpret_cast<void*>(heldMoves > 0 ? &HeldMoveFileExW : &FailMoveFileExW));
        }
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FailSetFileSecurityW));
    }
    return ImportHook<AnswerGetProcAddress>::Original()(module, name);
}

// Gives the file an access-control list of its own (everyone and the administrators: everything,
// with no inheritance), which a new file beside it does not have. false where it cannot be set.
bool GiveOwnAccessControl(const std::string& path) {
    using FromString = BOOL(WINAPI*)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
    auto fromString = reinterpret_cast<FromString>(reinterpret_cast<void*>(
        GetProcAddress(LoadLibraryA("advapi32.dll"), "ConvertStringSecurityDescriptorToSecurityDescriptorA")));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (fromString == nullptr || !fromString("D:P(A;;FA;;;WD)(A;;FA;;;BA)", 1, &descriptor, nullptr)) return false;
    const bool set = SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
    LocalFree(descriptor);
    return set;
}

TEST(FindandFixupCNTFiles, FailedStepOfTheReplaceLeavesTheFileAsItWas) {
    const bool nt = (GetVersion() & 0x80000000u) == 0;
    struct {
        const char* name;
        int hook;  // 0 flush, 1 write, 2 lookup
        const char* lookup;
        DWORD code;
        bool ntOnly;
    } cases[] = {
        {"the flush fails", 0, nullptr, ERROR_DISK_FULL, false},
        {"a write fails", 1, nullptr, ERROR_DISK_FULL, false},
        {"the replace fails", 2, "MoveFileExW", ERROR_NOT_SAME_DEVICE, true},
        {"the access-control list cannot be set", 2, "SetFileSecurityW", ERROR_INVALID_OWNER, true},
    };
    for (const auto& c : cases) {
        if (c.ntOnly && !nt) continue;
        TempFolder folder("lmb-fix-fails");
        MakeGuideFolder(folder);
        // A list that the new file lacks has to be set (one that it has already is left as it is).
        if (c.lookup != nullptr && lstrcmpA(c.lookup, "SetFileSecurityW") == 0) {
            ASSERT_TRUE(GiveOwnAccessControl(folder.File("Main.cnt"))) << c.name;
        }
        const std::vector<std::wstring> before = WideNamesIn(folder.path());
        failingCode = c.code;
        failingLookup = c.lookup;
        heldMoves = 0;
        DebugMessages messages;
        if (c.hook == 0) {
            ImportHook<FailFlushFileBuffers> hook(&FlushFileBuffers, "kernel32.dll", "FlushFileBuffers");
            ASSERT_TRUE(hook.ok()) << c.name;
            EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << c.name;
        } else if (c.hook == 1) {
            ImportHook<FailWriteFile> hook(&WriteFile, "kernel32.dll", "WriteFile");
            ASSERT_TRUE(hook.ok()) << c.name;
            EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << c.name;
        } else {
            ImportHook<AnswerGetProcAddress> hook(&GetProcAddress, "kernel32.dll", "GetProcAddress");
            ASSERT_TRUE(hook.ok()) << c.name;
            EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << c.name;
        }
        EXPECT_EQ(std::vector<std::string>{Message(c.code)}, messages.Take()) << c.name;
        // In place (9x), what was written before a failed flush stays written.
        if (nt || c.hook != 0) {
            EXPECT_EQ(Printable(kGuideText), Printable(ReadBytes(folder.File("Main.cnt")))) << c.name;
        }
        EXPECT_EQ(NamesText(before), NamesText(WideNamesIn(folder.path()))) << c.name << ": a file was left behind";
    }
    if (!nt) return;

    // A replace refused because another process has the file open (5, even when it shares it) is
    // tried again like an open: a moment's refusal is waited out.
    TempFolder folder("lmb-fix-replace-held");
    MakeGuideFolder(folder);
    failingLookup = "MoveFileExW";
    heldMoves = 3;
    DebugMessages messages;
    {
        ImportHook<AnswerGetProcAddress> hook(&GetProcAddress, "kernel32.dll", "GetProcAddress");
        ASSERT_TRUE(hook.ok());
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    }
    EXPECT_EQ(0, heldMoves);
    EXPECT_EQ(std::vector<std::string>{}, messages.Take());
    EXPECT_EQ(Printable(WithFolder(kGuideFixed, folder.path())), Printable(ReadBytes(folder.File("Main.cnt"))));
    failingLookup = nullptr;
}

// A name without an exact form in the ANSI code page: the listing's best fit ("Obook.cnt" for
// "Ωbook.cnt", in code page 1252) is never used. The contents file so named is still fixed through
// its own wide name, and is never rewritten in the place of the file that the best fit names; a
// help file so named takes part in no pass. Where the code page has the character (Ω in 932), the
// name is an ordinary one.
TEST(FindandFixupCNTFiles, NamesOutsideTheCodePageAreNeverTakenForOthers) {
    if ((GetVersion() & 0x80000000u) != 0) GTEST_SKIP() << "the 9x platform lists ANSI names only";
    struct {
        const char* name;
        std::wstring odd;  // the contents file's first character
    } cases[] = {
        {"omega", L"\x03A9"},
        {"a with macron", L"\x0101"},
    };
    for (const auto& c : cases) {
        TempFolder folder("lmb-fix-names");
        const std::wstring oddContents = c.odd + L"book.cnt";
        const std::wstring oddHelp = c.odd + L"help.hlp";
        char ansi[64] = {};
        BOOL usedDefault = FALSE;
        WideCharToMultiByte(CP_ACP, 0, oddContents.c_str(), -1, ansi, sizeof ansi, nullptr, &usedDefault);
        const bool exact = !usedDefault && Wide(ansi) == oddContents;
        char helpAnsi[64] = {};
        WideCharToMultiByte(CP_ACP, 0, oddHelp.c_str(), -1, helpAnsi, sizeof helpAnsi, nullptr, nullptr);
        // The best fits, as files of their own (the plain letter where the code page lacks one).
        // (Where the conversion gives the default character, a neighbour's name stands in.)
        const std::string plainContents = exact || strchr(ansi, '?') ? "Obook.cnt" : ansi;
        const std::string plainHelp = exact || strchr(helpAnsi, '?') ? "Ohelp.hlp" : helpAnsi;
        const std::wstring folderWide = Wide(folder.path()) + L"\\";
        ASSERT_TRUE(WriteBytes(folder.File("Guide.HLP"), "?_\x03")) << c.name;
        ASSERT_TRUE(WriteWide(folderWide + oddHelp, "?_\x03")) << c.name;
        const std::string plainText = ":Title Plain\r\n:Include " + plainContents + "\r\n:Base Guide.HLP\r\n:Link " +
                                      plainHelp + "\r\n";
        const std::string oddText = ":Title Odd\r\n:Include " + plainContents + "\r\n:Base Guide.HLP\r\n";
        ASSERT_TRUE(WriteBytes(folder.File(plainContents), plainText)) << c.name;
        ASSERT_TRUE(WriteWide(folderWide + oddContents, oddText)) << c.name;
        ASSERT_EQ(4u, WideNamesIn(folder.path()).size()) << c.name << ": " << NamesText(WideNamesIn(folder.path()));

        DebugMessages messages;
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << c.name;
        EXPECT_EQ(std::vector<std::string>{}, messages.Take()) << c.name;
        const std::string f = folder.path() + "\\";
        EXPECT_EQ(Printable(":Title Plain\r\n:Include " + f + plainContents + "\r\n:Base " + f + "Guide.HLP\r\n:Link " +
                            plainHelp + "\r\n"),
                  Printable(ReadBytes(folder.File(plainContents))))
            << c.name << ": the best fit's own file";
        EXPECT_EQ(Printable(":Title Odd\r\n:Include " + f + plainContents + "\r\n:Base " + f + "Guide.HLP\r\n"),
                  Printable(ReadWide(folderWide + oddContents)))
            << c.name << ": the file named outside the code page";
        EXPECT_EQ(4u, WideNamesIn(folder.path()).size()) << c.name << ": " << NamesText(WideNamesIn(folder.path()));
        RemoveWideFiles(folder.path());
    }
}

// Folder texts of 240 to 256 bytes: every contents file is either fixed whole, with no message, or
// left exactly as it was, with its message (206); none is ever partly qualified, and no temporary
// file stays. Windows makes no folder of more than 247 bytes (Wine does); those are skipped there.
TEST(FindandFixupCNTFiles, FolderTextsNearThePathLimit) {
    TempFolder base("lmb-fix-limit");
    int fixed = 0, left = 0, skipped = 0;
    for (size_t length = 240; length <= 256; ++length) {
        std::string path = base.path() + "\\";
        ASSERT_LT(path.size() + 1, length);
        path += std::string(length - path.size(), 'p');
        if (!CreateDirectoryA(path.c_str(), nullptr)) {
            printf("folder text of %zu bytes: the system makes no such folder (error %lu), skipped\n", length,
                   GetLastError());
            ++skipped;
            continue;
        }
        const std::string help = path + "\\Guide.HLP";
        const std::string main = path + "\\Main.cnt";
        const bool made = WriteBytes(help, "?_\x03") && WriteBytes(main, kGuideText);
        if (!made) {
            printf("folder text of %zu bytes: the system makes no file in it, skipped\n", length);
            ++skipped;
            RemoveFolderTree(path);
            continue;
        }
        DebugMessages messages;
        EXPECT_EQ(1, FindandFixupCNTFiles(path.c_str())) << length;
        const std::vector<std::string> texts = messages.Take();
        const std::string after = ReadBytes(main);
        if (after == kGuideText) {
            ++left;
            EXPECT_EQ(std::vector<std::string>{Message(ERROR_FILENAME_EXCED_RANGE)}, texts)
                << "folder text of " << length << " bytes: left whole without its message";
        } else {
            ++fixed;
            EXPECT_EQ(Printable(WithFolder(kGuideFixed, path)), Printable(after))
                << "folder text of " << length << " bytes: neither fixed whole nor left whole";
            EXPECT_EQ(std::vector<std::string>{}, texts) << length;
        }
        EXPECT_EQ(-1, FileLength(main + ".~lmb")) << length;
        RemoveFolderTree(path);
    }
    printf("folder texts of 240-256 bytes: %d fixed whole, %d left whole with the message, %d skipped\n", fixed, left,
           skipped);
    EXPECT_GT(fixed, 0);
}

// The route of the 9x platform, shown under Wine by a copy of lmbhost that Wine tells it runs on
// Windows 98 (a setting for that program's name alone): each contents file is rewritten in place,
// the very same file as before, and no temporary file is made. The NT route replaces the file
// with another one. Windows has no such setting: skipped there.
DWORD FileIndexLow(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION information = {};
    GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    return information.nFileIndexLow;
}

// What each route leaves in a folder: the files fixed, the zeros after a text cut back, the
// contents file rewritten in place (the same file) or replaced (another file under its name).
void ExpectFixedFolder(const char* name, const TempFolder& folder, DWORD indexBefore, bool inPlace) {
    EXPECT_EQ(Printable(WithFolder(kGuideFixed, folder.path())), Printable(ReadBytes(folder.File("Main.cnt"))))
        << name;
    EXPECT_EQ(Printable(WithFolder(":Base {F}\\Guide.HLP\r\n", folder.path())),
              Printable(ReadBytes(folder.File("Zeros.cnt"))))
        << name << ": cut back to its text";
    EXPECT_EQ(inPlace, FileIndexLow(folder.File("Main.cnt")) == indexBefore) << name;
    EXPECT_EQ(3u, WideNamesIn(folder.path()).size()) << name << ": " << NamesText(WideNamesIn(folder.path()));
}

void MakeFolderWithZeros(const TempFolder& folder) {
    MakeGuideFolder(folder);
    ASSERT_TRUE(WriteBytes(folder.File("Zeros.cnt"), std::string(":Base Guide.HLP\r\n") + std::string(600, '\0')));
}

// The route is chosen by what the system can do, not by the version it reports: a program told that
// it runs on Windows 98 (as a compatibility mode tells it) still replaces each file in one step.
TEST(FindandFixupCNTFiles, AProgramToldItRunsOnWindows98StillReplacesInOneStep) {
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr) {
        GTEST_SKIP() << "Windows cannot be told to report Windows 98 to one program";
    }
    TempFolder tools("lmb-fix-9x-host");
    const std::string host = tools.File("lmbhost9x.exe");
    ASSERT_TRUE(CopyFileA(BinPath("lmbhost.exe").c_str(), host.c_str(), FALSE));
    const char kKey[] = "Software\\Wine\\AppDefaults\\lmbhost9x.exe";
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                             nullptr));
    RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>("win98"), 6);
    RegCloseKey(key);
    struct {
        const char* name;
        std::string host;
    } cases[] = {
        {"told it runs on Windows 98", Quote(host) + " --dll " + Quote(BinPath("_LMBINST.DLL"))},
        {"on the NT platform", Quote(BinPath("lmbhost.exe"))},
    };
    for (const auto& c : cases) {
        TempFolder folder("lmb-fix-9x");
        MakeFolderWithZeros(folder);
        const DWORD index = FileIndexLow(folder.File("Main.cnt"));
        std::string output;
        EXPECT_EQ(0u, RunProcess(c.host + " FindandFixupCNTFiles " + Quote(folder.path()), &output)) << c.name;
        EXPECT_EQ("1\n", output) << c.name;
        ExpectFixedFolder(c.name, folder, index, false);
    }
    RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
}

// A system without the NT calls (Windows 9x), played by hiding ntdll's registry calls from this
// program's lookups: each file is rewritten in place, once, and ends as the replaced one does.
FARPROC WINAPI LookUpWithoutNtRegistry(HMODULE module, LPCSTR function) {
    const bool byName = (reinterpret_cast<ULONG_PTR>(function) >> 16) != 0;
    if (byName && module == GetModuleHandleA("ntdll.dll") &&
        (strncmp(function, "Nt", 2) == 0 || strncmp(function, "Rtl", 3) == 0)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return ImportHook<LookUpWithoutNtRegistry>::Original()(module, function);
}

TEST(FindandFixupCNTFiles, OnASystemWithoutTheNtCallsEachFileIsRewrittenInPlace) {
    TempFolder folder("lmb-fix-9x");
    MakeFolderWithZeros(folder);
    const DWORD index = FileIndexLow(folder.File("Main.cnt"));
    {
        ImportHook<LookUpWithoutNtRegistry> hook(&GetProcAddress, "kernel32.dll", "GetProcAddress");
        ASSERT_TRUE(hook.ok()) << "the program does not import GetProcAddress";
        FreshNtCalls lookedUpThroughTheHook;
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    }
    ExpectFixedFolder("without the NT calls", folder, index, true);
}

}  // namespace
