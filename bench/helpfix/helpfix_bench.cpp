// Measures the help-contents fix-up over a large help folder against what the work itself requires:
//   fix-up      FindandFixupCNTFiles over the folder;
//   I/O floor   one read of each contents file and its new content written beside it, flushed
//               and renamed over it (the durable floor, which the goal is against); also shown
//               plain (open, read whole, close; create, write whole, close);
//   comparison floor  the same passes run over the texts in memory: a plain loop that calls the
//               locale comparison wherever a search text's first byte stands, as the rules do
//               (CompareStringA; CompareTextDbcs on a double-byte system).
// It prints the three times and fix-up / (durable I/O floor + comparison floor). It also times the route of
// before once, lmbtest_oldfixup FOLDER (one in-place rewrite per pass, process start included),
// when that program is beside it or --old-route names it.
//
//   helpfix_bench [--contents N] [--help-files N] [--kib N] [--rounds N] [--keep] [--old-route EXE]
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "helpfix/text_compare.h"
#include "helpfix/text_passes.h"

namespace {

struct Options {
    int contentsFiles = 100;
    int helpFiles = 5;
    int kibPerContentsFile = 3;
    int rounds = 3;
    bool keep = false;
    std::string oldRoute;
};

struct Folder {
    std::string path;
    std::vector<std::string> contentsNames;
    std::vector<std::string> helpNames;
    std::vector<std::string> texts;  // each contents file's text as written
};

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

const char* const kTopicWords[] = {"Checking", "a",       "disk",   "for",     "errors", "Restoring", "deleted",
                                   "files",    "Setting", "up",     "the",     "scan",   "schedule",  "Choosing",
                                   "which",    "drives",  "to",     "protect", "Reading", "the",      "report",
                                   "Undoing",  "changes", "Speed",  "disk",    "access", "Recovery",  "options"};
const int kTopicWordCount = sizeof kTopicWords / sizeof kTopicWords[0];

// A contents file as a help author writes one: header statements, then headings and topic entries.
// References to help files come in the on-disk spelling and in lower case.
std::string MakeContentsText(const Options& o, int index, const std::vector<std::string>& helpNames,
                             const std::vector<std::string>& contentsNames) {
    std::string text;
    char line[512];
    const std::string& own = helpNames[index % helpNames.size()];
    snprintf(line, sizeof line, ":Base %s>main\r\n:Title Lumbra Disk Help, part %d\r\n", own.c_str(), index + 1);
    text += line;
    for (int i = 0; i < 4; ++i) {
        const std::string& h = helpNames[(index + i) % helpNames.size()];
        snprintf(line, sizeof line, ":Index Lumbra Disk %d=%s\r\n:Link %s\r\n", i + 1, h.c_str(), h.c_str());
        text += line;
    }
    for (int i = 1; i <= 2; ++i) {
        snprintf(line, sizeof line, ":Include %s\r\n", contentsNames[(index + i) % contentsNames.size()].c_str());
        text += line;
    }
    unsigned seed = 1234u + static_cast<unsigned>(index);
    int topic = 0;
    while (text.size() < static_cast<size_t>(o.kibPerContentsFile) * 1024) {
        seed = seed * 1103515245u + 12345u;
        if (topic % 12 == 0) {
            snprintf(line, sizeof line, "1 %s %s %s\r\n", kTopicWords[(seed >> 8) % kTopicWordCount],
                     kTopicWords[(seed >> 12) % kTopicWordCount], kTopicWords[(seed >> 16) % kTopicWordCount]);
            text += line;
        }
        std::string h = helpNames[(seed >> 4) % helpNames.size()];
        if ((seed >> 20) % 3 == 0) std::transform(h.begin(), h.end(), h.begin(), ::tolower);
        snprintf(line, sizeof line, "2 %s %s %s %s=lmb_topic_%05d@%s%s\r\n", kTopicWords[(seed >> 6) % kTopicWordCount],
                 kTopicWords[(seed >> 10) % kTopicWordCount], kTopicWords[(seed >> 14) % kTopicWordCount],
                 kTopicWords[(seed >> 18) % kTopicWordCount], topic, h.c_str(), (seed >> 24) % 2 ? ">main" : "");
        text += line;
        ++topic;
    }
    return text;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

void RemoveFolder(const std::string& path) {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (strcmp(entry.cFileName, ".") != 0 && strcmp(entry.cFileName, "..") != 0) {
                DeleteFileA((path + "\\" + entry.cFileName).c_str());
            }
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

bool MakeFolder(const Options& o, const std::string& path, Folder* folder) {
    RemoveFolder(path);
    if (!CreateDirectoryA(path.c_str(), nullptr)) return false;
    folder->path = path;
    folder->contentsNames.clear();
    folder->helpNames.clear();
    folder->texts.clear();
    char name[64];
    for (int i = 0; i < o.helpFiles; ++i) {
        snprintf(name, sizeof name, i % 2 ? "LmbTopic%02d.hlp" : "LMBHLP%02d.HLP", i + 1);
        folder->helpNames.push_back(name);
        if (!WriteWholeFile(path + "\\" + name, "?_\x03\x00 help file stand-in")) return false;
    }
    for (int i = 0; i < o.contentsFiles; ++i) {
        snprintf(name, sizeof name, "LMBPART%02d.CNT", i + 1);
        folder->contentsNames.push_back(name);
    }
    for (int i = 0; i < o.contentsFiles; ++i) {
        folder->texts.push_back(MakeContentsText(o, i, folder->helpNames, folder->contentsNames));
        if (!WriteWholeFile(path + "\\" + folder->contentsNames[i], folder->texts.back())) return false;
    }
    return true;
}

// The search texts of one contents file's passes, in the fix-up's order.
std::vector<std::pair<std::string, std::string>> Passes(const Folder& f) {
    std::vector<std::pair<std::string, std::string>> passes;
    for (const std::string& h : f.helpNames) {
        for (const char* delimiter : {" ", "=", "@"}) {
            passes.push_back({delimiter + h, delimiter + f.path + "\\" + h});
        }
    }
    for (const std::string& y : f.contentsNames) passes.push_back({" " + y, " " + f.path + "\\" + y});
    return passes;
}

// One read and one write of each contents file: the least I/O a fix-up that reads each file once
// and writes it once can do.
// durable: the write goes to a temporary file that is flushed and renamed over the file, the least
// that a replace which a kill cannot tear costs.
double IoFloor(const Folder& f, bool durable) {
    std::string bytes;
    LARGE_INTEGER start = Now();
    for (const std::string& x : f.contentsNames) {
        const std::string path = f.path + "\\" + x;
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        bytes.resize(GetFileSize(file, nullptr));
        DWORD done = 0;
        if (!bytes.empty()) ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &done, nullptr);
        CloseHandle(file);
        const std::string written = durable ? path + ".~tmp" : path;
        file = CreateFileA(written.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        if (!bytes.empty()) WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
        if (durable) FlushFileBuffers(file);
        CloseHandle(file);
        if (durable) MoveFileExA(written.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    return Seconds(start, Now());
}

// The comparisons of the passes over the texts in memory: at every byte equal to a search text's
// first byte (stepping by characters), the search text over its length against the text there,
// without regard to case, by the call the rules make.
double ComparisonFloor(const Folder& f, long long* comparisons) {
    const auto passes = Passes(f);
    const bool doubleByte = DoubleByteMode() != 0;
    unsigned char lead[256];
    for (int b = 0; b < 256; ++b) lead[b] = IsDBCSLeadByte(static_cast<BYTE>(b)) ? 1 : 0;
    volatile int sink = 0;
    long long count = 0;
    LARGE_INTEGER start = Now();
    for (const std::string& text : f.texts) {
        for (const auto& pass : passes) {
            const char* search = pass.first.c_str();
            const int searchLength = static_cast<int>(pass.first.size());
            for (const char* p = text.c_str(); *p != '\0'; p += lead[static_cast<BYTE>(*p)] && p[1] ? 2 : 1) {
                if (*p != *search) continue;
                if (doubleByte) {
                    sink = sink + CompareTextDbcs(p, search, searchLength, 1);
                } else {
                    int length = 0;
                    while (length < searchLength && p[length] != '\0') ++length;
                    sink = sink + CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, p, length, search, searchLength);
                }
                ++count;
            }
        }
    }
    *comparisons = count;
    return Seconds(start, Now());
}

// The fix-up's own passes over the texts in memory, without any file: how much of the fix-up's
// time is its text work.
double FixupPassesInMemory(const Folder& f) {
    const auto passes = Passes(f);
    const LeadBytes bytes;
    LARGE_INTEGER start = Now();
    for (const std::string& text : f.texts) {
        PassText passText(text.c_str(), static_cast<DWORD>(text.size()));
        for (const auto& pass : passes) passText.Replace(pass.first.c_str(), pass.second.c_str(), bytes);
    }
    return Seconds(start, Now());
}

double RunOldRoute(const std::string& exe, const std::string& folder) {
    std::string line = "\"" + exe + "\" \"" + folder + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    LARGE_INTEGER start = Now();
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return Seconds(start, Now());
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        int* target = a == "--contents" ? &o->contentsFiles : a == "--help-files" ? &o->helpFiles
                    : a == "--kib" ? &o->kibPerContentsFile : a == "--rounds" ? &o->rounds : nullptr;
        if (a == "--keep") {
            o->keep = true;
        } else if (a == "--old-route" && i + 1 < argc) {
            o->oldRoute = argv[++i];
        } else if (target != nullptr && i + 1 < argc && atoi(argv[i + 1]) > 0) {
            *target = atoi(argv[++i]);
        } else {
            fprintf(stderr, "usage: helpfix_bench [--contents N] [--help-files N] [--kib N] [--rounds N] [--keep] [--old-route EXE]\n");
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) return 2;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string path = std::string(temp) + "lmbhelp-bench";
    printf("folder %s: %d contents files of %d KiB, %d help files; code page %u, double-byte mode %d\n",
           path.c_str(), o.contentsFiles, o.kibPerContentsFile, o.helpFiles, GetACP(), DoubleByteMode());
    printf("passes: %d per contents file, %d in all; %d rounds, medians shown\n", 3 * o.helpFiles + o.contentsFiles,
           o.contentsFiles * (3 * o.helpFiles + o.contentsFiles), o.rounds);

    std::vector<double> fixups, ioFloors, flushedFloors, comparisonFloors, inMemory, again;
    long long comparisons = 0;
    Folder folder;
    for (int round = 0; round < o.rounds; ++round) {
        if (!MakeFolder(o, path, &folder)) {
            fprintf(stderr, "cannot make the folder %s\n", path.c_str());
            return 1;
        }
        ioFloors.push_back(IoFloor(folder, false));
        flushedFloors.push_back(IoFloor(folder, true));
        comparisonFloors.push_back(ComparisonFloor(folder, &comparisons));
        inMemory.push_back(FixupPassesInMemory(folder));
        LARGE_INTEGER start = Now();
        FindandFixupCNTFiles(folder.path.c_str());
        fixups.push_back(Seconds(start, Now()));
        // Where the time goes: a second fix-up lists, reads and runs every pass again, and finds
        // nothing to write; the difference to the first is what the replaces cost.
        start = Now();
        FindandFixupCNTFiles(folder.path.c_str());
        again.push_back(Seconds(start, Now()));
        printf("round %d: fix-up %.3f s, I/O floor %.3f s (%.3f s durable), comparison floor %.3f s\n", round + 1,
               fixups.back(), ioFloors.back(), flushedFloors.back(), comparisonFloors.back());
    }
    const double fixup = Median(fixups), io = Median(ioFloors), cmp = Median(comparisonFloors);
    printf("comparisons per run: %lld\n", comparisons);
    printf("fix-up            %.3f s\n", fixup);
    printf("I/O floor         %.3f s (each write to a temporary file, flushed and renamed over the file: %.3f s)\n",
           io, Median(flushedFloors));
    printf("comparison floor  %.3f s\n", cmp);
    printf("the fix-up's passes alone, in memory: %.3f s\n", Median(inMemory));
    printf("the fix-up once more, every file read and passed over, none written: %.3f s (the first run's "
           "writes and replaces: %.3f s; the durable I/O floor, reads included: %.3f s)\n",
           Median(again), fixup - Median(again), Median(flushedFloors));
    // The goal is against the floor of a durable fix-up: each file read once, its new content
    // written beside it, flushed and renamed over it, and the passes in memory.
    printf("ratio fix-up / (durable I/O floor + comparison floor) = %.2f (goal 1.50 or less)\n",
           fixup / (Median(flushedFloors) + cmp));
    printf("against the plain I/O floor (one read and one write in place): %.2f\n", fixup / (io + cmp));
    if (o.oldRoute.empty()) {
        char self[MAX_PATH];
        DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string beside = std::string(self, length);
        beside = beside.substr(0, beside.find_last_of('\\') + 1) + "lmbtest_oldfixup.exe";
        if (GetFileAttributesA(beside.c_str()) != INVALID_FILE_ATTRIBUTES) o.oldRoute = beside;
    }
    if (!o.oldRoute.empty() && MakeFolder(o, path, &folder)) {
        const double old = RunOldRoute(o.oldRoute, folder.path);
        printf("route of before (%s, one in-place rewrite per pass): %.3f s = %.1f x the floor\n", o.oldRoute.c_str(),
               old, old / (io + cmp));
    }
    if (!o.keep) RemoveFolder(path);
    return 0;
}
