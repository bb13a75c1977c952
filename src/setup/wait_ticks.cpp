/*
 * Computes a wait stage's length, validity and remaining time in wrapping unsigned milliseconds.
 */
#include "setup/wait_ticks.h"

DWORD SearchLengthMs(DWORD timeLimitSeconds) { return timeLimitSeconds * 1000u; }

bool StageRuns(DWORD start, DWORD length) { return static_cast<DWORD>(start + length) > start; }

DWORD StageTimeLeft(DWORD start, DWORD length, DWORD now) {
    // Across a wrap, start 0xFFFFFF00 and now 0x100 give 0x200, 512 ms.
    DWORD spent = now - start;
    return spent >= length ? 0 : length - spent;
}
