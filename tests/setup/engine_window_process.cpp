/*
 * Launches an engine child and takes its window handle and process id from the first line it
 * prints, so a start succeeds only after that line arrives. The two clock helpers put the current
 * time and a process's exit time on one millisecond scale, so that tests can subtract one from the
 * other. The privilege helper edits this process's own token, then goes by a separate check of
 * that token rather than by the edit's result.
 */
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
    // For "ready 1a2b4 5120" the handle is read as hexadecimal and the id as decimal; both must
    // parse. Window handles carry 32 significant bits even in 64-bit Windows, so an unsigned long
    // holds one.
    if (sscanf(line.c_str(), "ready %lx %lu", &window, &processId) != 2) return false;
    window_ = reinterpret_cast<HWND>(static_cast<UINT_PTR>(window));
    // window_ is already set here, so after a false result it may hold a handle all the same.
    return processId == child_.id();
}

static LONGLONG FileTimeMs(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    // FILETIME counts units of 100 ns, 10000 to the millisecond: 25,000,000 units give 2500.
    return static_cast<LONGLONG>(value.QuadPart / 10000);
}

LONGLONG SystemTimeMs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return FileTimeMs(now);
}

LONGLONG ExitTimeMs(HANDLE process) {
    // The zero timeout only asks whether the process has ended, since its exit time is undefined
    // before that. The handle needs SYNCHRONIZE access for this.
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return 0;
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return FileTimeMs(exited);
}

std::string DropDebugPrivilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        return "cannot open this process's token to drop SeDebugPrivilege (error " + std::to_string(GetLastError()) +
               "), which opens any process whatever its DACL";
    }
    std::string why;
    TOKEN_PRIVILEGES drop = {};
    drop.PrivilegeCount = 1;
    drop.Privileges[0].Attributes = SE_PRIVILEGE_REMOVED;
    if (!LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &drop.Privileges[0].Luid)) {
        why = "cannot look up SeDebugPrivilege (error " + std::to_string(GetLastError()) + ")";
    } else {
        // ERROR_NOT_ALL_ASSIGNED: the token held none to remove, which is as good.
        AdjustTokenPrivileges(token, FALSE, &drop, 0, nullptr, nullptr);
        // Read at once, before another call can replace it: the adjustment can report success and
        // still leave ERROR_NOT_ALL_ASSIGNED here.
        const DWORD dropError = GetLastError();
        PRIVILEGE_SET check = {};
        check.PrivilegeCount = 1;
        check.Control = PRIVILEGE_SET_ALL_NECESSARY;
        check.Privilege[0].Luid = drop.Privileges[0].Luid;
        BOOL enabled = TRUE;
        if (!PrivilegeCheck(token, &check, &enabled)) {
            why = "cannot check this process's SeDebugPrivilege (error " + std::to_string(GetLastError()) + ")";
        } else if (enabled) {
            why = "SeDebugPrivilege stays enabled in this process's token (dropping it: error " +
                  std::to_string(dropError) + "), and with it every process opens whatever its DACL";
        }
    }
    CloseHandle(token);
    return why;
}
