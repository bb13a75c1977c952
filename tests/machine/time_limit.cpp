// run-tests.cmd's time limit for one test: runs a command line in a job object and, when it has
// not ended within SECONDS, ends it and every process it started (they are all in the job).
//
//   lmbtest_time_limit SECONDS COMMAND-LINE
//
// Everything after SECONDS is the command line as given, passed on untouched. The command's
// standard handles are this program's (run-tests.cmd sends them to the test's log). Exit code:
// the command's; 1460 (ERROR_TIMEOUT) when the limit passed and the job was ended; 2 for a usage
// error or a command that cannot be started (with one line saying why).
//
// The job also ends a process of the test that crashes (no dialog of Windows Error Reporting
// waits for an answer), and, when the test ends, whatever it left running.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

namespace {

const int kTimedOut = ERROR_TIMEOUT;

// The rest of the command line after the first `count` arguments (quotes as Windows splits them).
const wchar_t* SkipArguments(const wchar_t* line, int count) {
    for (int i = 0; i < count; ++i) {
        while (*line == L' ' || *line == L'\t') ++line;
        bool quoted = false;
        while (*line != 0 && (quoted || (*line != L' ' && *line != L'\t'))) {
            if (*line == L'"') quoted = !quoted;
            ++line;
        }
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

int Fail(const char* what) {
    fprintf(stderr, "lmbtest_time_limit: %s (error %lu)\n", what, GetLastError());
    return 2;
}

// Waits until no process of the job is left, for at most a few seconds.
void WaitForEmptyJob(HANDLE job) {
    for (int i = 0; i < 100; ++i) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
        if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) ||
            info.ActiveProcesses == 0) {
            return;
        }
        Sleep(50);
    }
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 3) {
        fprintf(stderr, "usage: lmbtest_time_limit SECONDS COMMAND-LINE\n");
        return 2;
    }
    wchar_t* end = nullptr;
    const unsigned long seconds = wcstoul(argv[1], &end, 10);
    if (end == argv[1] || *end != 0 || seconds == 0 || seconds > 86400) {
        fprintf(stderr, "lmbtest_time_limit: the time limit must be 1 to 86400 seconds, not \"%ls\"\n", argv[1]);
        return 2;
    }
    // CreateProcessW may write to the command line it is given.
    static wchar_t command[32768];
    wcsncpy(command, SkipArguments(GetCommandLineW(), 2), 32767);

    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return Fail("cannot make a job object");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return Fail("cannot set the job's limits");
    }

    // Started suspended, so that it is in the job before it can start a process of its own.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &process)) {
        return Fail("cannot start the test");
    }
    if (!AssignProcessToJobObject(job, process.hProcess)) {
        TerminateProcess(process.hProcess, 2);
        return Fail("cannot put the test into the job");
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    DWORD exitCode = 2;
    if (WaitForSingleObject(process.hProcess, seconds * 1000) == WAIT_TIMEOUT) {
        TerminateJobObject(job, kTimedOut);
        WaitForSingleObject(process.hProcess, 10000);
        WaitForEmptyJob(job);
        fflush(stdout);
        fprintf(stderr, "\nlmbtest_time_limit: the test did not end within %lu s; it and every process it started "
                        "were ended\n", seconds);
        exitCode = kTimedOut;
    } else {
        GetExitCodeProcess(process.hProcess, &exitCode);
    }
    CloseHandle(process.hProcess);
    // Closing the job ends whatever the test left running.
    CloseHandle(job);
    LocalFree(argv);
    return static_cast<int>(exitCode);
}
