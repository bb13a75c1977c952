#pragma once
// The waiting stages of WaitForSetup. None of them spins: between looks at the message queue
// the thread sleeps in MsgWaitForMultipleObjects, woken early only by a message sent to it
// (delivered by the next PeekMessageA) or, in the exit wait, by the engine's process ending.
// Posted messages are never taken out of the queue.
#include <windows.h>

constexpr DWORD kSliceMs = 1000;         // one slice of message pumping
constexpr DWORD kGraceMs = 6000;         // the wait after the engine's process has ended
constexpr DWORD kExitPollMs = 50;        // exit-code polling for a handle that cannot be waited on

// Results of WaitForSetup.
constexpr LONG kWaitDone = 0;            // found, ended, grace wait over
constexpr LONG kWaitNoWindow = -2;       // no matching window while the search ran
constexpr LONG kWaitCannotOpen = -3;     // found, but its process could not be opened
constexpr LONG kWaitNoExitCode = -4;     // found and opened, but its exit code could not be read

// Lets the system deliver messages sent to this thread; takes nothing out of the queue.
void DeliverSentMessages();

// Pumps for one slice that began at tick sliceStart: returns once kSliceMs have passed since it.
void PumpSlice(DWORD sliceStart);

// Opens the engine's process for reading its exit code, and for waiting on it where that is
// allowed: *waitable says which. Null when it cannot be opened at all.
HANDLE OpenEngineProcess(DWORD processId, bool* waitable);

// Waits, without a time limit, until the process has ended: kWaitDone, or kWaitNoExitCode when
// its exit code cannot be read. A waitable handle also ends the wait for a process whose own
// exit code is STILL_ACTIVE (259); any other handle is polled every kExitPollMs.
LONG WaitForEngineExit(HANDLE process, bool waitable);

// The kGraceMs wait in slices from the current tick, its full length also where its end passes 2^32.
void GraceWait();
