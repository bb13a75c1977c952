// The in-place rewrite of one file: content and length afterwards, the length while the call runs,
// the files it cannot open (with the message it sends the debugger), bytes after a NUL, and files
// out of its range.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reference/file_replace.h"
#include "helpfix/text_compare.h"
#include "helpfix_files.h"
#include "import_hook.h"
#include "sparse_file.h"
#include "test_support.h"

namespace {

using Bytes = std::string;

struct RewriteCase {
    const char* name;
    Bytes before;
    const char* search;
    const char* replacement;
    int result;
    Bytes after;
};

std::string ErrorMessage(DWORD code) { return "FileSearchAndReplace()\nError:\t" + std::to_string(code); }

void ExpectRewrite(const TempFolder& folder, const RewriteCase& c) {
    const std::string path = folder.File("case.cnt");
    ASSERT_TRUE(WriteBytes(path, c.before)) << c.name;
    DebugMessages messages;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(c.result, FileSearchAndReplace(path.c_str(), c.search, c.replacement)) << c.name;
    EXPECT_EQ(Printable(c.after), Printable(ReadBytes(path))) << c.name;
    long long lr = lstrlenA(c.replacement), ls = lstrlenA(c.search);
    long long expectedLength = static_cast<long long>(c.before.size()) + (c.result > 0 ? c.result * (lr - ls) : 0);
    EXPECT_EQ(expectedLength, FileLength(path)) << c.name << ": S + k x (Lr - Ls)";
    EXPECT_TRUE(messages.Take().empty()) << c.name << ": no debug message when the file opens";
}

// Runs a table of rewrites; counting the open handles (slow under Wine) is done around the table.
template <size_t N>
void ExpectRewrites(const char* stem, const RewriteCase (&cases)[N]) {
    TempFolder folder(stem);
    DWORD handles = CountOpenHandles();
    for (const RewriteCase& c : cases) ExpectRewrite(folder, c);
    EXPECT_EQ(handles, CountOpenHandles()) << stem << ": a handle was left open";
}

TEST(FileSearchAndReplace, RewritesTheFileInPlace) {
    const RewriteCase cases[] = {
        {"empty file stays empty", "", "abc", "x", 0, ""},
        {"exactly the search text", " Guide.HLP", " Guide.HLP", " C:\\Lumbra\\Guide.HLP", 1, " C:\\Lumbra\\Guide.HLP"},
        {"walk resumes after an occurrence", "aaa", "aa", "b", 1, "ba"},
        {"replacement not searched again", "xyx", "x", "xx", 2, "xxyxx"},
        {"first byte with case, the rest without", "aBC\r\nAbc\r\n", "abc", "xyz", 1, "xyz\r\nAbc\r\n"},
        {"empty replacement shrinks the file", ":Base =Guide.HLP\r\n2 T=t=Guide.HLP\r\n", "=Guide.HLP", "", 2,
         ":Base \r\n2 T=t\r\n"},
        {"start of the search text at the very end", "1 Tools\r\nab", "abc", "x", 0, "1 Tools\r\nab"},
        {"reference at the very end", ":Link guide.hlp", " Guide.HLP", " C:\\Guide.HLP", 1, ":Link C:\\Guide.HLP"},
        {"no occurrence", ":Title Lumbra Disk\r\n", "@Guide.HLP", "@C:\\Guide.HLP", 0, ":Title Lumbra Disk\r\n"},
        {"replacement as long as the search text", "a.b.c", ".", "-", 2, "a-b-c"},
    };
    ExpectRewrites("lmb-fsr", cases);
}

// A file's text ends at its first NUL byte; what follows it stays, right after the new text.
TEST(FileSearchAndReplace, BytesAfterANulFollowTheNewText) {
    const RewriteCase cases[] = {
        {"longer replacement", Bytes("ab ab\0ab tail", 13), "ab", "xyz", 2, Bytes("xyz xyz\0ab tail", 15)},
        {"shorter replacement", Bytes("ab ab\0ab tail", 13), "ab", "-", 2, Bytes("- -\0ab tail", 11)},
        {"empty replacement", Bytes("abab\0\0x", 7), "ab", "", 2, Bytes("\0\0x", 3)},
        {"no occurrence", Bytes("abc\0ab", 6), "x", "yy", 0, Bytes("abc\0ab", 6)},
        {"NUL first: no text at all", Bytes("\0ab ab", 6), "ab", "xyz", 0, Bytes("\0ab ab", 6)},
        {"NUL last", Bytes("ab\0", 3), "ab", "xyz", 1, Bytes("xyz\0", 4)},
        {"tail longer than the headroom", Bytes("ab\0", 3) + Bytes(3000, 'q'), "ab", "abcd", 1,
         Bytes("abcd\0", 5) + Bytes(3000, 'q')},
    };
    ExpectRewrites("lmb-fsr-nul", cases);
}

// An occurrence at the very end of the text may span fewer bytes than the search text: the count
// of bytes compared stops at the text's NUL, and the locale calls some texts of different lengths
// equal (a soft hyphen is ignored; the ligature ae equals the two letters). The new text is then
// longer than S + k x (Lr - Ls): it is kept whole, and a tail after a NUL follows it intact.
TEST(FileSearchAndReplace, OccurrenceShorterThanTheSearchTextAtTheEndIsKeptWhole) {
    if (DoubleByteMode() != 0) GTEST_SKIP() << "the double-byte walk compares character by character";
    const RewriteCase cases[] = {
        {"soft hyphen ignored", "x=Gu", "=G\xADu", "=Y", 1, "x=Y"},
        {"soft hyphen ignored, tail after a NUL", Bytes("x=Gu\0tail", 9), "=G\xADu", "=Y", 1, Bytes("x=Y\0tail", 8)},
        {"ligature against two letters", ":Index T=\xE6" "b.HLP", "=Aeb.HLP", "=C:\\Aeb.HLP", 1,
         ":Index T=C:\\Aeb.HLP"},
        {"ligature, tail after a NUL", Bytes(":Index T=\xE6" "b.HLP\0\r\nq", 19), "=Aeb.HLP", "=C:\\Aeb.HLP", 1,
         Bytes(":Index T=C:\\Aeb.HLP\0\r\nq", 23)},
        {"an earlier occurrence spans the whole search text", "=G\xADu =Gu", "=G\xADu", "=Y", 2, "=Y =Y"},
    };
    TempFolder folder("lmb-fsr-short");
    const std::string path = folder.File("case.cnt");
    for (const RewriteCase& c : cases) {
        const char* end = c.before.c_str() + strlen(c.before.c_str()) - (lstrlenA(c.search) - 1);
        ASSERT_EQ(0, CompareTextDbcs(end, c.search, lstrlenA(c.search), 1))
            << c.name << ": the locale no longer finds the text's end equal to " << Printable(c.search);
        ASSERT_TRUE(WriteBytes(path, c.before)) << c.name;
        EXPECT_EQ(c.result, FileSearchAndReplace(path.c_str(), c.search, c.replacement)) << c.name;
        EXPECT_EQ(Printable(c.after), Printable(ReadBytes(path))) << c.name;
        EXPECT_EQ(static_cast<long long>(c.after.size()), FileLength(path)) << c.name;
    }
}

TEST(FileSearchAndReplace, RefusesMissingArgumentsAndLeavesTheFile) {
    TempFolder folder("lmb-fsr-args");
    const std::string path = folder.File("case.cnt");
    const Bytes content = ":Base Guide.HLP\r\n";
    struct {
        const char* name;
        const char* path;
        const char* search;
        const char* replacement;
    } cases[] = {
        {"null path", nullptr, " Guide.HLP", " C:\\Guide.HLP"},
        {"empty path", "", " Guide.HLP", " C:\\Guide.HLP"},
        {"null search", path.c_str(), nullptr, " C:\\Guide.HLP"},
        {"empty search", path.c_str(), "", " C:\\Guide.HLP"},
        {"null replacement", path.c_str(), " Guide.HLP", nullptr},
    };
    DWORD handles = CountOpenHandles();
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteBytes(path, content));
        DebugMessages messages;
        EXPECT_EQ(-1, FileSearchAndReplace(c.path, c.search, c.replacement)) << c.name;
        EXPECT_EQ(content, ReadBytes(path)) << c.name;
        EXPECT_EQ(static_cast<long long>(content.size()), FileLength(path)) << c.name;
        EXPECT_TRUE(messages.Take().empty()) << c.name;
    }
    EXPECT_EQ(handles, CountOpenHandles()) << "a handle was left open";
}

