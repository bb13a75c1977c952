#pragma once
// Tick arithmetic of the installer-engine wait. Every time is a reading of the 32-bit
// millisecond tick count, which wraps to 0 after about 49.7 days; these functions take the
// readings as arguments so that the wrap can be tried with any values.
#include <windows.h>

// The search's length for a limit in seconds, taken modulo 2^32 like every tick value: a limit
// whose product with 1000 passes 2^32 wraps (0xFFFFFFFF seconds gives 2^32 - 1000 ms).
DWORD SearchLengthMs(DWORD timeLimitSeconds);

// Whether a stage that begins at start and lasts length runs at all: only when its end,
// start + length modulo 2^32, lies above start. A stage of length 0, and one whose end would
// pass 2^32, does not run.
bool StageRuns(DWORD start, DWORD length);

// Milliseconds left of a stage at tick now; 0 once it is over. The time spent is counted as
// now - start modulo 2^32, so a tick count that wraps while the stage runs does not stretch it.
DWORD StageTimeLeft(DWORD start, DWORD length, DWORD now);

inline bool StageOver(DWORD start, DWORD length, DWORD now) { return StageTimeLeft(start, length, now) == 0; }
