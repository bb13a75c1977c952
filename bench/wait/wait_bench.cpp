// wait_bench: the processor time that one full WaitForSetup costs its caller. The DLL is loaded
// as a setup script would; a stand-in engine appears after a few seconds of search, lives a
// few seconds, and then the grace wait runs. Prints the calling thread's processor time over
// the call's wall time (a spinning wait would be near 100%).
//
//   wait_bench [searchMs [engineLifeMs]]      defaults 3000 and 3000
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

namespace {

typedef LONG(WINAPI* WaitForSetupFunction)(LPCSTR, LPCSTR, DWORD);

const char kClass[] = "LmbBenchEngine";
const char kTitle[] = "Bench Setup";

std::string BinFile(const char* name) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    return dir.substr(0, dir.find_last_of('\\') + 1) + name;
}

struct EngineStart {
    DWORD delayMs;
    DWORD lifeMs;
    HANDLE process;
};

// Starts the engine after the delay, on a thread of its own, so that the caller's thread does
// nothing but wait.
DWORD WINAPI StartEngineLater(void* parameter) {
    EngineStart* start = static_cast<EngineStart*>(parameter);
    Sleep(start->delayMs);
    char command[1024];
    snprintf(command, sizeof command, "\"%s\" --class %s --title \"%s\" --lifetime %lu",
             BinFile("engine_window.exe").c_str(), kClass, kTitle, start->lifeMs);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        start->process = pi.hProcess;
    }
    return 0;
}

double Ms(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return static_cast<double>(value.QuadPart) / 10000.0;
}

double ThreadCpuMs(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return -1;
    return Ms(kernel) + Ms(user);
}

// Spins for 500 ms and returns the processor time that the thread times report for it: shows
// that they see a busy thread (a figure near 500 ms) before they are trusted with an idle one.
double CalibrationMs() {
    HANDLE self = GetCurrentThread();
    double before = ThreadCpuMs(self);
    DWORD start = GetTickCount();
    volatile unsigned counter = 0;
    while (GetTickCount() - start < 500) ++counter;
    return ThreadCpuMs(self) - before;
}

}  // namespace

int main(int argc, char** argv) {
    DWORD searchMs = argc > 1 ? strtoul(argv[1], nullptr, 0) : 3000;
    DWORD lifeMs = argc > 2 ? strtoul(argv[2], nullptr, 0) : 3000;

    HMODULE dll = LoadLibraryA(BinFile("_LMBINST.DLL").c_str());
    WaitForSetupFunction waitForSetup =
        dll != nullptr ? reinterpret_cast<WaitForSetupFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "WaitForSetup")))
                       : nullptr;
    if (waitForSetup == nullptr) {
        fprintf(stderr, "wait_bench: cannot load WaitForSetup from _LMBINST.DLL\n");
        return 1;
    }

    double calibrationMs = CalibrationMs();
    EngineStart start = {searchMs, lifeMs, nullptr};
    HANDLE starter = CreateThread(nullptr, 0, StartEngineLater, &start, 0, nullptr);
    HANDLE self = GetCurrentThread();

    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    double cpuBefore = ThreadCpuMs(self);
    QueryPerformanceCounter(&before);
    LONG result = waitForSetup(kClass, kTitle, 60);
    QueryPerformanceCounter(&after);
    double cpuAfter = ThreadCpuMs(self);

    WaitForSingleObject(starter, INFINITE);
    CloseHandle(starter);
    if (start.process != nullptr) {
        WaitForSingleObject(start.process, INFINITE);
        CloseHandle(start.process);
    }

    double wallMs = static_cast<double>(after.QuadPart - before.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
    double cpuMs = cpuAfter - cpuBefore;
    printf("WaitForSetup result %ld (search about %lu ms, engine life %lu ms, grace 6000 ms)\n", result, searchMs,
           lifeMs);
    printf("calibration: 500 ms of spinning measured as %.0f ms of processor time\n", calibrationMs);
    printf("wall time %.0f ms, caller's processor time %.1f ms\n", wallMs, cpuMs);
    printf("caller's processor time / wall time: %.3f%%\n", 100.0 * cpuMs / wallMs);
    return result == 0 ? 0 : 2;
}
