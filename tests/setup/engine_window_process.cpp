#include "engine_window_process.h"

#include <stdio.h>

bool EngineWindowProcess::Start(const std::string& className, const std::string& title,
                                const std::string& extraArguments) {
    std::string command = Quote(BinPath("engine_window.exe")) + " --class " + Quote(className) + " --title " +
                          Quote(title) + " " + extraArguments;
    if (!child_.Start(command)) return false;
    std::string line;
    if (!child_.ReadLine(&line)) return false;
    unsigned long window = 0;
    unsigned long processId = 0;
    if (sscanf(line.c_str(), "ready %lx %lu", &window, &processId) != 2) return false;
    window_ = reinterpret_cast<HWND>(static_cast<UINT_PTR>(window));
    return processId == child_.id();
}

static LONGLONG FileTimeMs(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return static_cast<LONGLONG>(value.QuadPart / 10000);
}

LONGLONG SystemTimeMs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return FileTimeMs(now);
}

LONGLONG ExitTimeMs(HANDLE process) {
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return 0;
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return FileTimeMs(exited);
}
