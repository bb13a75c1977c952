// The help fix-up's one-step replace: what a killed run leaves is recovered by the next, earlier
// damage is repaired, a file that cannot be replaced is left exactly as it was with one message,
// names outside the ANSI code page are never taken for others, and the path limits are kept.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "helpfix/durable_replace.h"
#include "helpfix/name_list.h"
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

// The name a fix-up gives the temporary file of a contents file's new content: the name, a dot,
// the content's length and its FNV-1a checksum (8 upper-case hexadecimal digits each), ".~lmb".
// Worked out here on its own, so that a slip in the DLL's is not copied into the expectations.
std::string ProvingName(const std::string& name, const std::string& content) {
    unsigned sum = 2166136261u;
    for (unsigned char c : content) sum = (sum ^ c) * 16777619u;
    char digits[32];
    snprintf(digits, sizeof digits, ".%08X%08X.~lmb", static_cast<unsigned>(content.size()), sum);
    return name + digits;
}

// The folder's files and their bytes, sorted by name, with "{F}" for each occurrence of path.
std::vector<std::pair<std::string, std::string>> FilesIn(const TempFolder& folder, const std::string& path) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : NamesIn(folder.path())) {
        std::string bytes = ReadBytes(folder.File(name));
        for (size_t at = bytes.find(path); at != std::string::npos; at = bytes.find(path, at + 3)) {
            bytes.replace(at, path.size(), "{F}");
        }
        files.emplace_back(name, bytes);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string FilesText(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string text;
    for (const auto& file : files) text += file.first + "=" + Printable(file.second) + "\n";
    return text;
}

// Files that are not the fix-up's, whatever their names, and what killed fix-ups of before left:
// each is left exactly as it was, and the contents files end exactly as an undisturbed fix-up of
// the folder without them leaves them. A user's backup copies match "*.cnt" by their short names
// ("LmbTools.cnt_orig" as LMBTOO~1.CNT) but take part in nothing; only the long name's own
// extension makes a contents file. Main.cnt names every one of them, so that a pass for one of
// them would show.
TEST(FindandFixupCNTFiles, FilesThatAreNotTheFixupsAreLeftAsTheyWere) {
    if (!HasNtCalls()) GTEST_SKIP() << "the 9x platform makes no temporary files";
    const std::string text = std::string(kGuideText) +
                             ":Include Notes.cnt\r\n:Include Part19.cnt\r\n:Include LmbTools.cnt_orig\r\n"
                             ":Include LmbTools.cnt~\r\n:Include notes.cntx\r\n:Base Guide.hlp_old\r\n";
    const char kTools[] = ":Base Guide.HLP\r\n";
    struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> foreign;
    } cases[] = {
        {"a user's X.cnt.~lmb alone", {{"Notes.cnt.~lmb", ":Base Guide.HLP\r\nmy notes\r\n"}}},
        {"a user's X.cnt.~lmb beside its namesake", {{"LmbTools.cnt.~lmb", "user's copy"}}},
        {"an empty leftover whose contents file is gone", {{"Part19.cnt.~lmb", ""}}},
        {"a torn leftover beside its contents file", {{"Main.cnt.~lmb", ":Base C:\\x\\Gui"}}},
        {"a backup copy and an editor's copy",
         {{"LmbTools.cnt_orig", ":Base Guide.HLP\r\n:Include Main.cnt\r\n"}, {"LmbTools.cnt~", ":Base Guide.HLP\r\n"}}},
        {"a .cntx and a help file's backup", {{"notes.cntx", ":Base Guide.HLP\r\n"}, {"Guide.hlp_old", "?_\x03"}}},
        {"a name of the temporary form for a name that is no contents file",
         {{ProvingName("Notes.txt", "x"), "x"}}},
        {"a name of the temporary form with lower-case digits", {{"Notes.cnt.00000001af63bd4c.~lmb", "a"}}},
    };
    for (const auto& c : cases) {
        // The folder without the case's files, fixed undisturbed, gives the expected contents files.
        std::vector<std::pair<std::string, std::string>> wanted;
        {
            TempFolder folder("lmb-fix-foreign");
            MakeGuideFolder(folder);
            ASSERT_TRUE(WriteBytes(folder.File("Main.cnt"), text)) << c.name;
            ASSERT_TRUE(WriteBytes(folder.File("LmbTools.cnt"), kTools)) << c.name;
            ASSERT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << c.name;
            wanted = FilesIn(folder, folder.path());
        }
        TempFolder folder("lmb-fix-foreign");
        MakeGuideFolder(folder);
        ASSERT_TRUE(WriteBytes(folder.File("Main.cnt"), text)) << c.name;
        ASSERT_TRUE(WriteBytes(folder.File("LmbTools.cnt"), kTools)) << c.name;
        for (const auto& file : c.foreign) ASSERT_TRUE(WriteBytes(folder.File(file.first), file.second)) << c.name;
        DebugMessages messages;
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << c.name;
        EXPECT_EQ(std::vector<std::string>{}, messages.Take()) << c.name;
        for (const auto& file : c.foreign) wanted.push_back(file);
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(FilesText(wanted), FilesText(FilesIn(folder, folder.path()))) << c.name;
    }
}

