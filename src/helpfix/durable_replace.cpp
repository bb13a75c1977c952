#include "helpfix/durable_replace.h"

#include "frame/unique_handle.h"
#include "helpfix/join_text.h"

namespace {

// The functions that the 9x platform lacks, looked up when the NT route needs them.
using MoveFileExWFunction = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
using GetFileSecurityWFunction = BOOL(WINAPI*)(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD, LPDWORD);
using SetFileSecurityWFunction = BOOL(WINAPI*)(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);

FARPROC Lookup(const char* dll, const char* name) { return GetProcAddress(GetModuleHandleA(dll), name); }

MoveFileExWFunction MoveFileExWOrNull() {
    return reinterpret_cast<MoveFileExWFunction>(reinterpret_cast<void*>(Lookup("kernel32.dll", "MoveFileExW")));
}

DWORD ErrorOf(BOOL succeeded) { return succeeded ? NO_ERROR : GetLastError(); }

DWORD WriteAll(HANDLE file, const char* bytes, DWORD length) {
    DWORD written = 0;
    if (length != 0 && !WriteFile(file, bytes, length, &written, nullptr)) return GetLastError();
    return written == length ? NO_ERROR : ERROR_WRITE_FAULT;
}

DWORD WriteContent(HANDLE file, const char* text, DWORD textLength, const char* tail, DWORD tailLength) {
    DWORD error = WriteAll(file, text, textLength);
    if (error == NO_ERROR) error = WriteAll(file, tail, tailLength);
    return error;
}

// The file's access-control list onto the temporary file, which the rename gives the file's name.
// A volume that keeps none (the query fails) has none to copy; one that could not be set fails
// the rewrite, since the file would otherwise change hands.
DWORD CopyAccessControl(const WCHAR* from, const WCHAR* to) {
    auto getSecurity = reinterpret_cast<GetFileSecurityWFunction>(
        reinterpret_cast<void*>(Lookup("advapi32.dll", "GetFileSecurityW")));
    auto setSecurity = reinterpret_cast<SetFileSecurityWFunction>(
        reinterpret_cast<void*>(Lookup("advapi32.dll", "SetFileSecurityW")));
    if (getSecurity == nullptr || setSecurity == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
    DWORD needed = 0;
    getSecurity(from, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0) return NO_ERROR;
    UniqueHeapBlock<char> descriptor(static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, needed)));
    if (!descriptor.valid()) return ERROR_NOT_ENOUGH_MEMORY;
    if (!getSecurity(from, DACL_SECURITY_INFORMATION, descriptor.get(), needed, &needed)) return NO_ERROR;
    return ErrorOf(setSecurity(to, DACL_SECURITY_INFORMATION, descriptor.get()));
}

}  // namespace

DWORD RetryWhileHeldCore(DWORD (*attempt)(void* context), void* context, DWORD alsoRetried) {
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD error = attempt(context);
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION && error != alsoRetried) ||
            GetTickCount() - start + 5 > kHoldWaitMs) {
            return error;
        }
        Sleep(5);
    }
}

DWORD ReplaceDurably(const WCHAR* path, const WCHAR* temporaryPath, DWORD attributes, const char* text,
                     DWORD textLength, const char* tail, DWORD tailLength) {
    MoveFileExWFunction moveFileEx = MoveFileExWOrNull();
    if (moveFileEx == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
    // The attributes a new file can be given; read-only never reaches here (its open failed).
    attributes &= FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    UniqueHandle temporary;
    DWORD error = RetryWhileHeld([&] {
        temporary.reset(CreateFileW(temporaryPath, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                    attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr));
        return temporary.valid() ? NO_ERROR : GetLastError();
    });
    if (error != NO_ERROR) return error;
    error = CopyAccessControl(path, temporaryPath);
    if (error == NO_ERROR) error = WriteContent(temporary.get(), text, textLength, tail, tailLength);
    if (error == NO_ERROR) error = ErrorOf(FlushFileBuffers(temporary.get()));
    if (error == NO_ERROR) {
        // A file that another process has open, even shared, cannot be replaced (5): the same wait.
        error = RetryWhileHeld(
            [&] { return ErrorOf(moveFileEx(temporaryPath, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)); },
            ERROR_ACCESS_DENIED);
    }
    // Still held, so the name is gone when the handle closes.
    if (error != NO_ERROR) DeleteFileW(temporaryPath);
    return error;
}

DWORD RewriteInPlace(HANDLE file, const char* text, DWORD textLength, const char* tail, DWORD tailLength) {
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return GetLastError();
    DWORD error = WriteContent(file, text, textLength, tail, tailLength);
    if (error == NO_ERROR) error = ErrorOf(SetEndOfFile(file));
    if (error == NO_ERROR) error = ErrorOf(FlushFileBuffers(file));
    return error;
}

void RecoverTemporaryFiles(const WCHAR* folder) {
    MoveFileExWFunction moveFileEx = MoveFileExWOrNull();
    WCHAR pattern[MAX_PATH];
    if (moveFileEx == nullptr || !JoinWide(pattern, MAX_PATH, folder, L"\\*.cnt" LMB_TEMPORARY_SUFFIX)) return;
    WIN32_FIND_DATAW entry;
    UniqueFind search(FindFirstFileW(pattern, &entry));
    if (!search.valid()) return;
    do {
        WCHAR temporary[MAX_PATH];
        WCHAR original[MAX_PATH];
        if (!JoinWide(temporary, MAX_PATH, folder, L"\\", entry.cFileName)) continue;
        JoinWide(original, MAX_PATH, temporary);
        int end = 0;
        while (original[end] != 0) ++end;
        original[end - kTemporarySuffixLength] = 0;
        if (GetFileAttributesW(original) != INVALID_FILE_ATTRIBUTES) {
            // Removed through the handle that found it unheld: closing it deletes it.
            UniqueHandle stale(CreateFileW(temporary, DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE,
                                           nullptr));
        } else {
            UniqueHandle complete(CreateFileW(temporary, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            if (!complete.valid()) continue;
            complete.Close();
            moveFileEx(temporary, original, MOVEFILE_WRITE_THROUGH);
        }
    } while (FindNextFileW(search.get(), &entry));
}
