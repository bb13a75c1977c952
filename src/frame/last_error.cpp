/*
 * Reads and sets the calling thread's last-error code through Win32.
 */
#include "frame/last_error.h"

__attribute__((noinline)) DWORD LastError() { return GetLastError(); }

__attribute__((noinline)) void SetLastErrorTo(DWORD error) { SetLastError(error); }