void ExpectOpenFailure(const char* name, const std::string& path, DWORD code) {
    const Bytes before = ReadBytes(path);
    const long long length = FileLength(path);
    // The system opens what the debug channel needs on its first message and keeps it.
    OutputDebugStringA("warming up the debug channel");
    DebugMessages messages;
    DWORD handles = CountOpenHandles();
    EXPECT_EQ(static_cast<int>(code), FileSearchAndReplace(path.c_str(), " Guide.HLP", " C:\\Lumbra\\Guide.HLP"))
        << name;
    EXPECT_EQ(std::vector<std::string>{ErrorMessage(code)}, messages.Take()) << name;
    EXPECT_EQ(Printable(before), Printable(ReadBytes(path))) << name;
    EXPECT_EQ(length, FileLength(path)) << name;
    EXPECT_EQ(handles, CountOpenHandles()) << name;
}

TEST(FileSearchAndReplace, FileThatCannotBeOpenedIsReportedAndLeftAsItWas) {
    TempFolder folder("lmb-fsr-open");
    ExpectOpenFailure("no such file", folder.File("missing.cnt"), ERROR_FILE_NOT_FOUND);

    const std::string sub = folder.File("Sub.cnt");
    ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
    ExpectOpenFailure("a folder", sub, ERROR_ACCESS_DENIED);

    const std::string held = folder.File("held.cnt");
    ASSERT_TRUE(WriteBytes(held, ":Base Guide.HLP\r\n"));
    FileHeldElsewhere other(held);
    ASSERT_TRUE(other.held()) << "the other process did not take the file";
    ExpectOpenFailure("held open by another process", held, ERROR_SHARING_VIOLATION);
}

