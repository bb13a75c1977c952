#pragma once
#include <windows.h>

// Pushes argCount 32-bit arguments (last first), calls function, and returns how many bytes the
// stack pointer moved across the call: 0 when the callee removed its own arguments, as the
// Windows API convention requires; 4 x argCount when it left them for the caller (the bytes
// still on the stack after the call).
extern "C" int __cdecl CallAndMeasureStack(FARPROC function, int argCount, const DWORD* args);
