// The help-contents fix-up: in every contents file (*.cnt) of a folder, each reference to one of
// the folder's help files (*.hlp) or contents files gets the folder path in front of the name.
// Each contents file is read once, all of its passes run over the text in memory, and the result
// takes the file's place in one step (durable_replace.h), so the file is never seen half done.
#include <windows.h>

#include "frame/shared_calls.h"
#include "frame/last_error.h"
#include "frame/exports.h"
#include "frame/nt_calls.h"
#include "frame/trace.h"
#include "frame/unique_handle.h"
#include "helpfix/durable_replace.h"
#include "helpfix/join_text.h"
#include "helpfix/name_list.h"
#include "helpfix/text_passes.h"

namespace {

// The one message a contents file that cannot be rewritten sends, with the system's code; the
// file is then exactly as it was.
__attribute__((noinline)) void ReportFailure(DWORD error) {
    char message[64];
    wsprintfA(message, "FileSearchAndReplace()\nError:\t%d", static_cast<int>(error));
    OutputDebugStringA(message);
}

struct Folder {
    const char* text;  // as the caller gave it
    WCHAR wide[MAX_PATH];
    bool wideNames;
    NameList contentsFiles;
    NameList helpFiles;
    LeadBytes bytes;
};

// One pass: search "<delimiter><name>", replace with "<delimiter><folder>\<name>". A name with no
// exact ANSI form is in no text of the file and takes part in no pass. 0, or 206 when the texts
// would not fit their buffers, or 8 when the text gets no memory.
DWORD RunPass(const Folder& f, PassText* text, const char* delimiter, const ListedName& name, int* replaced) {
    if (name.form == ListedName::kNoExactForm) return NO_ERROR;
    char search[MAX_PATH];
    char replacement[MAX_PATH];
    if (name.form == ListedName::kTooLong || !JoinText(search, sizeof search, delimiter, name.ansi) ||
        !JoinText(replacement, sizeof replacement, delimiter, f.text, "\\", name.ansi)) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    const int count = text->Replace(search, replacement, f.bytes);
    if (count < 0) return ERROR_NOT_ENOUGH_MEMORY;
    *replaced += count;
    return NO_ERROR;
}

// Every pass over one contents file's text, in the order of the references' forms: each help file
// blank, equals and at sign, then each contents file. Stops at the first that cannot be run, so
// that the file is then rewritten not at all rather than in part.
DWORD RunPasses(const Folder& f, PassText* text, int* replaced) {
    DWORD error = NO_ERROR;
    for (int h = 0; h < f.helpFiles.count() && error == NO_ERROR; ++h) {
        for (const char* delimiter = " =@"; *delimiter != '\0' && error == NO_ERROR; ++delimiter) {
            const char one[2] = {*delimiter, '\0'};
            error = RunPass(f, text, one, f.helpFiles.entry(h), replaced);
        }
    }
    for (int y = 0; y < f.contentsFiles.count() && error == NO_ERROR; ++y) {
        error = RunPass(f, text, " ", f.contentsFiles.entry(y), replaced);
    }
    return error;
}

// Opens, reads, fixes and replaces one contents file: 0 when it is fixed (or needed nothing), else
// the code of what failed, the file as it was.
DWORD FixUpContentsFile(const Folder& f, const ListedName& name, int* replaced) {
    char path[MAX_PATH];
    WCHAR widePath[MAX_PATH];
    WCHAR temporaryPath[MAX_PATH];
    if (f.wideNames ? JoinWide(widePath, MAX_PATH, f.wide, L"\\", name.wide) < 0 ||
                          JoinWide(temporaryPath, MAX_PATH, widePath, LMB_TEMPORARY_SUFFIX) < 0
                    : !JoinText(path, sizeof path, f.text, "\\", name.ansi)) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    const OpenFunction open = f.wideNames ? reinterpret_cast<OpenFunction>(reinterpret_cast<void*>(&CreateFileW))
                                          : reinterpret_cast<OpenFunction>(reinterpret_cast<void*>(&CreateFileA));
    const void* const openPath = f.wideNames ? static_cast<const void*>(widePath) : path;
    DWORD error = NO_ERROR;
    UniqueHandle file(OpenWaiting(open, openPath, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  &error));
    if (error != NO_ERROR) return error;

    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file.get(), &information)) return LastError();
    const DWORD size = information.nFileSizeLow;
    if (information.nFileSizeHigh != 0 || size > 0x7FFFFFF0u) return ERROR_FILE_TOO_LARGE;
    UniqueHeapBlock<char> bytes(static_cast<char*>(GrowHeapBlock(nullptr, size + 1)));
    if (!bytes.valid()) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.get(), size, &read, nullptr)) return LastError();
    if (read != size) return ERROR_HANDLE_EOF;
    bytes.get()[size] = '\0';

    // The text ends at its first NUL; the bytes from there on (the tail) follow the new text as
    // they are, unless they are all zero: what an interrupted in-place rewrite leaves, cut off.
    DWORD textLength = 0;
    while (bytes.get()[textLength] != '\0') ++textLength;
    const char* tail = bytes.get() + textLength;
    DWORD tailLength = size - textLength;
    bool damaged = tailLength != 0;
    for (DWORD i = 0; i < tailLength && damaged; ++i) damaged = tail[i] == '\0';
    if (damaged) tailLength = 0;

    PassText text(bytes.get(), textLength);
    error = RunPasses(f, &text, replaced);
    if (error != NO_ERROR || (*replaced == 0 && !damaged)) return error;  // nothing to write

    if (!f.wideNames) return RewriteInPlace(file.get(), text.current(), text.length(), tail, tailLength);
    file.Close();  // the rename replaces the file, which no handle may then hold
    return ReplaceDurably(widePath, temporaryPath, information.dwFileAttributes, text.current(), text.length(),
                          tail, tailLength);
}

}  // namespace

extern "C" LONG WINAPI FindandFixupCNTFiles(LPCSTR folder) {
    TraceBegin("FindandFixupCNTFiles");
    if (folder == nullptr) return 1;
    const DWORD start = TickCount();
    Folder f;
    f.text = folder;
    f.wideNames = HasNtCalls();  // NT: the files go by their wide names
    char pattern[MAX_PATH];
    // A folder text too long for its patterns (or its wide form) lists nothing and touches no file.
    const bool listable = JoinText(pattern, sizeof pattern, folder, "\\*.cnt") &&
                          (!f.wideNames || WideFromAnsi(folder, f.wide, MAX_PATH) != 0);
    if (listable) {
        if (f.wideNames) RecoverTemporaryFiles(f.wide);
        ListMatchingFiles(&f.contentsFiles, pattern);
        JoinText(pattern, sizeof pattern, folder, "\\*.hlp");
        ListMatchingFiles(&f.helpFiles, pattern);
    }
    // The counts come first: a folder text of hundreds of bytes is cut at the end of the line.
    // A refused folder's message follows that line in the trace.
    Trace("%d .cnt, %d .hlp in \"%s\"", f.contentsFiles.count(), f.helpFiles.count(), folder);
    if (!listable) ReportFailure(ERROR_FILENAME_EXCED_RANGE);

    for (int x = 0; x < f.contentsFiles.count(); ++x) {
        const ListedName& name = f.contentsFiles.entry(x);
        int replaced = 0;
        const DWORD error = FixUpContentsFile(f, name, &replaced);
        if (error != NO_ERROR) ReportFailure(error);
        Trace("%ls: %d replaced, error %lu", name.wide, replaced, error);
    }
    Trace("done in %lu ms", TickCount() - start);
    return 1;
}
