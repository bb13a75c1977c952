#include "frame/local_calls.h"
#include "frame/last_error.h"
#include "helpfix/durable_replace.h"

#include "frame/unique_handle.h"
#include "helpfix/join_text.h"

namespace {

// The functions that the 9x platform lacks, looked up when the NT route needs them.
using MoveFileExWFunction = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
using GetFileSecurityWFunction = BOOL(WINAPI*)(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD, LPDWORD);
using SetFileSecurityWFunction = BOOL(WINAPI*)(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);

FARPROC Lookup(const char* dll, const char* name) { return GetProcAddress(GetModuleHandleA(dll), name); }

MoveFileExWFunction MoveFileExWOfTheSystem() {
    return reinterpret_cast<MoveFileExWFunction>(reinterpret_cast<void*>(Lookup("kernel32.dll", "MoveFileExW")));
}

DWORD ErrorOf(BOOL succeeded) { return succeeded ? NO_ERROR : LastError(); }

// The whole content from the file pointer on, the file cut there (for a rewrite in place that
// shortens it; a new file ends there anyway) and flushed.
DWORD WriteContent(HANDLE file, const char* text, DWORD textLength, const char* tail, DWORD tailLength) {
    const char* const parts[] = {text, tail};
    const DWORD lengths[] = {textLength, tailLength};
    for (int i = 0; i < 2; ++i) {
        DWORD written = 0;
        if (lengths[i] != 0 && !WriteFile(file, parts[i], lengths[i], &written, nullptr)) return LastError();
        if (written != lengths[i]) return ERROR_WRITE_FAULT;
    }
    DWORD error = ErrorOf(SetEndOfFile(file));
    if (error == NO_ERROR) error = ErrorOf(FlushFileBuffers(file));
    return error;
}

// The file's access-control list onto the temporary file, which the rename gives the file's name.
// A volume that keeps none (the query fails) has none to copy; one that cannot be had whole (more
// than kDescriptorBytes) or set fails the rewrite, since the file would otherwise change hands.
constexpr DWORD kDescriptorBytes = 1536;

DWORD CopyAccessControl(const WCHAR* from, const WCHAR* to) {
    auto getSecurity = reinterpret_cast<GetFileSecurityWFunction>(
        reinterpret_cast<void*>(Lookup("advapi32.dll", "GetFileSecurityW")));
    auto setSecurity = reinterpret_cast<SetFileSecurityWFunction>(
        reinterpret_cast<void*>(Lookup("advapi32.dll", "SetFileSecurityW")));
    // (Every NT platform has both, and the 9x platform never comes here.)
    alignas(8) char descriptor[kDescriptorBytes];
    alignas(8) char present[kDescriptorBytes];
    DWORD needed = 0;
    if (!getSecurity(from, DACL_SECURITY_INFORMATION, descriptor, sizeof descriptor, &needed)) {
        return LastError() == ERROR_INSUFFICIENT_BUFFER ? ERROR_INSUFFICIENT_BUFFER : NO_ERROR;
    }
    // Mostly both inherit the folder's list and it is there already: setting it anyway would cost
    // a write of the file's security (and its share of the flush) for every file.
    // (A query that succeeds gives the descriptor's length in its last argument too.)
    DWORD presentBytes = 0;
    if (getSecurity(to, DACL_SECURITY_INFORMATION, present, sizeof present, &presentBytes) && presentBytes == needed) {
        DWORD same = 0;
        while (same < needed && descriptor[same] == present[same]) ++same;
        if (same == needed) return NO_ERROR;
    }
    return ErrorOf(setSecurity(to, DACL_SECURITY_INFORMATION, descriptor));
}

}  // namespace

bool HeldElsewhere(DWORD error, DWORD start) {
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || TickCount() - start + 5 > kHoldWaitMs) {
        return false;
    }
    Sleep(5);
    return true;
}

HANDLE OpenWaiting(OpenFunction open, const void* path, DWORD access, DWORD share, DWORD disposition,
                   DWORD attributes, DWORD* error) {
    const DWORD start = TickCount();
    for (;;) {
        HANDLE file = open(path, access, share, nullptr, disposition, attributes, nullptr);
        *error = file != INVALID_HANDLE_VALUE ? NO_ERROR : LastError();
        if (!HeldElsewhere(*error, start)) return file;
    }
}

DWORD ReplaceDurably(const WCHAR* path, const WCHAR* temporaryPath, DWORD attributes, const char* text,
                     DWORD textLength, const char* tail, DWORD tailLength) {
    MoveFileExWFunction moveFileEx = MoveFileExWOfTheSystem();  // every NT platform has it
    // The file's attributes for the new one: those a file cannot be created with are ignored, and
    // a read-only file never comes here (its open for writing failed).
    DWORD error = NO_ERROR;
    UniqueHandle temporary(OpenWaiting(reinterpret_cast<OpenFunction>(reinterpret_cast<void*>(&CreateFileW)),
                                       temporaryPath, GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_ALWAYS,
                                       attributes, &error));
    if (error != NO_ERROR) return error;
    error = CopyAccessControl(path, temporaryPath);
    if (error == NO_ERROR) error = WriteContent(temporary.get(), text, textLength, tail, tailLength);
    // A file that another process has open, even shared, cannot be replaced (5): the same wait.
    for (const DWORD start = TickCount(); error == NO_ERROR;) {
        error = ErrorOf(moveFileEx(temporaryPath, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
        if (!HeldElsewhere(error == ERROR_ACCESS_DENIED ? ERROR_SHARING_VIOLATION : error, start)) break;
        error = NO_ERROR;
    }
    // Still held, so the name is gone when the handle closes.
    if (error != NO_ERROR) DeleteFileW(temporaryPath);
    return error;
}

DWORD RewriteInPlace(HANDLE file, const char* text, DWORD textLength, const char* tail, DWORD tailLength) {
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return LastError();
    return WriteContent(file, text, textLength, tail, tailLength);
}

void RecoverTemporaryFiles(const WCHAR* folder) {
    MoveFileExWFunction moveFileEx = MoveFileExWOfTheSystem();
    WCHAR pattern[MAX_PATH];
    if (JoinWide(pattern, MAX_PATH, folder, L"\\*.cnt" LMB_TEMPORARY_SUFFIX) < 0) return;
    WIN32_FIND_DATAW entry;
    UniqueFind search(FindFirstFileW(pattern, &entry));
    if (!search.valid()) return;
    do {
        WCHAR temporary[MAX_PATH];
        WCHAR original[MAX_PATH];
        const int length = JoinWide(temporary, MAX_PATH, folder, L"\\", entry.cFileName);
        if (length < 0) continue;
        JoinWide(original, MAX_PATH, temporary);
        original[length - kTemporarySuffixLength] = 0;
        // Opened with no sharing, so one that a fix-up at work holds is left alone. Beside its
        // contents file it is removed through this very handle (closing it deletes it); in place of
        // a missing one it is complete, and takes the name.
        const bool originalThere = GetFileAttributesW(original) != INVALID_FILE_ATTRIBUTES;
        if (UniqueHandle(CreateFileW(temporary, DELETE, 0, nullptr, OPEN_EXISTING,
                                     originalThere ? FILE_FLAG_DELETE_ON_CLOSE : 0, nullptr)).valid() &&
            !originalThere) {
            moveFileEx(temporary, original, MOVEFILE_WRITE_THROUGH);
        }
    } while (FindNextFileW(search.get(), &entry));
}
