// lmbtest_filehold PATH EVENT: opens PATH with no sharing, prints "held" and keeps it open until
// the named event is set (or five minutes pass), so that tests meet a file another process holds.
#include <windows.h>

#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: lmbtest_filehold PATH EVENT\n");
        return 2;
    }
    HANDLE file = CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        printf("error %lu\n", GetLastError());
        return 1;
    }
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, argv[2]);
    printf("held\n");
    fflush(stdout);
    WaitForSingleObject(release, 5 * 60 * 1000);
    CloseHandle(file);
    return 0;
}