// A killed fix-up's temporary file, known by its name: beside its contents file it is removed
// (the contents file, as it was before the kill, is then fixed; one that needs no change is left
// unwritten). Where its contents file is missing it takes that place only when its length and
// checksum prove it complete; a torn one is removed. Either way the folder then holds no temporary
// file, and each contents file there is either complete or missing, never torn.
TEST(FindandFixupCNTFiles, KilledRunsTemporaryFilesAreRecoveredOnlyWhenProvenComplete) {
    if (!HasNtCalls()) GTEST_SKIP() << "the 9x platform makes no temporary files";
    const std::string complete = ":Base {F}\\Guide.HLP>main\r\n";
    struct {
        const char* name;
        bool originalThere;
        const char* mainBefore;    // when there
        std::string temporary;     // its content; named for content (below)
        bool torn;                 // named for more than it holds
        const char* mainAfter;     // {TEMP}: the temporary file's content; "": missing
    } cases[] = {
        {"torn temporary file beside a contents file that needs a change", true, kGuideText, ":Base C:\\x\\Gui", true,
         kGuideFixed},
        {"torn temporary file beside a contents file that needs no change", true, ":Title Nothing to qualify\r\n",
         ":Title", true, ":Title Nothing to qualify\r\n"},
        {"complete temporary file beside its contents file", true, kGuideText, complete, false, kGuideFixed},
        {"complete temporary file, contents file missing", false, nullptr, complete, false, "{TEMP}"},
        {"torn temporary file, contents file missing", false, nullptr, ":Base C:\\x\\Gui", true, ""},
        {"empty temporary file named for a content, contents file missing", false, nullptr, "", true, ""},
    };
    for (const auto& c : cases) {
        TempFolder folder("lmb-fix-recover");
        ASSERT_TRUE(WriteBytes(folder.File("Guide.HLP"), "?_\x03")) << c.name;
        if (c.originalThere) {
            ASSERT_TRUE(WriteBytes(folder.File("Main.cnt"), c.mainBefore)) << c.name;
        }
        const std::string content = WithFolder(c.temporary, folder.path());
        // A torn file is named for the content it was meant to get.
        const std::string name = ProvingName("Main.cnt", c.torn ? content + " and the rest" : content);
        ASSERT_TRUE(WriteBytes(folder.File(name), content)) << c.name;
        DebugMessages messages;
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << c.name;
        EXPECT_EQ(std::vector<std::string>{}, messages.Take()) << c.name;
        const std::string after = c.mainAfter == std::string("{TEMP}") ? content : WithFolder(c.mainAfter, folder.path());
        EXPECT_EQ(Printable(after.empty() ? "<unreadable>" : after), Printable(ReadBytes(folder.File("Main.cnt"))))
            << c.name;
        EXPECT_EQ(-1, FileLength(folder.File(name))) << c.name << ": the temporary file stayed";
        EXPECT_EQ(after.empty() ? 1u : 2u, NamesIn(folder.path()).size()) << c.name;
    }
}

