#pragma once
#include <windows.h>

// Putting a contents file's new content in place so that a kill or a power cut at any moment
// leaves the file either as it was or complete.
//
// On the NT platform the content goes to a temporary file beside it (its name and
// kTemporarySuffix, never a .cnt or .hlp name), which is given the file's attributes and
// access-control list, written, flushed and then renamed over the file in one step
// (MoveFileExW, replacing, write-through). Until the rename the file is as it was; after it, the
// file is the flushed new content. The temporary file is held (shared for the rename alone) from
// its creation to the rename, so that another fix-up never takes it for a killed run's.
//
// On the 9x platform, which has no replacing rename, the file is rewritten in place once through
// the handle it was read by.

// What a temporary file's name ends with.
#define LMB_TEMPORARY_SUFFIX L".~lmb"
constexpr int kTemporarySuffixLength = 5;

// The longest the rewrite waits for another process that holds the file (sharing or lock
// violation, 32 or 33), at each of the open and the replace.
constexpr DWORD kHoldWaitMs = 2000;

// Writes text and tail (tailLength bytes, may be 0) as the whole new content of the file at path
// (NT) through a temporary file at temporaryPath. 0, or the system's code of the call that
// failed; the file is then as it was and the temporary file is gone.
DWORD ReplaceDurably(const WCHAR* path, const WCHAR* temporaryPath, DWORD attributes, const char* text,
                     DWORD textLength, const char* tail, DWORD tailLength);

// Rewrites the file open as file (9x) in place with text and tail, flushed. 0 or the system's code.
DWORD RewriteInPlace(HANDLE file, const char* text, DWORD textLength, const char* tail, DWORD tailLength);

// A killed fix-up's temporary files in the folder (NT): each whose contents file is missing takes
// its place (it was complete before the rename was tried); every other one is removed. One that
// another process holds, a fix-up at work, is left alone.
void RecoverTemporaryFiles(const WCHAR* folder);

// CreateFileW or CreateFileA, which differ in the path's kind alone.
using OpenFunction = HANDLE(WINAPI*)(const void*, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);

// open(path, ...) until it gives a handle or fails for a reason other than a sharing or lock
// violation (32, 33), for at most kHoldWaitMs: another process that holds the file for a moment (a
// scanner, a help viewer, another fix-up) is waited for. The handle, or INVALID_HANDLE_VALUE with
// the last code in *error.
HANDLE OpenWaiting(OpenFunction open, const void* path, DWORD access, DWORD share, DWORD disposition,
                   DWORD attributes, DWORD* error);

// Whether a call that failed with error is tried again (a sharing or lock violation) and may be.
bool HeldElsewhere(DWORD error, DWORD start);
