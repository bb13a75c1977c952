// The help-contents fix-up: in every contents file (*.cnt) of a folder, each reference to one of
// the folder's help files (*.hlp) or contents files gets the folder path in front of the name.
// Each contents file is read once, all of its passes run over the text in memory, and the result
// takes the file's place in one step (durable_replace.h), so the file is never seen half done.
#include <windows.h>

#include "frame/local_calls.h"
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

// The one message of the fix-up, with the system's code: a contents file that is left as it was,
// a name that takes part in no pass, a folder text that cannot be listed.
__attribute__((noinline)) void ReportFailure(DWORD error) {
    char message[64];
    wsprintfA(message, "FileSearchAndReplace()\nError:\t%d", static_cast<int>(error));
    OutputDebugStringA(message);
}

// How often a contents file that another process wrote while it was being replaced is read again
// before it is left as that process left it.
constexpr int kRereads = 3;

// A link or another reparse point in the folder (a symbolic link named like a contents file, a
// junction): never written nor replaced, since the fix-up may run elevated and a user may have made it.
constexpr DWORD kReparsePoint = 681;  // ERROR_STOPPED_ON_SYMLINK

// (The small fields first: the passes reach them at short offsets.)
struct Folder {
    const char* text;  // as the caller gave it
    bool wideNames;
    NameList contentsFiles;
    NameList helpFiles;
    LeadBytes bytes;
    WCHAR wide[MAX_PATH];
    WCHAR longForm[kLongPathUnits];  // \\?\ and the folder made absolute, ending in a backslash
};

// The folder's \\?\ form: the calls then take paths of any length, so a temporary file's longer
// path never refuses a contents file whose own path fits. false when it cannot be had. (The ANSI
// call: the folder text is ANSI already, and every platform has that call.)
__attribute__((noinline)) bool MakeLongForm(Folder* f) {
    char given[MAX_PATH + 1];
    char absolute[kLongPathUnits - 8];
    WCHAR wide[kLongPathUnits - 8];
    if (!JoinText(given, sizeof given, f->text, "\\")) return false;
    const DWORD bytes = GetFullPathNameA(given, sizeof absolute, absolute, nullptr);
    if (bytes == 0 || bytes >= sizeof absolute || WideFromAnsi(absolute, wide, kLongPathUnits - 8) == 0) return false;
    const bool prefixed = wide[0] == L'\\' && wide[1] == L'\\' && (wide[2] == L'?' || wide[2] == L'.');
    const bool unc = !prefixed && wide[0] == L'\\' && wide[1] == L'\\';
    return JoinWide(f->longForm, kLongPathUnits, prefixed ? L"" : unc ? L"\\\\?\\UNC" : L"\\\\?\\",
                    unc ? wide + 1 : wide) >= 0;
}

// Marks each name whose qualified reference cannot fit its buffer (the folder text, a delimiter, a
// backslash and the name in 259 bytes) as too long, and reports each such name once: it takes part
// in no pass, and every other name is still qualified.
void RefuseTooLongNames(const Folder& f, const NameList& list) {
    const int folderBytes = lstrlenA(f.text);
    for (int i = 0; i < list.count(); ++i) {
        ListedName& name = list.entry(i);
        if (name.form == ListedName::kExact && 2 + folderBytes + lstrlenA(name.ansi) >= MAX_PATH) {
            name.form = ListedName::kTooLong;
        }
        if (name.form != ListedName::kTooLong) continue;
        ReportFailure(ERROR_FILENAME_EXCED_RANGE);
        TraceFileName(name.wide, "in no pass", ERROR_FILENAME_EXCED_RANGE);
    }
}

// One pass: search "<delimiter><name>", replace with "<delimiter><folder>\<name>". Only a name of
// an exact ANSI form whose texts fit takes part. 0, or 8 when the text gets no memory.
DWORD RunPass(const Folder& f, PassText* text, char delimiter, const ListedName& name, int* replaced) {
    if (name.form != ListedName::kExact) return NO_ERROR;
    const char delimiterText[2] = {delimiter, '\0'};
    char search[MAX_PATH];
    char replacement[MAX_PATH];
    JoinText(search, sizeof search, delimiterText, name.ansi);
    JoinText(replacement, sizeof replacement, delimiterText, f.text, "\\", name.ansi);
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
            error = RunPass(f, text, *delimiter, f.helpFiles.entry(h), replaced);
        }
    }
    for (int y = 0; y < f.contentsFiles.count() && error == NO_ERROR; ++y) {
        error = RunPass(f, text, ' ', f.contentsFiles.entry(y), replaced);
    }
    return error;
}

// The open of a contents file, one try: for reading and writing with no sharing; on the NT
// platform by its \\?\ path, as itself when it is a link, and able to read its access-control list.
struct OpenStep {
    const void* path;
    bool wide;
    HANDLE file;
};