// A temporary file that another fix-up holds as it does while at work (writing, shared for the
// rename alone) is left alone by the recovery: it is not a killed run's.
TEST(FindandFixupCNTFiles, ATemporaryFileAnotherFixupHoldsIsLeftAlone) {
    if (!HasNtCalls()) GTEST_SKIP() << "the 9x platform makes no temporary files";
    struct {
        const char* name;
        bool originalThere;
    } cases[] = {{"beside its contents file", true}, {"its contents file missing", false}};
    for (const auto& c : cases) {
        TempFolder folder("lmb-fix-recover-held");
        MakeGuideFolder(folder);
        if (!c.originalThere) {
            ASSERT_TRUE(DeleteFileA(folder.File("Main.cnt").c_str())) << c.name;
        }
        const std::string name = ProvingName("Main.cnt", "another run's");
        HANDLE other = CreateFileA(folder.File(name).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, other) << c.name;
        DWORD written = 0;
        WriteFile(other, "another run's", 13, &written, nullptr);
        DebugMessages messages;
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << c.name;
        EXPECT_EQ(std::vector<std::string>{}, messages.Take()) << c.name;
        CloseHandle(other);
        EXPECT_EQ("another run's", ReadBytes(folder.File(name))) << c.name << ": a held temporary file was touched";
        EXPECT_EQ(Printable(c.originalThere ? WithFolder(kGuideFixed, folder.path()) : "<unreadable>"),
                  Printable(ReadBytes(folder.File("Main.cnt"))))
            << c.name;
        // No longer held, it is recovered by the next run.
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << c.name;
        EXPECT_EQ(-1, FileLength(folder.File(name))) << c.name;
        EXPECT_EQ(Printable(c.originalThere ? WithFolder(kGuideFixed, folder.path()) : "another run's"),
                  Printable(ReadBytes(folder.File("Main.cnt"))))
            << c.name;
    }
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

// Both routes the fix-up can take: this system's own, and (where that is the NT one) the 9x
// platform's, played so. The route is the product's own choice (HasNtCalls), never the version the
// system reports: a program told that it runs on Windows 98 takes the NT route all the same.
class Route {
public:
    explicit Route(bool without) {
        if (without) {
            hook_.emplace(&GetProcAddress, "kernel32.dll", "GetProcAddress");
            fresh_.emplace();  // the platform check asked again, through the hook
        }
    }
    bool ok() const { return !hook_ || hook_->ok(); }
    const char* name() const { return HasNtCalls() ? "NT route" : "9x route"; }

private:
    // Declared in this order so that the check forgets the hidden entries before the hook goes.
    std::optional<ImportHook<LookUpWithoutNtRegistry>> hook_;
    std::optional<FreshNtCalls> fresh_;
};

// The replaced file keeps its attributes and its access-control list (the rename gives it the
// temporary file's, so both are copied over first). On the 9x platform the file is rewritten in
// place and keeps them anyway.
TEST(FindandFixupCNTFiles, ReplacedFileKeepsItsAttributesCreationTimeAndAccessControl) {
  for (bool without : {false, true}) {
    const Route route(without);
    ASSERT_TRUE(route.ok()) << "the program does not import GetProcAddress";
    TempFolder folder("lmb-fix-keeps");
    MakeGuideFolder(folder);
    const std::string main = folder.File("Main.cnt");
    ASSERT_TRUE(SetFileAttributesA(main.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    // A creation time of its own, in 2014 (the new file beside it is made now).
    const FILETIME created = {0x12345678, 0x01D00000};
    HANDLE file = CreateFileA(main.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    ASSERT_TRUE(SetFileTime(file, &created, nullptr, nullptr));
    CloseHandle(file);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA(main.c_str(), GetFileExInfoStandard, &data));
    // Wine keeps no creation time of its own (it shows the Linux change time), so no route can keep one.
    const bool creationKept = data.ftCreationTime.dwLowDateTime == created.dwLowDateTime;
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
    // (A program that Wine tells it runs on Windows 98 gets no descriptor from a text.)
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const bool daclKept = fromString(kDacl, 1, &descriptor, nullptr) &&
                          SetFileSecurityA(main.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
    LocalFree(descriptor);
    const std::string daclBefore = daclOf(main);
    const DWORD attributesBefore = GetFileAttributesA(main.c_str());
    ASSERT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE), attributesBefore);

    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << route.name();
    EXPECT_EQ(Printable(WithFolder(kGuideFixed, folder.path())), Printable(ReadBytes(main))) << route.name();
    EXPECT_EQ(attributesBefore, GetFileAttributesA(main.c_str())) << route.name();
    ASSERT_TRUE(GetFileAttributesExA(main.c_str(), GetFileExInfoStandard, &data));
    if (creationKept) {
        EXPECT_EQ(created.dwHighDateTime, data.ftCreationTime.dwHighDateTime) << route.name() << ": creation time";
        EXPECT_EQ(created.dwLowDateTime, data.ftCreationTime.dwLowDateTime) << route.name() << ": creation time";
    } else if (without) {
        printf("this file system keeps no creation time of a file's own: not compared\n");
    }
    if (daclKept) {
        EXPECT_EQ(daclBefore, daclOf(main)) << route.name() << ": the access-control list changed";
    } else {
        printf("this file system keeps no access-control list (error %lu): not compared\n", GetLastError());
    }
    SetFileAttributesA(main.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// A contents file with a second name (a hard link): the replace gives the fixed content to the
// name in the help folder; the other name keeps the content it had (the link is broken). On the
// 9x platform, which has no hard links, there is nothing to show.
TEST(FindandFixupCNTFiles, HardLinkedContentsFileKeepsTheOldContentUnderItsOtherName) {
    if (!HasNtCalls()) GTEST_SKIP() << "the 9x platform has no hard links";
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
// A full disk: the write takes part of what it is given, and says it succeeded.
BOOL WINAPI ShortWriteFile(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written, LPOVERLAPPED overlapped) {
    return ImportHook<ShortWriteFile>::Original()(file, bytes, length / 2, written, overlapped);
}
BOOL WINAPI FailMoveFileExW(LPCWSTR, LPCWSTR, DWORD) {
    SetLastError(failingCode);
    return FALSE;
}
BOOL WINAPI FailSetKernelObjectSecurity(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR) {
    SetLastError(failingCode);
    return FALSE;
}
const char* failingLookup;
bool moveFails;  // the replace fails with failingCode; else:
int heldMoves;  // a replace refused as held this many times, then let through
std::vector<DWORD> moveFlags;  // what each replace was asked to do
std::string changeBeforeMove;  // when not empty, written into the file before a refused replace
bool changeKeepsTime;          // ... with its last-write time put back
BOOL WINAPI HeldMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    moveFlags.push_back(flags);
    if (heldMoves > 0) {
        // Whoever held it may have written it meanwhile.
        if (!changeBeforeMove.empty()) {
            WIN32_FILE_ATTRIBUTE_DATA before = {};
            GetFileAttributesExW(to, GetFileExInfoStandard, &before);
            const FILETIME lastWrite = before.ftLastWriteTime;
            HANDLE file = CreateFileW(to, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
            DWORD written = 0;
            // (Of another length each time: a write within one tick of the clock keeps the time.)
            const std::string bytes = changeBeforeMove + std::string(heldMoves, '!') + "\r\n";
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            if (changeKeepsTime) SetFileTime(file, nullptr, nullptr, &lastWrite);
            CloseHandle(file);
        }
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
                reinterpret_cast<void*>(moveFails ? &FailMoveFileExW : &HeldMoveFileExW));
        }
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FailSetKernelObjectSecurity));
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
  for (bool without : {false, true}) {
    const Route route(without);
    ASSERT_TRUE(route.ok()) << "the program does not import GetProcAddress";
    const bool nt = HasNtCalls();
    struct {
        const char* name;
        int hook;  // 0 flush, 1 write, 2 lookup, 3 a short write
        const char* lookup;
        DWORD code;
        bool ntOnly;
    } cases[] = {
        {"the flush fails", 0, nullptr, ERROR_DISK_FULL, false},
        {"a write fails", 1, nullptr, ERROR_DISK_FULL, false},
        {"a write takes part of the content: the disk is full", 3, nullptr, ERROR_DISK_FULL, false},
        {"the replace fails", 2, "MoveFileExW", ERROR_NOT_SAME_DEVICE, true},
        {"the access-control list cannot be set", 2, "SetKernelObjectSecurity", ERROR_INVALID_OWNER, true},
    };
    for (const auto& c : cases) {
        if (c.ntOnly && !nt) continue;
        const std::string where = std::string(route.name()) + ", " + c.name;
        TempFolder folder("lmb-fix-fails");
        MakeGuideFolder(folder);
        // A list that the new file lacks has to be set (one that it has already is left as it is).
        if (c.lookup != nullptr && lstrcmpA(c.lookup, "SetKernelObjectSecurity") == 0 &&
            !GiveOwnAccessControl(folder.File("Main.cnt"))) {
            printf("%s: no access-control list of its own can be given here, skipped\n", where.c_str());
            continue;
        }
        const std::vector<std::wstring> before = WideNamesIn(folder.path());
        failingCode = c.code;
        failingLookup = c.lookup;
        moveFails = true;
        DebugMessages messages;
        if (c.hook == 0) {
            ImportHook<FailFlushFileBuffers> hook(&FlushFileBuffers, "kernel32.dll", "FlushFileBuffers");
            ASSERT_TRUE(hook.ok()) << where;
            EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << where;
        } else if (c.hook == 1) {
            ImportHook<FailWriteFile> hook(&WriteFile, "kernel32.dll", "WriteFile");
            ASSERT_TRUE(hook.ok()) << where;
            EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << where;
        } else if (c.hook == 3) {
            ImportHook<ShortWriteFile> hook(&WriteFile, "kernel32.dll", "WriteFile");
            ASSERT_TRUE(hook.ok()) << where;
            EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << where;
        } else {
            ImportHook<AnswerGetProcAddress> hook(&GetProcAddress, "kernel32.dll", "GetProcAddress");
            ASSERT_TRUE(hook.ok()) << where;
            EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << where;
        }
        EXPECT_EQ(std::vector<std::string>{Message(c.code)}, messages.Take()) << where;
        // In place (9x), what was written before the failure stays written.
        if (nt) {
            EXPECT_EQ(Printable(kGuideText), Printable(ReadBytes(folder.File("Main.cnt")))) << where;
        }
        EXPECT_EQ(NamesText(before), NamesText(WideNamesIn(folder.path()))) << where << ": a file was left behind";
    }
  }
}

// The replace: a rename that replaces the file and returns only once it is on the disk
// (write-through), asked once. One refused because another process has the file open (5, even
// when it shares it) is tried again like an open: a moment's refusal is waited out.
TEST(FindandFixupCNTFiles, TheReplaceIsOneWriteThroughRenameAndWaitsForAHolder) {
    if (!HasNtCalls()) GTEST_SKIP() << "the 9x platform rewrites in place";
    for (int held : {0, 3}) {
        TempFolder folder("lmb-fix-replace-held");
        MakeGuideFolder(folder);
        failingLookup = "MoveFileExW";
        moveFails = false;
        heldMoves = held;
        moveFlags.clear();
        DebugMessages messages;
        {
            ImportHook<AnswerGetProcAddress> hook(&GetProcAddress, "kernel32.dll", "GetProcAddress");
            ASSERT_TRUE(hook.ok());
            EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
        }
        EXPECT_EQ(0, heldMoves);
        EXPECT_EQ(std::vector<DWORD>(held + 1, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), moveFlags)
            << "held " << held << " times";
        EXPECT_EQ(std::vector<std::string>{}, messages.Take());
        EXPECT_EQ(Printable(WithFolder(kGuideFixed, folder.path())), Printable(ReadBytes(folder.File("Main.cnt"))));
        failingLookup = nullptr;
    }
}

// Another process's write is never lost. While the fix-up reads the file, works out its new
// content and writes it beside it, the file is held (no sharing): a writer that comes then is
// refused and knows it. A process that had the file open when the rename was tried (the rename
// refused, 5) may have written it meanwhile: it is then read again and its content is fixed; one
// that keeps writing it is left with its content and the message ERROR_RETRY (1237), after a
// bounded number of readings.
std::string writerPath;
HANDLE writerFile;
DWORD writerError;
BOOL WINAPI WriteWhileFlushing(HANDLE file) {
    // The first flush is the temporary file's, before the rename: a writer comes now.
    if (writerFile == nullptr) {
        writerFile = CreateFileA(writerPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING, 0, nullptr);
        writerError = GetLastError();
        if (writerFile != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(writerFile, ":Title The writer's\r\n", 21, &written, nullptr);
            ImportHook<WriteWhileFlushing>::Original()(writerFile);
            CloseHandle(writerFile);
        }
    }
    return ImportHook<WriteWhileFlushing>::Original()(file);
}

TEST(FindandFixupCNTFiles, AWriteByAnotherProcessIsNeverLost) {
    if (!HasNtCalls()) GTEST_SKIP() << "the 9x platform rewrites in place, through the handle it read by";
    {
        TempFolder folder("lmb-fix-writer");
        MakeGuideFolder(folder);
        writerPath = folder.File("Main.cnt");
        writerFile = nullptr;
        DebugMessages messages;
        {
            ImportHook<WriteWhileFlushing> hook(&FlushFileBuffers, "kernel32.dll", "FlushFileBuffers");
            ASSERT_TRUE(hook.ok());
            EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
        }
        EXPECT_EQ(std::vector<std::string>{}, messages.Take());
        const std::string after = ReadBytes(folder.File("Main.cnt"));
        if (writerFile != INVALID_HANDLE_VALUE) {
            EXPECT_EQ(":Title The writer's\r\n", after) << "the writer wrote while the fix-up worked: its write was lost";
        } else {
            EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), writerError);
            EXPECT_EQ(Printable(WithFolder(kGuideFixed, folder.path())), Printable(after));
        }
    }
    struct {
        const char* name;
        int held;
        bool keepsTime;
        std::string after;
        std::vector<std::string> messages;
    } cases[] = {
        {"written once while the rename was refused", 1, false, ":Base {F}\\Guide.HLP !\r\n", {}},
        {"written so, its time stamp put back: its size tells", 1, true, ":Base {F}\\Guide.HLP !\r\n", {}},
        {"written before every rename", 10, false, ":Base Guide.HLP !!!!!!!\r\n", {Message(1237)}},
    };
    for (const auto& c : cases) {
        TempFolder folder("lmb-fix-writer");
        MakeGuideFolder(folder);
        failingLookup = "MoveFileExW";
        moveFails = false;
        heldMoves = c.held;
        changeBeforeMove = ":Base Guide.HLP ";
        changeKeepsTime = c.keepsTime;
        moveFlags.clear();
        DebugMessages messages;
        {
            ImportHook<AnswerGetProcAddress> hook(&GetProcAddress, "kernel32.dll", "GetProcAddress");
            ASSERT_TRUE(hook.ok());
            EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << c.name;
        }
        changeBeforeMove.clear();
        failingLookup = nullptr;
        EXPECT_EQ(c.messages, messages.Take()) << c.name;
        EXPECT_EQ(Printable(WithFolder(c.after, folder.path())), Printable(ReadBytes(folder.File("Main.cnt")))) << c.name;
        EXPECT_EQ(2u, NamesIn(folder.path()).size()) << c.name << ": a temporary file was left";
    }
}

// A name without an exact form in the ANSI code page: the listing's best fit ("Obook.cnt" for
// "Ωbook.cnt", in code page 1252) is never used. The contents file so named is still fixed through
// its own wide name, and is never rewritten in the place of the file that the best fit names; a
// help file so named takes part in no pass. Where the code page has the character (Ω in 932), the
// name is an ordinary one.
TEST(FindandFixupCNTFiles, NamesOutsideTheCodePageAreNeverTakenForOthers) {
    if (!HasNtCalls()) GTEST_SKIP() << "the 9x platform lists ANSI names only";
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
        // The default character's spelling of both names ("?book.cnt" in 1252), which is no name either.
        const std::string plainText = ":Title Plain\r\n:Include " + plainContents + "\r\n:Base Guide.HLP\r\n:Link " +
                                      plainHelp + "\r\n:Include ?book.cnt\r\n:Link ?help.hlp\r\n";
        const std::string oddText = ":Title Odd\r\n:Include " + plainContents + "\r\n:Base Guide.HLP\r\n";
        ASSERT_TRUE(WriteBytes(folder.File(plainContents), plainText)) << c.name;
        ASSERT_TRUE(WriteWide(folderWide + oddContents, oddText)) << c.name;
        ASSERT_EQ(4u, WideNamesIn(folder.path()).size()) << c.name << ": " << NamesText(WideNamesIn(folder.path()));

        DebugMessages messages;
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << c.name;
        EXPECT_EQ(std::vector<std::string>{}, messages.Take()) << c.name;
        const std::string f = folder.path() + "\\";
        EXPECT_EQ(Printable(":Title Plain\r\n:Include " + f + plainContents + "\r\n:Base " + f + "Guide.HLP\r\n:Link " +
                            plainHelp + "\r\n:Include ?book.cnt\r\n:Link ?help.hlp\r\n"),
                  Printable(ReadBytes(folder.File(plainContents))))
            << c.name << ": the best fit's own file";
        EXPECT_EQ(Printable(":Title Odd\r\n:Include " + f + plainContents + "\r\n:Base " + f + "Guide.HLP\r\n"),
                  Printable(ReadWide(folderWide + oddContents)))
            << c.name << ": the file named outside the code page";
        EXPECT_EQ(4u, WideNamesIn(folder.path()).size()) << c.name << ": " << NamesText(WideNamesIn(folder.path()));
        RemoveWideFiles(folder.path());
    }
}

