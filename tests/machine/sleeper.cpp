// A test program that never ends, for the runner's time limit: it starts a child (itself, with
// "child"), says so, and sleeps for ever; so does the child. The time limit must end both.
//
//   lmbtest_sleeper [child]
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "child") == 0) {
        printf("sleeper child %lu: sleeping for ever\n", GetCurrentProcessId());
        fflush(stdout);
        Sleep(INFINITE);
    }
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    char command[MAX_PATH + 16] = {};
    snprintf(command, sizeof command, "\"%s\" child", self);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        printf("sleeper: cannot start the child (error %lu)\n", GetLastError());
        return 3;
    }
    printf("sleeper %lu: started child %lu, sleeping for ever\n", GetCurrentProcessId(), child.dwProcessId);
    fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