// The open, watched and made to fail at the program's own import of CreateFileA: a sharing or a
// lock violation is tried again while the wait budget lasts, any other failure is final at once.
DWORD refusalCode;
int refusalsLeft;
int opens;

HANDLE WINAPI RefuseCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile) {
    ++opens;
    if (refusalsLeft != 0) {
        --refusalsLeft;
        SetLastError(refusalCode);
        return INVALID_HANDLE_VALUE;
    }
    return ImportHook<RefuseCreateFileA>::Original()(path, access, share, security, disposition, flags,
                                                                  templateFile);
}

TEST(FileSearchAndReplace, RetriesOnlyARefusalBecauseTheFileIsHeld) {
    TempFolder folder("lmb-fsr-retry");
    const std::string path = folder.File("case.cnt");
    struct {
        const char* name;
        DWORD code;
        int refusals;
        DWORD budget;
        int opens;
        int result;
    } cases[] = {
        {"sharing violation three times", ERROR_SHARING_VIOLATION, 3, kPassWaitMs, 4, 1},
        {"lock violation three times", ERROR_LOCK_VIOLATION, 3, kPassWaitMs, 4, 1},
        {"sharing violation, no budget left", ERROR_SHARING_VIOLATION, 3, 0, 1, ERROR_SHARING_VIOLATION},
        {"access denied", ERROR_ACCESS_DENIED, 3, kPassWaitMs, 1, ERROR_ACCESS_DENIED},
        {"no such file", ERROR_FILE_NOT_FOUND, 3, kPassWaitMs, 1, ERROR_FILE_NOT_FOUND},
        {"path not found", ERROR_PATH_NOT_FOUND, 3, kPassWaitMs, 1, ERROR_PATH_NOT_FOUND},
    };
    OutputDebugStringA("warming up the debug channel");
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteBytes(path, ":Base Guide.HLP\r\n")) << c.name;
        ImportHook<RefuseCreateFileA> hook(&CreateFileA, "kernel32.dll", "CreateFileA");
        ASSERT_TRUE(hook.ok()) << "the program does not import CreateFileA";
        refusalCode = c.code;
        refusalsLeft = c.refusals;
        opens = 0;
        DWORD budget = c.budget;
        DebugMessages messages;
        EXPECT_EQ(c.result, FileSearchAndReplace(path.c_str(), " Guide.HLP", " C:\\Guide.HLP", nullptr, &budget))
            << c.name;
        EXPECT_EQ(c.opens, opens) << c.name << ": opens tried";
        const std::vector<std::string> expected =
            c.result == 1 ? std::vector<std::string>{} : std::vector<std::string>{ErrorMessage(c.code)};
        EXPECT_EQ(expected, messages.Take()) << c.name;
        EXPECT_LE(budget, c.budget) << c.name;
    }
}

