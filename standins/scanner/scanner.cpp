// lmbtest_scanner FOLDER EVENT [none|all]: stands in for an on-access virus scanner. It watches
// the folder's contents files (*.cnt) and, the moment one appears or its size or time stamp
// changes, opens it (GENERIC_READ; with no sharing, none, the default, or sharing read, write and
// delete, all) and holds it 40 to 50 ms, as a scanner does after every close of a written file.
// It prints "watching" once it has seen the folder as it is, runs until the named event is set,
// and then prints "holds N" (how many times it held a file) and "refused N" (opens that failed).
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <map>
#include <string>

namespace {

struct Seen {
    DWORD sizeLow;
    FILETIME written;
};

bool Same(const Seen& a, const Seen& b) {
    return a.sizeLow == b.sizeLow && CompareFileTime(&a.written, &b.written) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: lmbtest_scanner FOLDER EVENT [none|all]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const DWORD share =
        argc > 3 && strcmp(argv[3], "all") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, argv[2]);
    std::map<std::string, Seen> seen;
    unsigned random = GetCurrentProcessId();
    int holds = 0, refused = 0;
    bool first = true;
    while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT) {
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA((folder + "\\*.cnt").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const Seen now = {entry.nFileSizeLow, entry.ftLastWriteTime};
                auto it = seen.find(entry.cFileName);
                const bool changed = it == seen.end() || !Same(it->second, now);
                seen[entry.cFileName] = now;
                if (first || !changed) continue;
                HANDLE file = CreateFileA((folder + "\\" + entry.cFileName).c_str(), GENERIC_READ, share, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (file == INVALID_HANDLE_VALUE) {
                    ++refused;
                    continue;
                }
                random = random * 1103515245u + 12345u;
                Sleep(40 + (random >> 16) % 11);
                CloseHandle(file);
                ++holds;
            } while (FindNextFileA(search, &entry));
            FindClose(search);
        }
        if (first) {
            printf("watching\n");
            fflush(stdout);
            first = false;
        }
        Sleep(1);
    }
    printf("holds %d\nrefused %d\n", holds, refused);
    CloseHandle(stop);
    return 0;
}
