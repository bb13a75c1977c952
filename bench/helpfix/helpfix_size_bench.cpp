// Finds the largest contents file that the help-contents fix-up still rewrites in full in this
// process, and the smallest that it leaves as it was for lack of memory or address space. The
// fix-up holds the whole file in memory, and the rewritten text in two blocks that grow as the
// passes lengthen it. The folder is the product's own, "C:\Program Files\Lumbra Disk\Help",
// with its two help files and its contents file LMBDISK.CNT made of the product's own text
// repeated to the size tried; the other contents file is the product's.
//
//   helpfix_size_bench [--low MIB] [--high MIB] [--step MIB]
//
// Each size tried writes the file, runs FindandFixupCNTFiles, and compares the file with the
// product's rewritten text repeated. The search halves [low, high] down to step. It takes minutes and a few GB of disk: not a test.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "frame/exports.h"

namespace {

const char kFolder[] = "C:\\Program Files\\Lumbra Disk\\Help";

// The product's contents file and its rewritten form ({F} is the folder), as in the test fixtures.
const char kContents[] =
    ":Base LMBDISK.HLP>main\r\n:Title Lumbra Disk Help\r\n:Index Lumbra Disk=LMBDISK.HLP\r\n"
    ":Index Disk Tools=lmbtools.hlp\r\n:Link LmbTools.hlp\r\n:Include LMBTOOLS.CNT\r\n1 Getting started\r\n"
    "2 What Lumbra Disk does=lmb_overview@LMBDISK.HLP>main\r\n2 Installing Lumbra Disk=lmb_install@lmbdisk.hlp\r\n"
    "2 Where LMBDISK.HLP is kept=lmb_files@LMBDISK.HLP>proc4\r\n1 Disk tools\r\n"
    "2 Checking a disk=tools_check@LMBTOOLS.HLP>proc4\r\n2 Undoing a repair=tools_undo@C:\\LUMBRA\\LMBTOOLS.HLP\r\n"
    "2 Tools contents\tLMBTOOLS.CNT\r\n1 About\r\n2 Technical support=lmb_support@LMBDISK.HLP>main\r\n";
const char kTools[] = ":Base LmbTools.hlp>proc4\r\n:Title Lumbra Disk Tools\r\n:Include LMBDISK.CNT\r\n";

std::vector<std::string> messages;

LONG CALLBACK CollectDebugText(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != DBG_PRINTEXCEPTION_C) return EXCEPTION_CONTINUE_SEARCH;
    messages.push_back(reinterpret_cast<const char*>(info->ExceptionRecord->ExceptionInformation[1]));
    return EXCEPTION_CONTINUE_EXECUTION;
}

bool WriteRepeated(const std::string& path, const std::string& unit, size_t size) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string chunk;
    while (chunk.size() < (4u << 20)) chunk += unit;
    chunk.resize((4u << 20) / unit.size() * unit.size());
    bool ok = true;
    for (size_t left = size / unit.size() * unit.size(); ok && left > 0;) {
        DWORD n = static_cast<DWORD>(left < chunk.size() ? left : chunk.size());
        DWORD written = 0;
        ok = WriteFile(file, chunk.data(), n, &written, nullptr) && written == n;
        left -= n;
    }
    CloseHandle(file);
    return ok;
}

// True when the file holds exactly unit repeated count times.
bool HoldsRepeated(const std::string& path, const std::string& unit, size_t count) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    bool same = GetFileSizeEx(file, &size) && static_cast<ULONGLONG>(size.QuadPart) == unit.size() * count;
    std::vector<char> buffer(unit.size() * 4096);
    while (same && count > 0) {
        size_t units = count < 4096 ? count : 4096;
        DWORD got = 0;
        same = ReadFile(file, buffer.data(), static_cast<DWORD>(units * unit.size()), &got, nullptr) &&
               got == units * unit.size();
        for (size_t i = 0; same && i < units; ++i) same = memcmp(buffer.data() + i * unit.size(), unit.data(), unit.size()) == 0;
        count -= units;
    }
    CloseHandle(file);
    return same;
}

std::string Rewritten() {
    std::string text = kContents;
    const std::string folder = kFolder;
    // Every reference the passes qualify: after a blank, an equals sign or an at sign.
    const char* names[] = {"LMBDISK.HLP", "LmbTools.hlp", "LMBDISK.CNT", "LmbTools.cnt"};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool done = false;
        if (text[i] == ' ' || text[i] == '=' || text[i] == '@') {
            for (int n = 0; n < 4 && !done; ++n) {
                const size_t length = strlen(names[n]);
                bool helpName = n < 2;
                if (!helpName && text[i] != ' ') continue;  // contents files only after a blank
                if (_strnicmp(text.c_str() + i + 1, names[n], length) == 0) {
                    out += text[i] + folder + "\\" + names[n];
                    i += 1 + length;
                    done = true;
                }
            }
        }
        if (!done) out += text[i++];
    }
    return out;
}