// A real holder in another process: a hold shorter than the budget is waited out and its time
// comes off the budget; one that outlasts the budget fails with the sharing violation, its
// message and the budget used up, and with no budget left the next call tries once.
TEST(FileSearchAndReplace, WaitsForAFileHeldElsewhereWithinItsBudget) {
    TempFolder folder("lmb-fsr-wait");
    const std::string path = folder.File("held.cnt");
    ASSERT_TRUE(WriteBytes(path, ":Base Guide.HLP\r\n"));
    OutputDebugStringA("warming up the debug channel");
    {
        FileHeldElsewhere other(path, "read", 150);
        ASSERT_TRUE(other.held());
        DWORD budget = kPassWaitMs;
        DebugMessages messages;
        other.Release();
        EXPECT_EQ(1, FileSearchAndReplace(path.c_str(), " Guide.HLP", " C:\\Guide.HLP", nullptr, &budget));
        EXPECT_EQ(std::vector<std::string>{}, messages.Take());
        EXPECT_LT(budget, kPassWaitMs - 100) << "the wait did not come off the budget";
        EXPECT_GT(budget, 0u);
    }
    EXPECT_EQ(":Base C:\\Guide.HLP\r\n", ReadBytes(path));

    {
        FileHeldElsewhere other(path);
        ASSERT_TRUE(other.held());
        struct {
            const char* name;
            DWORD budget;
        } cases[] = {{"budget of 300 ms", 300}, {"no budget left", 0}};
        for (const auto& c : cases) {
            DWORD budget = c.budget;
            DWORD systemError = 0;
            DebugMessages messages;
            const DWORD start = GetTickCount();
            EXPECT_EQ(static_cast<int>(ERROR_SHARING_VIOLATION),
                      FileSearchAndReplace(path.c_str(), " Guide.HLP", " C:\\Guide.HLP", &systemError, &budget))
                << c.name;
            const DWORD elapsed = GetTickCount() - start;
            EXPECT_EQ(std::vector<std::string>{ErrorMessage(ERROR_SHARING_VIOLATION)}, messages.Take()) << c.name;
            EXPECT_EQ(0u, budget) << c.name;
            // GetTickCount steps by up to 16 ms.
            EXPECT_GE(elapsed + 20, c.budget) << c.name << ": gave up before the budget ran out";
            EXPECT_LT(elapsed, c.budget + 500) << c.name << ": waited beyond the budget";
        }
    }
    EXPECT_EQ(":Base C:\\Guide.HLP\r\n", ReadBytes(path));
}

