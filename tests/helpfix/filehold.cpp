// lmbtest_filehold PATH EVENT [none|read] [MS]: opens PATH with no sharing (none, the default) or
// with FILE_SHARE_READ (read), as a help viewer or a virus scanner does, prints "held" and keeps it
// open until the named event is set (or five minutes pass); with MS, MS milliseconds longer after
// that. So a test holds a file for good, or sets the event as its own call starts and has the file
// held for MS more milliseconds of that call.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        fprintf(stderr, "usage: lmbtest_filehold PATH EVENT [none|read] [MS]\n");
        return 2;
    }
    const DWORD share = argc > 3 && strcmp(argv[3], "read") == 0 ? FILE_SHARE_READ : 0;
    const DWORD afterRelease = argc > 4 ? strtoul(argv[4], nullptr, 10) : 0;
    HANDLE file = CreateFileA(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        printf("error %lu\n", GetLastError());
        return 1;
    }
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, argv[2]);
    printf("held\n");
    fflush(stdout);
    WaitForSingleObject(release, 5 * 60 * 1000);
    if (afterRelease != 0) Sleep(afterRelease);
    CloseHandle(file);
    CloseHandle(release);
    return 0;
}
