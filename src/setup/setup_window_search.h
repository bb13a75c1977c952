#pragma once
// The record that the installer-engine wait shares with its window-enumeration callback, and
// the callback itself.
#include <windows.h>

struct SetupWindowSearch {
    HWND foundWindow;       // null until a matching window is found
    DWORD ownProcessId;     // the caller's process: its windows never match
    DWORD foundProcessId;   // the process of foundWindow, set together with it
    const char* className;  // the class wanted; the caller's text, not a copy
    const char* windowTitle;  // the title wanted; the caller's text, not a copy
};

// Given to EnumWindows with the record's address: returns FALSE (stop) at the first window of
// another process whose class name and title both equal the wanted ones, as whole texts and
// without regard to case, after storing it in the record; TRUE (go on) for every other window.
BOOL CALLBACK SetupWindowEnumProc(HWND window, LPARAM record);
