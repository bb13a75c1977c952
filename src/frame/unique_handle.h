#pragma once
// UniqueHandle: one kernel object handle (a file, a file mapping, a process) closed exactly once,
// when the owner ends or by Close(). Closing keeps the thread's last error, which is often the
// result being reported. Null and INVALID_HANDLE_VALUE both mean "no handle", since the calls that
// make handles answer a failure with one or the other.
#include <windows.h>

class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { Close(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void Close() {
        if (!valid()) return;
        DWORD lastError = GetLastError();
        CloseHandle(handle_);
        SetLastError(lastError);
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};
