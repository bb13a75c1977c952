#include "frame/local_calls.h"
#include "frame/last_error.h"
#include "setup/engine_wait.h"

#include "frame/trace.h"
#include "setup/wait_ticks.h"

void DeliverSentMessages() {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
}

// Sleeps until a message is sent to this thread, one of the handles is signalled, or timeoutMs
// pass; returns what MsgWaitForMultipleObjects returned.
static DWORD SleepUntilSent(DWORD handleCount, const HANDLE* handles, DWORD timeoutMs) {
    return MsgWaitForMultipleObjects(handleCount, handles, FALSE, timeoutMs, QS_SENDMESSAGE);
}

void PumpSlice(DWORD sliceStart) {
    for (;;) {
        DeliverSentMessages();
        DWORD left = StageTimeLeft(sliceStart, kSliceMs, TickCount());
        if (left == 0) {
            return;
        }
        SleepUntilSent(0, nullptr, left);
    }
}

HANDLE OpenEngineProcess(DWORD processId, bool* waitable) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, processId);
    *waitable = process != nullptr;
    if (process == nullptr) {
        // Waiting on the handle is refused: reading the exit code is all the wait needs.
        process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    }
    return process;
}

LONG WaitForEngineExit(HANDLE process, bool waitable) {
    for (;;) {
        DeliverSentMessages();
        DWORD exitCode = 0;
        if (!GetExitCodeProcess(process, &exitCode)) {
            TraceError("exit code not read", LastError());
            return kWaitNoExitCode;
        }
        if (exitCode != STILL_ACTIVE) {
            Trace("ended, exit code %lu", exitCode);
            return kWaitDone;
        }
        if (waitable) {
            DWORD woken = SleepUntilSent(1, &process, INFINITE);
            if (woken == WAIT_OBJECT_0) {
                Trace("ended, handle signalled");
                return kWaitDone;  // ended, whatever its exit code says
            }
            if (woken == WAIT_FAILED) {
                waitable = false;  // never spin on a handle that cannot be waited on
            }
        } else {
            SleepUntilSent(0, nullptr, kExitPollMs);
        }
    }
}

void GraceWait() {
    DWORD graceStart = TickCount();
    DWORD sliceStart = graceStart;
    if (StageRuns(graceStart, kGraceMs)) {
        do {
            PumpSlice(sliceStart);
            sliceStart = TickCount();
        } while (!StageOver(graceStart, kGraceMs, sliceStart));
    }
    Trace("grace wait %lu ms", sliceStart - graceStart);
}
