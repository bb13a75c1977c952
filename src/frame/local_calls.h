#pragma once
// System calls that the code makes in many places, each made through one local function: a call
// to it is shorter than a call through the import table and needs no relocation when the DLL is
// loaded at another address. Not inlined, so that the link keeps one copy. What each saves, and
// when such a helper is worth having: docs/size.md.
#include <windows.h>

inline __attribute__((noinline)) DWORD TickCount() { return GetTickCount(); }

// MultiByteToWideChar of a terminated ANSI text in the system's code page: the units written,
// terminator included, or 0 when it does not fit.
inline __attribute__((noinline, noclone)) int WideFromAnsi(const char* text, WCHAR* wide, int units) {
    return MultiByteToWideChar(CP_ACP, 0, text, -1, wide, units);
}

// A block of the process heap of bytes: block grown or moved, what it holds kept, or a new block
// when block is null. Null when the heap has no room; block is then as it was.
inline __attribute__((noinline)) void* GrowHeapBlock(void* block, SIZE_T bytes) {
    return block != nullptr ? HeapReAlloc(GetProcessHeap(), 0, block, bytes) : HeapAlloc(GetProcessHeap(), 0, bytes);
}
