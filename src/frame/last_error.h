#pragma once
// The thread's last error, read and set through one call each: the code asks for it in dozens of
// places, and a call to a local function is shorter than a call through the import table and
// needs no relocation when the DLL is loaded at another address. Inline, so that a program that
// only includes the handle owners needs nothing more; not inlined, so that the link keeps one copy.
#include <windows.h>

inline __attribute__((noinline)) DWORD LastError() { return GetLastError(); }

inline __attribute__((noinline)) void SetLastErrorTo(DWORD error) { SetLastError(error); }

// Keeps the thread's last error across a scope: whatever the calls inside it set, the error is
// what it was when the keeper was made once the keeper ends. For code that cleans up after a
// failure whose code is still to be read (the owners' closes, the trace).
class KeepLastError {
public:
    KeepLastError() : error_(LastError()) {}
    ~KeepLastError() { SetLastErrorTo(error_); }
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;

private:
    DWORD error_;
};
