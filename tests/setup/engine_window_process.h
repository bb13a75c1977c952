#pragma once
// The stand-in installer engine (engine_window.exe) as a child process of a test.
#include <windows.h>

#include <string>

#include "test_support.h"

class EngineWindowProcess {
public:
    // Starts the engine with a window of the class and title; extraArguments are further
    // engine_window options, already quoted. Waits until the window exists.
    bool Start(const std::string& className, const std::string& title, const std::string& extraArguments = "");
    HWND window() const { return window_; }
    DWORD id() const { return child_.id(); }
    HANDLE process() const { return child_.process(); }
    // Waits for the engine to end and returns its exit code.
    DWORD Finish() { return child_.Finish(); }

private:
    ChildProcess child_;
    HWND window_ = nullptr;
};

// Milliseconds on the system clock (for comparing with a process's exit time).
LONGLONG SystemTimeMs();
// When the process ended, on the same clock; 0 while it runs.
LONGLONG ExitTimeMs(HANDLE process);

// Removes SeDebugPrivilege from this process's token for the rest of its life, and from the
// tokens of the processes it starts: an administrator's token may hold it enabled, and with it an
// open of any process succeeds whatever the process's DACL, so an engine that grants nobody
// access (engine_window --access none) could still be opened. Returns "" when the token has it no
// longer enabled; otherwise why not, for the case's GTEST_SKIP.
std::string DropDebugPrivilege();