// The largest mapping size M, in MiB, for which this process can have a scratch block of M bytes and
// a view of a file mapping of M bytes at once, as a pass needs them: found on a sparse file,
// touching neither, so it costs no memory and no disk.
size_t LargestMappingSizeMib() {
    const std::string path = std::string(kFolder) + "\\probe.bin";
    size_t low = 0, high = 4096;
    while (high - low > 1) {
        const size_t middle = (low + high) / 2;
        const DWORD size = middle >= 4096 ? 0xFFFFFFFFu : static_cast<DWORD>(middle << 20);
        bool fits = false;
        HGLOBAL scratch = GlobalAlloc(GMEM_ZEROINIT, size);
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (scratch != nullptr && file != INVALID_HANDLE_VALUE) {
            HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, size, nullptr);
            if (mapping != nullptr) {
                void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
                fits = view != nullptr;
                if (view != nullptr) UnmapViewOfFile(view);
                CloseHandle(mapping);
            }
        }
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        if (scratch != nullptr) GlobalFree(scratch);
        DeleteFileA(path.c_str());
        if (fits) low = middle;
        else high = middle;
    }
    return low;
}

// One size: 1 when the file came out fully rewritten with no message, 0 when not.
int Try(size_t mib, const std::string& expected) {
    const std::string disk = std::string(kFolder) + "\\LMBDISK.CNT";
    const std::string unit = kContents;
    const size_t count = (mib << 20) / unit.size();
    if (!WriteRepeated(disk, unit, mib << 20)) {
        printf("%4zu MiB: cannot write the file (error %lu)\n", mib, GetLastError());
        exit(1);
    }
    WriteRepeated(std::string(kFolder) + "\\LmbTools.cnt", kTools, sizeof kTools - 1);
    messages.clear();
    const DWORD start = GetTickCount();
    FindandFixupCNTFiles(kFolder);
    const DWORD elapsed = GetTickCount() - start;
    const bool whole = messages.empty() && HoldsRepeated(disk, expected, count);
    std::string seen;
    for (const std::string& m : messages) seen += " [" + m.substr(m.find('\t') + 1) + "]";
    printf("%4zu MiB (%zu bytes): %s in %.1f s; %zu messages%s\n", mib, count * unit.size(),
           whole ? "rewritten in full" : "NOT rewritten in full", elapsed / 1000.0, messages.size(), seen.c_str());
    fflush(stdout);
    return whole ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    size_t low = 64, high = 512, step = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--low") == 0) low = strtoul(argv[i + 1], nullptr, 10);
        else if (strcmp(argv[i], "--high") == 0) high = strtoul(argv[i + 1], nullptr, 10);
        else if (strcmp(argv[i], "--step") == 0) step = strtoul(argv[i + 1], nullptr, 10);
    }
    AddVectoredExceptionHandler(1, CollectDebugText);
    CreateDirectoryA("C:\\Program Files\\Lumbra Disk", nullptr);
    CreateDirectoryA(kFolder, nullptr);
    const std::string folder = kFolder;
    for (const char* help : {"LMBDISK.HLP", "LmbTools.hlp"}) WriteRepeated(folder + "\\" + help, "?_\x03", 3);
    const std::string expected = Rewritten();
    printf("folder \"%s\"; LMBDISK.CNT is its %zu bytes repeated, %zu bytes rewritten\n", kFolder, sizeof kContents - 1,
           expected.size());
    printf("largest mapping size a pass can have here: %zu MiB (its view and its scratch buffer)\n",
           LargestMappingSizeMib());
    fflush(stdout);
    int status = 0;
    if (getenv("LMB_PROBE_ONLY") != nullptr) {
        status = 0;
    } else if (!Try(low, expected)) {
        printf("the low end does not work: give a smaller --low\n");
        status = 1;
    } else if (Try(high, expected)) {
        printf("the high end works: give a larger --high\n");
        status = 1;
    } else {
        while (high - low > step) {
            const size_t middle = low + (high - low) / 2;
            if (Try(middle, expected)) low = middle;
            else high = middle;
        }
        printf("largest size rewritten in full: %zu MiB; smallest that fails: %zu MiB\n", low, high);
    }
    for (const char* name : {"LMBDISK.CNT", "LmbTools.cnt", "LMBDISK.HLP", "LmbTools.hlp"}) {
        DeleteFileA((folder + "\\" + name).c_str());
    }
    RemoveDirectoryA(kFolder);
    RemoveDirectoryA("C:\\Program Files\\Lumbra Disk");
    return status;
}