// Needs a process without the power to write to read-only files (see the .nocaps run).
TEST(FileSearchAndReplace, ReadOnlyFileIsReportedAndLeftAsItWas) {
    if (ReadOnlyFilesAreWritable()) {
        if (getenv("LMB_EXPECT_READONLY") != nullptr) FAIL() << "read-only files are writable in this run";
        GTEST_SKIP() << "this process may write to read-only files";
    }
    TempFolder folder("lmb-fsr-ro");
    const std::string path = folder.File("readonly.cnt");
    ASSERT_TRUE(WriteBytes(path, ":Base Guide.HLP\r\n"));
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    ExpectOpenFailure("read-only", path, ERROR_ACCESS_DENIED);
    EXPECT_NE(0u, GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
}

TEST(MappingSize, LargestNewTextPlusHeadroomWithin32Bits) {
    struct {
        const char* name;
        DWORD size, searchLength, replacementLength;
        bool fits;
        DWORD expected;
    } cases[] = {
        {"empty file", 0, 3, 1, true, 1024},
        {"shorter replacement", 1000, 10, 2, true, 2024},
        {"equal lengths", 1000, 4, 4, true, 2024},
        {"longer replacement", 100, 3, 4, true, (100 / 3 + 1) * 4 + 1024},
        {"longer replacement, exact multiple", 99, 3, 40, true, (99 / 3 + 1) * 40 + 1024},
        {"largest size that fits", 0xFFFFFBFFu, 1, 1, true, 0xFFFFFFFFu},
        {"one byte more", 0xFFFFFC00u, 1, 1, false, 0},
        {"largest file", 0xFFFFFFFFu, 2, 1, false, 0},
        {"growth that fits", 0x7FFFFDFEu, 1, 2, true, 0xFFFFFFFEu},
        {"growth beyond 32 bits", 0x7FFFFDFFu, 1, 2, false, 0},
        {"growth far beyond 32 bits", 0xC0000000u, 1, 200, false, 0},
    };
    for (const auto& c : cases) {
        DWORD m = 0x5A5A5A5A;
        EXPECT_EQ(c.fits, MappingSize(c.size, c.searchLength, c.replacementLength, &m)) << c.name;
        EXPECT_EQ(c.fits ? c.expected : 0x5A5A5A5Au, m) << c.name;
    }
}

struct WatchedCall {
    const char* path;
    const char* search;
    const char* replacement;
    volatile LONG done;
    int result;
};

DWORD WINAPI RunWatchedCall(void* parameter) {
    WatchedCall* call = static_cast<WatchedCall*>(parameter);
    call->result = FileSearchAndReplace(call->path, call->search, call->replacement);
    InterlockedExchange(&call->done, 1);
    return 0;
}

// The length on disk is watched from a second thread while the call runs: the file is M bytes long
// from the mapping to the cut, and N bytes long after it.
TEST(FileSearchAndReplace, FileIsMappingSizeLongWhileTheCallRuns) {
    TempFolder folder("lmb-fsr-m");
    struct {
        const char* name;
        const char* search;
        const char* replacement;
    } cases[] = {
        {"longer replacement", "ab", "abc"},
        {"shorter replacement", "ab ", "-"},
    };
    const int repeats = 400000;
    Bytes content;
    for (int i = 0; i < repeats; ++i) content += "ab ";
    const DWORD s = static_cast<DWORD>(content.size());
    for (const auto& c : cases) {
        const std::string path = folder.File("large.cnt");
        ASSERT_TRUE(WriteBytes(path, content));
        const DWORD ls = lstrlenA(c.search), lr = lstrlenA(c.replacement);
        const long long m = lr > ls ? (s / ls + 1) * lr + 1024 : s + 1024;
        const long long n = s + static_cast<long long>(repeats) * (static_cast<long long>(lr) - ls);

        WatchedCall call = {path.c_str(), c.search, c.replacement, 0, 0};
        HANDLE thread = CreateThread(nullptr, 0, RunWatchedCall, &call, 0, nullptr);
        ASSERT_NE(nullptr, thread);
        std::vector<long long> seen;
        while (!call.done) {
            long long length = FileLength(path);
            if (seen.empty() || seen.back() != length) seen.push_back(length);
            Sleep(1);
        }
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);

        std::string lengths;
        for (long long l : seen) lengths += std::to_string(l) + " ";
        EXPECT_EQ(repeats, call.result) << c.name;
        EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), m))
            << c.name << ": M = " << m << " never seen; lengths seen: " << lengths;
        // Wine grows a file by writing a byte just past the new size and then cutting it there, so
        // a watcher may catch M + 1 for a moment.
        for (long long l : seen) {
            EXPECT_TRUE(l == s || l == m || l == m + 1 || l == n)
                << c.name << ": length " << l << " seen; S " << s << ", M " << m << ", N " << n;
        }
        EXPECT_EQ(n, FileLength(path)) << c.name << ": N afterwards";
    }
}

