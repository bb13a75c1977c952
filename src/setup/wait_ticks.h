#pragma once
// Tick arithmetic of the installer-engine wait. Every time is a reading of the 32-bit
// millisecond tick count, which wraps to 0 after about 49.7 days; these functions take the
// readings as arguments so that the wrap can be tried with any values. Each is a line or two,
// inline where the stages use them (a call would be longer than the arithmetic).
#include <windows.h>

// The search's length for a limit in seconds, taken modulo 2^32 like every tick value: a limit
// whose product with 1000 passes 2^32 wraps (0xFFFFFFFF seconds gives 2^32 - 1000 ms).
inline DWORD SearchLengthMs(DWORD timeLimitSeconds) { return timeLimitSeconds * 1000u; }

// Whether a stage of length runs at all: whenever its length is not 0, wherever it starts. A
// stage whose end, start + length, passes 2^32 runs its full length too: it is measured by the
// time spent since its start (StageTimeLeft), never by comparing a reading with its end. (Skipping
// it, as comparing its end with its start would, let setup go on without looking for an engine,
// or without the grace wait, in the last minutes before the count wraps.)
inline bool StageRuns(DWORD start, DWORD length) {
    (void)start;  // where a stage begins never decides whether it runs
    return length != 0;
}

// Milliseconds left of a stage at tick now; 0 once it is over. The time spent is counted as
// now - start modulo 2^32, so a tick count that wraps while the stage runs does not stretch it.
inline DWORD StageTimeLeft(DWORD start, DWORD length, DWORD now) {
    DWORD spent = now - start;
    return spent >= length ? 0 : length - spent;
}

// Whether a stage is over at tick now: once the time spent, counted as StageTimeLeft counts it,
// has reached its length (StageTimeLeft is then 0).
inline bool StageOver(DWORD start, DWORD length, DWORD now) { return now - start >= length; }
