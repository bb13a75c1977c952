// WaitForSetup: waits until another installer engine has finished. It looks for the engine's
// top-level window for a limited time, waits for that window's process to end, and then waits
// a fixed grace time more, at the lowest thread priority throughout, delivering the messages
// that other threads send to the caller's windows meanwhile.
#include "frame/local_calls.h"
#include "frame/last_error.h"
#include "frame/exports.h"
#include "frame/trace.h"
#include "frame/unique_handle.h"
#include "setup/engine_wait.h"
#include "setup/setup_window_search.h"
#include "setup/wait_ticks.h"

namespace {

const char kDefaultClassName[] = "InstallShield_Win";
const char kDefaultWindowTitle[] = "Setup";

// Searches in passes that begin about a second apart, one enumeration each, until a window is
// found or the search stage is over when a pass is due. Returns the number of passes made.
int SearchForWindow(SetupWindowSearch* search, DWORD searchStart, DWORD searchLength) {
    int passes = 0;
    if (!StageRuns(searchStart, searchLength)) {
        return passes;
    }
    DWORD passStart = searchStart;
    do {
        ++passes;
        EnumWindows(SetupWindowEnumProc, reinterpret_cast<LPARAM>(search));
        if (search->foundWindow != nullptr) {
            return passes;
        }
        PumpSlice(passStart);
        passStart = TickCount();
    } while (!StageOver(searchStart, searchLength, passStart));
    return passes;
}

LONG WaitForFoundEngine(DWORD processId) {
    bool waitable = false;
    LONG result = kWaitCannotOpen;
    {
        UniqueHandle process(OpenEngineProcess(processId, &waitable));
        if (!process.valid()) {
            TraceError("process not opened", LastError());
            return kWaitCannotOpen;
        }
        const DWORD exitStart = TickCount();
        result = WaitForEngineExit(process.get(), waitable);
        Trace("exit wait %lu ms, handle waitable %d", TickCount() - exitStart, waitable);
    }
    GraceWait();  // after a failed exit-code read too
    return result;
}

}  // namespace

extern "C" LONG WINAPI WaitForSetup(LPCSTR className, LPCSTR windowTitle, DWORD timeLimitSeconds) {
    TraceBegin("WaitForSetup");
    SetupWindowSearch search = {};
    search.ownProcessId = GetCurrentProcessId();
    search.className = className != nullptr ? className : kDefaultClassName;
    search.windowTitle = windowTitle != nullptr ? windowTitle : kDefaultWindowTitle;

    DWORD searchStart = TickCount();
    DWORD searchLength = SearchLengthMs(timeLimitSeconds);
    HANDLE thread = GetCurrentThread();
    SetThreadPriority(thread, THREAD_PRIORITY_LOWEST);

    Trace("class \"%s\" title \"%s\", %lu s", search.className, search.windowTitle, timeLimitSeconds);
    const int passes = SearchForWindow(&search, searchStart, searchLength);
    Trace("search %d passes, %lu ms", passes, TickCount() - searchStart);
    LONG result = search.foundWindow != nullptr ? WaitForFoundEngine(search.foundProcessId) : kWaitNoWindow;
    Trace("result %ld", result);

    // Normal, not the priority the caller had: the thread never stays low after the call.
    SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
    return result;
}