DWORD OpenContentsFile(void* context) {
    auto* s = static_cast<OpenStep*>(context);
    s->file = s->wide ? CreateFileW(static_cast<const WCHAR*>(s->path), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                      : CreateFileA(static_cast<const char*>(s->path), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return s->file != INVALID_HANDLE_VALUE ? NO_ERROR : LastError();
}

// One reading of a contents file at path (longPath on NT): opens, reads, fixes and replaces it. 0
// when it is fixed (*written) or needed nothing, kChangedSinceRead when another process wrote it
// meanwhile (to be read again), else the code of what failed, the file as it was.
DWORD FixUpOnce(const Folder& f, const ListedName& name, const char* path, const WCHAR* longPath, int* replaced,
                bool* written) {
    *replaced = 0;
    OpenStep open = {f.wideNames ? static_cast<const void*>(longPath) : path, f.wideNames, INVALID_HANDLE_VALUE};
    DWORD error = RetryWhileHeld(&OpenContentsFile, &open);
    if (error != NO_ERROR) return error;
    UniqueHandle file(open.file);

    FileStamp stamp;
    error = StampOf(file.get(), &stamp);
    if (error != NO_ERROR) return error;
    const DWORD size = stamp.size;
    if (stamp.sizeHigh != 0 || size > 0x7FFFFFF0u) return ERROR_FILE_TOO_LARGE;
    UniqueHeapBlock<char> bytes;
    error = ReadWhole(file.get(), size, &bytes);
    if (error != NO_ERROR) return error;

    // The text ends at its first NUL; the bytes from there on (the tail) follow the new text as
    // they are, unless they are all zero: what an interrupted in-place rewrite leaves, which is
    // cut off (that too is a change, and the file is written for it).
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

    if (!f.wideNames) {
        error = RewriteInPlace(file.get(), text.current(), text.length(), tail, tailLength);
    } else {
        HeldContentsFile held = {file.release(), longPath, name.attributes, &stamp};
        error = ReplaceDurably(&held, text.current(), text.length(), tail, tailLength);
    }
    *written = error == NO_ERROR;
    return error;
}

// Fixes up one contents file: 0 when it is fixed (*written) or needed nothing, else the code of
// what failed, the file as it was (or as another process that wrote it meanwhile left it).
DWORD FixUpContentsFile(const Folder& f, const ListedName& name, int* replaced, bool* written) {
    char path[MAX_PATH];
    WCHAR longPath[kLongPathUnits - kTemporaryNameExtra];
    int nameUnits = 0;
    while (name.wide[nameUnits] != 0) ++nameUnits;
    // The path as the caller's folder text gives it must fit; so must the temporary file's name.
    if (f.wideNames ? JoinWide(longPath, MAX_PATH, f.wide, L"\\", name.wide) < 0 ||
                          nameUnits + kTemporaryNameExtra > kLongestName ||
                          JoinWide(longPath, kLongPathUnits - kTemporaryNameExtra, f.longForm, name.wide) < 0
                    : !JoinText(path, sizeof path, f.text, "\\", name.ansi)) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    if ((name.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kReparsePoint;
    for (int reading = 0;; ++reading) {
        const DWORD error = FixUpOnce(f, name, path, longPath, replaced, written);
        if (error != kChangedSinceRead || reading == kRereads) return error;
    }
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
    // A folder text too long for its patterns (or its wide forms) lists nothing and touches no file.
    const bool listable = JoinText(pattern, sizeof pattern, folder, "\\*.cnt") &&
                          (!f.wideNames || (WideFromAnsi(folder, f.wide, MAX_PATH) != 0 && MakeLongForm(&f)));
    if (listable) {
        if (f.wideNames) RecoverTemporaryFiles(f.longForm);
        ListMatchingFiles(&f.contentsFiles, pattern);
        JoinText(pattern, sizeof pattern, folder, "\\*.hlp");
        ListMatchingFiles(&f.helpFiles, pattern);
    }
    // The counts come first: a folder text of hundreds of bytes is cut at the end of the line.
    // A refused folder's message follows that line in the trace.
    Trace("%d .cnt, %d .hlp in \"%s\"", f.contentsFiles.count(), f.helpFiles.count(), folder);
    if (!listable) ReportFailure(ERROR_FILENAME_EXCED_RANGE);
    RefuseTooLongNames(f, f.helpFiles);
    RefuseTooLongNames(f, f.contentsFiles);

    for (int x = 0; x < f.contentsFiles.count(); ++x) {
        const ListedName& name = f.contentsFiles.entry(x);
        int replaced = 0;
        bool written = false;
        const DWORD error = FixUpContentsFile(f, name, &replaced, &written);
        if (error != NO_ERROR) ReportFailure(error);
        // How many references were qualified, only where the file was written.
        char what[32];
        wsprintfA(what, written ? "%d replaced" : "left as it was", replaced);
        TraceFileName(name.wide, what, error);
    }
    Trace("done in %lu ms", TickCount() - start);
    return 1;
}
