#include "frame/local_calls.h"
#include "frame/last_error.h"
#include "helpfix/durable_replace.h"

#include "frame/trace.h"
#include "frame/unique_handle.h"
#include "helpfix/join_text.h"
#include "helpfix/name_list.h"

namespace {

// The functions that the 9x platform lacks, looked up when the NT route needs them.
using MoveFileExWFunction = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
using GetSecurityFunction = BOOL(WINAPI*)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD, LPDWORD);
using SetSecurityFunction = BOOL(WINAPI*)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);

FARPROC Lookup(const char* dll, const char* name) { return GetProcAddress(GetModuleHandleA(dll), name); }

MoveFileExWFunction MoveFileExWOfTheSystem() {
    return reinterpret_cast<MoveFileExWFunction>(reinterpret_cast<void*>(Lookup("kernel32.dll", "MoveFileExW")));
}

DWORD ErrorOf(BOOL succeeded) { return succeeded ? NO_ERROR : LastError(); }

constexpr DWORD kRetrySleepMs = 5;

// Writes the parts from the file pointer on. A write that takes fewer bytes than it was given has
// found the disk full (112), which is what the caller is told.
DWORD WriteContent(HANDLE file, const char* text, DWORD textLength, const char* tail, DWORD tailLength) {
    const char* const parts[] = {text, tail};
    const DWORD lengths[] = {textLength, tailLength};
    for (int i = 0; i < 2; ++i) {
        DWORD written = 0;
        if (lengths[i] != 0 && !WriteFile(file, parts[i], lengths[i], &written, nullptr)) return LastError();
        if (written != lengths[i]) return ERROR_DISK_FULL;
    }
    return NO_ERROR;
}

// The contents file's access-control list onto the temporary file, which the rename gives the
// file's name, through the two handles (no path is opened again). A volume that keeps none (the
// query fails) has none to copy; one that cannot be had whole (more than kDescriptorBytes) or set
// fails the rewrite, since the file would otherwise change hands.
constexpr DWORD kDescriptorBytes = 1536;

