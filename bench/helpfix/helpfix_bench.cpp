// Measures the help-contents fix-up over a large, realistic help folder against what the work
// itself requires:
//   fix-up      FindandFixupCNTFiles over the folder;
//   I/O floor   the same open, map, copy, truncate and close cycles over the same files, in the same
//               order and with the same mapping sizes, matching nothing;
//   comparison floor  the same locale comparisons that the walk makes (one at every byte that equals
//               a search text's first byte), called alone.
// It prints the three times and fix-up / (I/O floor + comparison floor).
//
//   helpfix_bench [--contents N] [--help-files N] [--kib N] [--rounds N] [--keep]
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "helpfix/file_replace.h"
#include "helpfix/text_compare.h"

namespace {

struct Options {
    int contentsFiles = 12;
    int helpFiles = 40;
    int kibPerContentsFile = 40;
    int rounds = 3;
    bool keep = false;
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

// One cycle of the I/O a pass does, with nothing matched: the text is copied to a scratch block
// and back, and the file cut to its old length.
bool IoCycle(const std::string& path, DWORD searchLength, DWORD replacementLength) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD size = GetFileSize(file, nullptr);
    DWORD mappingSize = 0;
    MappingSize(size, searchLength, replacementLength, &mappingSize);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, mappingSize, nullptr);
    if (mapping != nullptr) {
        char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        if (view != nullptr) {
            ZeroMemory(view + size, mappingSize - size);
            HGLOBAL block = GlobalAlloc(GMEM_ZEROINIT, mappingSize);
            char* scratch = static_cast<char*>(GlobalLock(block));
            if (scratch != nullptr) {
                ZeroMemory(scratch, mappingSize);
                lstrcpyA(scratch, view);
                lstrcpyA(view, scratch);
                GlobalUnlock(block);
            }
            GlobalFree(block);
            UnmapViewOfFile(view);
        }
        CloseHandle(mapping);
    }
    SetFilePointer(file, static_cast<LONG>(size), nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    CloseHandle(file);
    return true;
}

double IoFloor(const Folder& f) {
    const auto passes = Passes(f);
    LARGE_INTEGER start = Now();
    for (const std::string& x : f.contentsNames) {
        const std::string path = f.path + "\\" + x;
        for (const auto& pass : passes) {
            IoCycle(path, static_cast<DWORD>(pass.first.size()), static_cast<DWORD>(pass.second.size()));
        }
    }
    return Seconds(start, Now());
}

// The comparisons of the walk: at every byte equal to the search text's first byte, the search
// text over its length against the text there, without regard to case.
double ComparisonFloor(const Folder& f, long long* comparisons) {
    const auto passes = Passes(f);
    const bool doubleByte = DoubleByteMode() != 0;
    // Where each delimiter occurs in each file (found beforehand: only the comparisons are timed).
    // The fix-up writes the folder text, which holds no delimiter, so these places stay the same.
    std::vector<std::vector<const char*>> places[3];
    const char delimiters[3] = {' ', '=', '@'};
    for (int d = 0; d < 3; ++d) {
        for (const std::string& text : f.texts) {
            std::vector<const char*> at;
            for (const char* p = text.c_str(); *p != '\0'; p = CharNextA(p)) {
                if (*p == delimiters[d]) at.push_back(p);
            }
            places[d].push_back(at);
        }
    }
    volatile int sink = 0;
    long long count = 0;
    LARGE_INTEGER start = Now();
    for (size_t x = 0; x < f.texts.size(); ++x) {
        for (const auto& pass : passes) {
            const char* search = pass.first.c_str();
            const int searchLength = static_cast<int>(pass.first.size());
            const int d = search[0] == ' ' ? 0 : search[0] == '=' ? 1 : 2;
            for (const char* p : places[d][x]) {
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
        } else if (target != nullptr && i + 1 < argc && atoi(argv[i + 1]) > 0) {
            *target = atoi(argv[++i]);
        } else {
            fprintf(stderr, "usage: helpfix_bench [--contents N] [--help-files N] [--kib N] [--rounds N] [--keep]\n");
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

    std::vector<double> fixups, ioFloors, comparisonFloors;
    long long comparisons = 0;
    Folder folder;
    for (int round = 0; round < o.rounds; ++round) {
        if (!MakeFolder(o, path, &folder)) {
            fprintf(stderr, "cannot make the folder %s\n", path.c_str());
            return 1;
        }
        ioFloors.push_back(IoFloor(folder));
        comparisonFloors.push_back(ComparisonFloor(folder, &comparisons));
        LARGE_INTEGER start = Now();
        FindandFixupCNTFiles(folder.path.c_str());
        fixups.push_back(Seconds(start, Now()));
        printf("round %d: fix-up %.3f s, I/O floor %.3f s, comparison floor %.3f s\n", round + 1, fixups.back(),
               ioFloors.back(), comparisonFloors.back());
    }
    const double fixup = Median(fixups), io = Median(ioFloors), cmp = Median(comparisonFloors);
    printf("comparisons per run: %lld\n", comparisons);
    printf("fix-up            %.3f s\n", fixup);
    printf("I/O floor         %.3f s\n", io);
    printf("comparison floor  %.3f s\n", cmp);
    printf("ratio fix-up / (I/O floor + comparison floor) = %.2f (goal 1.30 or less)\n", fixup / (io + cmp));
    if (!o.keep) RemoveFolder(path);
    return 0;
}