// A symbolic link, made as the system makes one: on Windows by CreateSymbolicLinkW (which needs
// the privilege or the developer mode); under Wine, whose CreateSymbolicLinkW makes nothing, as a
// Linux symbolic link (the symlink system call, made directly: a Wine process is a Linux process),
// which Wine shows to a folder's listing as a reparse point when it names a folder. false when
// none can be made here.
int LinuxCall(int number, const char* first, const char* second) {
    int result;
    asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(first), "c"(second) : "memory");
    return result;
}

using UnixName = char*(CDECL*)(LPCWSTR);
UnixName UnixNameOfWine() {
    return reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
}

bool MakeLink(const std::string& link, const std::string& target, bool folder) {
    if (UnixName unix = UnixNameOfWine()) {
        char* to = unix(Wide(target).c_str());
        char* at = unix(Wide(link).c_str());
        const bool made = to != nullptr && at != nullptr && LinuxCall(83, to, at) == 0;  // symlink
        HeapFree(GetProcessHeap(), 0, to);
        HeapFree(GetProcessHeap(), 0, at);
        return made;
    }
    using Create = BOOLEAN(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
    auto create = reinterpret_cast<Create>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateSymbolicLinkW")));
    return create != nullptr && create(Wide(link).c_str(), Wide(target).c_str(), (folder ? 1 : 0) | 2) != 0;
}

void RemoveLink(const std::string& link) {
    if (UnixName unix = UnixNameOfWine()) {
        char* at = unix(Wide(link).c_str());
        if (at != nullptr) LinuxCall(10, at, nullptr);  // unlink
        HeapFree(GetProcessHeap(), 0, at);
        return;
    }
    if (!RemoveDirectoryA(link.c_str())) DeleteFileA(link.c_str());
}

// The fix-up may run elevated, and a user can make a link in a help folder. A contents file that is
// a symbolic link, or a junction named like one, is left as it is with its message (681): the link
// stays a link, and the file or folder it names is not written. Every other file is fixed, and a
// reference to the link's name is qualified like any other.
TEST(FindandFixupCNTFiles, ALinkOrAJunctionIsLeftAsItIs) {
    if (!HasNtCalls()) GTEST_SKIP() << "the 9x platform has no links";
    struct {
        const char* name;
        bool folder;
    } cases[] = {{"a junction named like a contents file", true}, {"a symbolic link to a contents file", false}};
    for (const auto& c : cases) {
        TempFolder folder("lmb-fix-link");
        TempFolder elsewhere("lmb-fix-link-target");
        MakeGuideFolder(folder);
        ASSERT_TRUE(WriteBytes(folder.File("Main.cnt"), ":Include Sub.cnt\r\n:Base Guide.HLP\r\n")) << c.name;
        const std::string target = c.folder ? elsewhere.path() : elsewhere.File("Target.cnt");
        ASSERT_TRUE(WriteBytes(elsewhere.File("Target.cnt"), ":Base Guide.HLP\r\n")) << c.name;
        if (!MakeLink(folder.File("Sub.cnt"), target, c.folder)) {
            printf("%s: no symbolic link can be made here (error %lu), skipped\n", c.name, GetLastError());
            continue;
        }
        const DWORD attributes = GetFileAttributesA(folder.File("Sub.cnt").c_str());
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            printf("%s: the system shows the link as what it names (Wine does so for a link to a file), skipped\n",
                   c.name);
            RemoveLink(folder.File("Sub.cnt"));
            continue;
        }
        DebugMessages messages;
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << c.name;
        EXPECT_EQ(std::vector<std::string>{Message(681)}, messages.Take()) << c.name;
        EXPECT_EQ(attributes, GetFileAttributesA(folder.File("Sub.cnt").c_str())) << c.name << ": no longer the link";
        EXPECT_EQ(":Base Guide.HLP\r\n", ReadBytes(elsewhere.File("Target.cnt"))) << c.name << ": written through the link";
        EXPECT_EQ(1u, NamesIn(elsewhere.path()).size()) << c.name;
        EXPECT_EQ(Printable(WithFolder(":Include {F}\\Sub.cnt\r\n:Base {F}\\Guide.HLP\r\n", folder.path())),
                  Printable(ReadBytes(folder.File("Main.cnt"))))
            << c.name;
        RemoveLink(folder.File("Sub.cnt"));
    }
}

