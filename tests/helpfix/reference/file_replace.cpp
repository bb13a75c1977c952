#include "frame/local_calls.h"
#include "frame/last_error.h"
#include "reference/file_replace.h"

#include "frame/unique_handle.h"
#include "reference/string_replace.h"

namespace {

const DWORD kHeadroom = 1024;
const DWORD kRetryMs = 5;

// The C runtime's memchr and memmove, which the DLL does not import.
const char* FindNul(const char* bytes, DWORD length) {
    for (const char* end = bytes + length; bytes != end; ++bytes) {
        if (*bytes == '\0') return bytes;
    }
    return nullptr;
}

void MoveBytes(char* to, const char* from, DWORD length) {
    if (to < from) {
        while (length-- != 0) *to++ = *from++;
    } else {
        while (length-- != 0) to[length] = from[length];
    }
}

int ReportFailure(DWORD error, DWORD* systemError) {
    if (error == NO_ERROR) error = ERROR_NOT_ENOUGH_MEMORY;  // a failed allocation that set no code
    if (systemError != nullptr) *systemError = error;
    char message[256];
    wsprintfA(message, "FileSearchAndReplace()\nError:\t%d", static_cast<int>(error));
    OutputDebugStringA(message);
    return static_cast<int>(error);
}

// Rewrites the text of a view of mappingSize bytes whose first fileSize bytes are the file, and
// gives the length the file is to have afterwards. The text ends at the first NUL; the bytes from
// that NUL to fileSize (the tail) are parked at the end of the view while the text is rewritten,
// and then put right after the new text.
//
// The new length is measured from the rewritten text rather than worked out as S + k x (Lr - Ls).
// The two agree whenever every occurrence spans Ls bytes of the text, which is every ordinary
// case; but an occurrence at the very end of the text may span fewer (the bytes compared stop at
// the text's NUL, and the locale calls some texts of different lengths equal, such as one with a
// soft hyphen and one without), and the formula would then cut off the end of the new text.
int RewriteView(char* scratch, char* view, DWORD fileSize, DWORD mappingSize, const char* search,
                const char* replacement, DWORD* finalLength) {
    ZeroMemory(view + fileSize, mappingSize - fileSize);
    const char* nul = FindNul(view, fileSize);
    const DWORD textLength = nul != nullptr ? static_cast<DWORD>(nul - view) : fileSize;
    const DWORD tailLength = fileSize - textLength;
    // An occurrence cut short at the text's end can leave the new text up to one search or
    // replacement text longer than the largest length the mapping size allows for; the fix-up's
    // texts are far shorter than the 1024 bytes of headroom, so the parked tail never meets it.
    char* const parked = view + mappingSize - tailLength;
    if (tailLength != 0) MoveBytes(parked, view + textLength, tailLength);

    int result = StringReplaceWith(scratch, view, static_cast<int>(mappingSize), view, search, replacement);

    // Without a rewrite the text is as it was; a rewritten one ends at the NUL copied with it.
    DWORD newTextLength = textLength;
    if (result > 0) {
        const char* end = FindNul(view, mappingSize - tailLength);
        if (end != nullptr) newTextLength = static_cast<DWORD>(end - view);
    }
    if (tailLength != 0) MoveBytes(view + newTextLength, parked, tailLength);
    *finalLength = result > 0 ? newTextLength + tailLength : fileSize;
    return result;
}

// Opens the file for reading and writing with no sharing. An open refused because another process
// holds the file (a sharing or lock violation) is tried again every kRetryMs for as long as
// *waitBudgetMs allows, at most kPassWaitMs; what the wait took comes off *waitBudgetMs, and a
// wait that ran out empties it. Any other failure is final at once.
HANDLE OpenExclusive(const char* path, DWORD* waitBudgetMs) {
    const DWORD start = TickCount();
    const DWORD budget = waitBudgetMs != nullptr ? *waitBudgetMs : 0;
    const DWORD limit = budget < kPassWaitMs ? budget : kPassWaitMs;
    for (;;) {
        HANDLE file =
            CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // GetTickCount leaves the last error alone: it is still the open's for the caller.
        const DWORD error = LastError();
        const DWORD waited = TickCount() - start;
        const bool held = file == INVALID_HANDLE_VALUE &&
                          (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION);
        if (!held || waited + kRetryMs > limit) {
            if (waitBudgetMs != nullptr) *waitBudgetMs = held || waited >= budget ? 0 : budget - waited;
            return file;
        }
        Sleep(kRetryMs);
    }
}

}  // namespace

bool MappingSize(DWORD fileSize, DWORD searchLength, DWORD replacementLength, DWORD* mappingSize) {
    ULONGLONG largest = fileSize;
    if (replacementLength > searchLength) {
        largest = (static_cast<ULONGLONG>(fileSize / searchLength) + 1) * replacementLength;
    }
    ULONGLONG total = largest + kHeadroom;
    if (total > 0xFFFFFFFFull) return false;
    *mappingSize = static_cast<DWORD>(total);
    return true;
}

int FileSearchAndReplace(const char* path, const char* search, const char* replacement, DWORD* systemError,
                         DWORD* waitBudgetMs) {
    if (systemError != nullptr) *systemError = 0;
    if (path == nullptr || search == nullptr || path[0] == '\0' || search[0] == '\0') return -1;

    UniqueHandle file(OpenExclusive(path, waitBudgetMs));
    if (!file.valid()) return ReportFailure(LastError(), systemError);
    if (replacement == nullptr) return -1;

    DWORD sizeHigh = 0;
    SetLastErrorTo(NO_ERROR);  // a size of 0xFFFFFFFF is told from a failure by the last error alone
    const DWORD fileSize = GetFileSize(file.get(), &sizeHigh);
    DWORD error = LastError();
    DWORD mappingSize = 0;
    // Out of range (4 GiB or more, or a new text that could not be addressed): refused before the
    // file grows, so it is left exactly as it was.
    if (error == NO_ERROR &&
        (sizeHigh != 0 || !MappingSize(fileSize, static_cast<DWORD>(lstrlenA(search)),
                                       static_cast<DWORD>(lstrlenA(replacement)), &mappingSize))) {
        error = ERROR_FILE_TOO_LARGE;
    }
    if (error != NO_ERROR) return ReportFailure(error, systemError);

    // The scratch buffer comes first: a pass that cannot have it has not grown the file either.
    ScratchBlock scratch(mappingSize);
    if (scratch.bytes() == nullptr) return ReportFailure(LastError(), systemError);

    UniqueHandle mapping(CreateFileMappingA(file.get(), nullptr, PAGE_READWRITE, 0, mappingSize, nullptr));
    if (!mapping.valid()) return ReportFailure(LastError(), systemError);

    int result = 0;
    DWORD finalLength = fileSize;  // with no rewrite the file keeps its own length
    {
        UniqueView view(static_cast<char*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0)));
        if (view.valid()) {
            result = RewriteView(scratch.bytes(), view.get(), fileSize, mappingSize, search, replacement, &finalLength);
        } else {
            result = ReportFailure(LastError(), systemError);  // no room for the view
        }
    }
    mapping.Close();

    // Cut the headroom off (and what shorter replacements freed). The high part is given as 0 so
    // that lengths from 2 GiB up are taken as they are; if the move fails, nothing is cut.
    LONG high = 0;
    SetLastErrorTo(NO_ERROR);
    if (SetFilePointer(file.get(), static_cast<LONG>(finalLength), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
        LastError() == NO_ERROR) {
        SetEndOfFile(file.get());
    }
    return result;
}