__attribute__((noinline)) DWORD CopyAccessControl(HANDLE from, HANDLE to) {
    auto getSecurity = reinterpret_cast<GetSecurityFunction>(
        reinterpret_cast<void*>(Lookup("advapi32.dll", "GetKernelObjectSecurity")));
    auto setSecurity = reinterpret_cast<SetSecurityFunction>(
        reinterpret_cast<void*>(Lookup("advapi32.dll", "SetKernelObjectSecurity")));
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

// "<name>.<length><checksum>.~lmb" after path, into temporary (kTemporaryNameExtra more units).
int TemporaryPath(WCHAR* temporary, int units, const WCHAR* path, DWORD length, DWORD sum) {
    WCHAR digits[18];
    digits[0] = L'.';
    const DWORD values[] = {length, sum};
    for (int i = 0; i < 16; ++i) digits[1 + i] = L"0123456789ABCDEF"[(values[i / 8] >> (28 - 4 * (i % 8))) & 15];
    digits[17] = 0;
    return JoinWide(temporary, units, path, digits, LMB_TEMPORARY_SUFFIX);
}

// The steps that another process may hold the file against, each one try.
// Waits (one try) while another process holds the temporary file at path.
DWORD HeldTemporary(void* path) {
    UniqueHandle file(CreateFileW(static_cast<const WCHAR*>(path), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    return file.valid() ? NO_ERROR : LastError();
}

// Whether the file at path is no longer the one that was read: another size or last-write time
// (another process wrote it, or put another file in its place), or gone.
bool ChangedSince(const WCHAR* path, const FileStamp& read) {
    UniqueHandle file(CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileStamp now;
    if (!file.valid() || StampOf(file.get(), &now) != NO_ERROR) return true;
    return now.size != read.size || now.sizeHigh != read.sizeHigh ||
           now.written.dwLowDateTime != read.written.dwLowDateTime ||
           now.written.dwHighDateTime != read.written.dwHighDateTime;
}

struct RenameStep {
    MoveFileExWFunction move;
    const WCHAR* from;
    const HeldContentsFile* contents;  // the file renamed over, with its stamp at the read
    int tries;
    DWORD error;  // the last try's own code
};

// The rename over the file. A file that another process has open, even shared, cannot be replaced
// (5): that is waited for as a hold. Whoever held it may have written it meanwhile, so every try
// after the first looks first whether the file is still the one that was read.
DWORD RenameOver(void* context) {
    auto* s = static_cast<RenameStep*>(context);
    if (s->tries++ != 0 && ChangedSince(s->contents->path, *s->contents->read)) return s->error = kChangedSinceRead;
    s->error = ErrorOf(s->move(s->from, s->contents->path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    return s->error == ERROR_ACCESS_DENIED ? ERROR_SHARING_VIOLATION : s->error;
}

// Whether a name of units units is of the proving form, a contents file's name, a dot, 16
// upper-case hexadecimal digits and ".~lmb", with the length and checksum it carries.
bool ProvingForm(const WCHAR* name, int units, DWORD* length, DWORD* sum) {
    const int base = units - kTemporaryNameExtra;
    if (!EndsInExtension(name, base, ".cnt")) return false;  // (false for fewer than 4 units)
    DWORD values[2] = {};
    for (int i = 0; i < 16; ++i) {
        const WCHAR c = name[base + 1 + i];
        values[i / 8] = values[i / 8] << 4 | static_cast<DWORD>(c >= L'A' ? c - L'A' + 10 : c - L'0');
    }
    *length = values[0];
    *sum = values[1];
    // Written again from what it carries, the name's end must be the very same.
    WCHAR end[kTemporaryNameExtra + 1];
    TemporaryPath(end, kTemporaryNameExtra + 1, L"", values[0], values[1]);
    int same = 0;
    while (same < kTemporaryNameExtra && end[same] == name[base + same]) ++same;
    return same == kTemporaryNameExtra;
}

// Whether the file open as file holds exactly length bytes whose checksum is sum.
bool ProvedComplete(HANDLE file, DWORD length, DWORD sum) {
    DWORD high = 0;
    if (GetFileSize(file, &high) != length || high != 0) return false;
    UniqueHeapBlock<char> bytes;
    return ReadWhole(file, length, &bytes) == NO_ERROR && Checksum(kChecksumStart, bytes.get(), length) == sum;
}

}  // namespace

// (GetFileInformationByHandle would tell the same and the file's identity, at five times the
// cost under Wine: it asks the volume too.)
DWORD StampOf(HANDLE file, FileStamp* stamp) {
    SetLastErrorTo(NO_ERROR);
    stamp->size = GetFileSize(file, &stamp->sizeHigh);
    if (stamp->size == INVALID_FILE_SIZE && LastError() != NO_ERROR) return LastError();
    return ErrorOf(GetFileTime(file, &stamp->created, nullptr, &stamp->written));
}

DWORD ReadWhole(HANDLE file, DWORD size, UniqueHeapBlock<char>* bytes) {
    bytes->reset(static_cast<char*>(GrowHeapBlock(nullptr, size + 1)));
    if (!bytes->valid()) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD read = 0;
    if (!ReadFile(file, bytes->get(), size, &read, nullptr)) return LastError();
    if (read != size) return ERROR_HANDLE_EOF;
    bytes->get()[size] = '\0';
    return NO_ERROR;
}

DWORD RetryWhileHeld(DWORD (*step)(void* context), void* context) {
    const DWORD start = TickCount();
    for (;;) {
        const DWORD error = step(context);
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) ||
            TickCount() - start + kRetrySleepMs > kHoldWaitMs) {
            return error;
        }
        Sleep(kRetrySleepMs);
    }
}

void TraceFileName(const WCHAR* name, const char* what, DWORD error) {
    int units = 0;
    while (name[units] != 0) ++units;
    TraceKeyName("", name, units, true, ": %s, error %lu", what, error);
}

DWORD Checksum(DWORD sum, const char* bytes, DWORD length) {
    for (DWORD i = 0; i < length; ++i) sum = (sum ^ static_cast<BYTE>(bytes[i])) * 16777619u;
    return sum;
}

DWORD ReplaceDurably(HeldContentsFile* contents, const char* text, DWORD textLength, const char* tail,
                     DWORD tailLength) {
    UniqueHandle file(contents->file);
    WCHAR temporaryPath[kLongPathUnits];
    const DWORD length = textLength + tailLength;
    if (TemporaryPath(temporaryPath, sizeof temporaryPath / sizeof *temporaryPath, contents->path, length,
                      Checksum(Checksum(kChecksumStart, text, textLength), tail, tailLength)) < 0) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    // The file's attributes for the new one: those a file cannot be created with are ignored, and
    // a read-only file never comes here (its open for writing failed).
    UniqueHandle temporary(CreateFileW(temporaryPath, GENERIC_WRITE | READ_CONTROL | WRITE_DAC, FILE_SHARE_DELETE,
                                       nullptr, CREATE_ALWAYS, contents->attributes, nullptr));
    DWORD error = temporary.valid() ? NO_ERROR : LastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        // Another fix-up holds a temporary file of this very content and waits to rename it over
        // the file that this one holds: let the file go, wait until the other is done, read again.
        file.Close();
        RetryWhileHeld(&HeldTemporary, temporaryPath);
        return kChangedSinceRead;
    }
    if (error != NO_ERROR) return error;
    error = CopyAccessControl(file.get(), temporary.get());
    if (error == NO_ERROR) error = WriteContent(temporary.get(), text, textLength, tail, tailLength);
    // The creation time too is the file's (the rename would give it the temporary file's).
    if (error == NO_ERROR) error = ErrorOf(SetFileTime(temporary.get(), &contents->read->created, nullptr, nullptr));
    if (error == NO_ERROR) error = ErrorOf(FlushFileBuffers(temporary.get()));
    file.Close();  // the rename replaces the file, which no handle may then hold
    if (error == NO_ERROR) {
        RenameStep rename = {MoveFileExWOfTheSystem(), temporaryPath, contents, 0, NO_ERROR};
        RetryWhileHeld(&RenameOver, &rename);
        error = rename.error;
    }
    // Still held, so the name is gone when the handle closes.
    if (error != NO_ERROR) DeleteFileW(temporaryPath);
    return error;
}

DWORD RewriteInPlace(HANDLE file, const char* text, DWORD textLength, const char* tail, DWORD tailLength) {
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return LastError();
    DWORD error = WriteContent(file, text, textLength, tail, tailLength);
    // Cut where the new content ends (it may be shorter: zero bytes after the text cut off).
    if (error == NO_ERROR) error = ErrorOf(SetEndOfFile(file));
    if (error == NO_ERROR) error = ErrorOf(FlushFileBuffers(file));
    return error;
}

void RecoverTemporaryFiles(const WCHAR* folder) {
    MoveFileExWFunction moveFileEx = MoveFileExWOfTheSystem();
    WCHAR temporary[kLongPathUnits];  // first the pattern, which the listing copies
    WCHAR original[kLongPathUnits];
    const int folderUnits = JoinWide(temporary, kLongPathUnits, folder, L"*" LMB_TEMPORARY_SUFFIX) - 6;
    if (folderUnits < 0) return;
    WIN32_FIND_DATAW entry;
    UniqueFind search(FindFirstFileW(temporary, &entry));
    if (!search.valid()) return;
    do {
        DWORD length = 0;
        DWORD sum = 0;
        const int units = JoinWide(temporary, kLongPathUnits, folder, entry.cFileName);
        if (units < 0 || !ProvingForm(entry.cFileName, units - folderUnits, &length, &sum)) continue;  // not ours
        JoinWide(original, kLongPathUnits, temporary);
        original[units - kTemporaryNameExtra] = 0;
        // Opened with no sharing, so one that a fix-up at work holds is left alone. Beside its
        // contents file it is removed through this very handle (closing it deletes it); in place
        // of a missing one it takes the name only when it proves complete.
        const bool originalThere = GetFileAttributesW(original) != INVALID_FILE_ATTRIBUTES;
        bool complete;
        {
            const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (originalThere ? FILE_FLAG_DELETE_ON_CLOSE : 0);
            UniqueHandle file(CreateFileW(temporary, originalThere ? DELETE : GENERIC_READ | DELETE, 0, nullptr,
                                          OPEN_EXISTING, flags, nullptr));
            if (!file.valid()) continue;
            complete = !originalThere && ProvedComplete(file.get(), length, sum);
        }  // closed here, before the name is moved or deleted
        // Torn (a killed write's): of no use. No fix-up at work makes a temporary file for a
        // contents file that is missing, so none can have taken the name meanwhile.
        TraceFileName(entry.cFileName, complete ? "moved into place" : "removed",
                      complete        ? ErrorOf(moveFileEx(temporary, original, MOVEFILE_WRITE_THROUGH))
                      : originalThere ? NO_ERROR
                                      : ErrorOf(DeleteFileW(temporary)));
    } while (FindNextFileW(search.get(), &entry));
}