// The trace names each contents file exactly as listed (a character outside printable ASCII as
// \uXXXX, never a best fit), says how many references it replaced only where it wrote the file,
// and names every temporary file that the recovery removed or moved into place.
TEST(FindandFixupCNTFiles, FileNamesAreTracedExactly) {
    if (!HasNtCalls()) GTEST_SKIP() << "the 9x platform makes no temporary files and lists ANSI names";
    TempFolder folder("lmb-fix-trace");
    const std::wstring folderWide = Wide(folder.path()) + L"\\";
    ASSERT_TRUE(WriteBytes(folder.File("Guide.HLP"), "?_\x03"));
    ASSERT_TRUE(WriteWide(folderWide + L"\x03A9" L"book.cnt", ":Base Guide.HLP\r\n"));
    ASSERT_TRUE(WriteBytes(folder.File("Plain.cnt"), ":Title Plain\r\n"));
    const std::string gone = ProvingName("Gone.cnt", ":Title Gone\r\n");
    const std::string torn = ProvingName("Plain.cnt", ":Title Plain, torn and more");
    ASSERT_TRUE(WriteBytes(folder.File(gone), ":Title Gone\r\n"));
    ASSERT_TRUE(WriteBytes(folder.File(torn), ":Title Plain, torn"));
    SetEnvironmentVariableA("LMBINST_TRACE", "1");
    DebugMessages messages;
    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    std::vector<std::string> lines = messages.Take();
    SetEnvironmentVariableA("LMBINST_TRACE", nullptr);
    const std::string prefix = "LMBINST FindandFixupCNTFiles: ";
    for (const std::string& expected : {prefix + gone + ": moved into place, error 0", prefix + torn + ": removed, error 0",
                                        prefix + "\\u03A9book.cnt: 1 replaced, error 0",
                                        prefix + "Plain.cnt: left as it was, error 0",
                                        prefix + "Gone.cnt: left as it was, error 0"}) {
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), expected))
            << "no line \"" << expected << "\" in:\n" << [&] {
                   std::string all;
                   for (const std::string& line : lines) all += line + "\n";
                   return all;
               }();
    }
    RemoveWideFiles(folder.path());
}