// Sparse files of the sizes at the edge of the range (sparse_file.h): refused ones stay exactly as
// they were, and one that maps but has no view is cut back to its own length (not to zero).
//
// Files out of range, or too large for this process's memory and address space: each call sends
// its message with the code and leaves the file exactly as it was. The sparse files cost no disk.
TEST(FileSearchAndReplace, FilesTooLargeToRewriteAreReportedAndLeftAsTheyWere) {
    TempFolder folder("lmb-fsr-big");
    struct {
        const char* name;
        ULONGLONG size;
        const char* search;
        const char* replacement;
        DWORD code;
    } cases[] = {
        {"4 GiB and more", 0x100000010ull, "abc", "x", ERROR_FILE_TOO_LARGE},
        {"M beyond 32 bits, replacement not longer", 0xFFFFFC00ull, "abc", "xyz", ERROR_FILE_TOO_LARGE},
        {"M beyond 32 bits, longer replacement", 0xC0000000ull, "a", "xy", ERROR_FILE_TOO_LARGE},
        {"M of 2.25 GiB: no memory for the scratch buffer", 0x90000000ull, "abc", "x", ERROR_NOT_ENOUGH_MEMORY},
    };
    OutputDebugStringA("warming up the debug channel");
    DWORD handles = CountOpenHandles();
    for (const auto& c : cases) {
        const std::string path = folder.File("huge.cnt");
        const std::string refusal = MakeSparseFile(path, c.size, "abc", "end");
        if (!refusal.empty()) GTEST_SKIP() << c.name << ": " << refusal;
        DebugMessages messages;
        DWORD systemError = 0x5A5A5A5A;
        EXPECT_EQ(static_cast<int>(c.code), FileSearchAndReplace(path.c_str(), c.search, c.replacement, &systemError))
            << c.name;
        EXPECT_EQ(c.code, systemError) << c.name;
        EXPECT_EQ(std::vector<std::string>{ErrorMessage(c.code)}, messages.Take()) << c.name;
        EXPECT_EQ(static_cast<long long>(c.size), FileLength(path)) << c.name;
        EXPECT_EQ("abcend", EndBytes(path, c.size)) << c.name;
        DeleteFileA(path.c_str());
    }
    EXPECT_EQ(handles, CountOpenHandles()) << "a handle was left open";
}

// The steps after the scratch buffer, made to fail at the program's own imports (the address
// space they stand for cannot be used up on purpose here): the message carries the system's code,
// and a file that the mapping grew is cut back to its own bytes.
DWORD failingCode;

HANDLE WINAPI FailCreateFileMappingA(HANDLE, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, LPCSTR) {
    SetLastError(failingCode);
    return nullptr;
}

LPVOID WINAPI FailMapViewOfFile(HANDLE, DWORD, DWORD, DWORD, SIZE_T) {
    SetLastError(failingCode);
    return nullptr;
}

TEST(FileSearchAndReplace, NoMappingOrNoViewIsReportedAndLeavesTheFileAsItWas) {
    TempFolder folder("lmb-fsr-noview");
    const std::string path = folder.File("case.cnt");
    const Bytes content = ":Base Guide.HLP\r\n2 T=t@Guide.HLP\r\n";
    struct {
        const char* name;
        bool mapping;  // the mapping fails, else the view
        DWORD code;
    } cases[] = {
        {"no mapping: disk full", true, ERROR_DISK_FULL},
        {"no view: no address space", false, ERROR_NOT_ENOUGH_MEMORY},
        {"no view: commitment limit", false, ERROR_COMMITMENT_LIMIT},
    };
    OutputDebugStringA("warming up the debug channel");
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteBytes(path, content)) << c.name;
        failingCode = c.code;
        DebugMessages messages;
        DWORD systemError = 0;
        int result = 0;
        if (c.mapping) {
            ImportHook<FailCreateFileMappingA> hook(&CreateFileMappingA, "kernel32.dll", "CreateFileMappingA");
            ASSERT_TRUE(hook.ok()) << c.name << ": the program does not import CreateFileMappingA";
            result = FileSearchAndReplace(path.c_str(), " Guide.HLP", " C:\\Lumbra\\Guide.HLP", &systemError);
        } else {
            ImportHook<FailMapViewOfFile> hook(&MapViewOfFile, "kernel32.dll", "MapViewOfFile");
            ASSERT_TRUE(hook.ok()) << c.name << ": the program does not import MapViewOfFile";
            result = FileSearchAndReplace(path.c_str(), " Guide.HLP", " C:\\Lumbra\\Guide.HLP", &systemError);
        }
        EXPECT_EQ(static_cast<int>(c.code), result) << c.name;
        EXPECT_EQ(c.code, systemError) << c.name;
        EXPECT_EQ(std::vector<std::string>{ErrorMessage(c.code)}, messages.Take()) << c.name;
        EXPECT_EQ(Printable(content), Printable(ReadBytes(path))) << c.name;
        EXPECT_EQ(static_cast<long long>(content.size()), FileLength(path)) << c.name;
    }
}

}  // namespace