// Folder texts of 240 to 256 bytes, against the rules worked out here: a folder text is listed
// when its patterns fit (253 bytes); a name takes part in the passes when its qualified reference
// (delimiter, folder, backslash, name) fits 259 bytes, and is reported once (206) when it does not;
// a contents file is rewritten when its own path fits 259 characters (the temporary file's longer
// path never refuses it: 257 and 259 are fixed), with every name that takes part qualified.
// Windows makes no folder of more than 247 bytes (Wine does); those are skipped there.
TEST(FindandFixupCNTFiles, FolderTextsNearThePathLimit) {
    TempFolder base("lmb-fix-limit");
    int fixed = 0, skipped = 0;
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
        const bool listed = length <= 253;
        const bool guideTakesPart = 2 + length + 9 <= 259;
        const bool mainTakesPart = 2 + length + 8 <= 259;
        const bool mainFits = length + 1 + 8 <= 259;
        std::vector<std::string> expected;
        if (!listed) expected.push_back(Message(ERROR_FILENAME_EXCED_RANGE));
        if (listed && !guideTakesPart) expected.push_back(Message(ERROR_FILENAME_EXCED_RANGE));
        if (listed && !mainTakesPart) expected.push_back(Message(ERROR_FILENAME_EXCED_RANGE));
        if (listed && !mainFits) expected.push_back(Message(ERROR_FILENAME_EXCED_RANGE));
        const std::string guide = guideTakesPart ? path + "\\Guide.HLP" : "Guide.HLP";
        std::string after = ":Base " + (guideTakesPart ? guide : "Guide.HLP") + ">main\r\n:Include " +
                            (mainTakesPart ? path + "\\Main.cnt" : "Main.cnt") + "\r\n2 Topic=t@" +
                            (guideTakesPart ? guide : "guide.hlp") + "\r\n";
        if (!listed || !mainFits) after = kGuideText;
        DebugMessages messages;
        EXPECT_EQ(1, FindandFixupCNTFiles(path.c_str())) << length;
        EXPECT_EQ(expected, messages.Take()) << "folder text of " << length << " bytes";
        EXPECT_EQ(Printable(after), Printable(ReadBytes(main))) << "folder text of " << length << " bytes";
        fixed += after != kGuideText ? 1 : 0;
        EXPECT_EQ(2u, NamesIn(path).size()) << length << ": a temporary file stayed";
        RemoveFolderTree(path);
    }
    printf("folder texts of 240-256 bytes: %d contents files rewritten, %d folders skipped\n", fixed, skipped);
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

// The run told Windows 98 (helpfix_fixup_test.win98, through lmbtest_told98) is told so, and the
// fix-up's own route check still says NT: every case of that run shows the NT route told 98.
TEST(FindandFixupCNTFiles, ARunToldWindows98IsToldSoAndTakesTheNtRoute) {
    if (getenv("LMB_TOLD_WIN98") == nullptr) GTEST_SKIP() << "not the run told Windows 98";
    EXPECT_NE(0u, GetVersion() & 0x80000000u) << "GetVersion does not report the 9x platform";
    EXPECT_TRUE(HasNtCalls());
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
