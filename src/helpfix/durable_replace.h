#pragma once
#include <windows.h>

#include "frame/unique_handle.h"

// Putting a contents file's new content in place so that a kill or a power cut at any moment
// leaves the file either as it was or complete, and touching no file that is not the fix-up's.
//
// On the NT platform the content goes to a temporary file beside it, which is given the file's
// attributes, creation time and access-control list, written, flushed and then renamed over the
// file in one step (MoveFileExW, replacing, write-through). Until the rename the file is as it
// was; after it, the file is the flushed new content. The contents file stays open (no sharing)
// from its read until just before the rename, so that nobody writes it meanwhile, and the
// temporary file is held (shared for the rename alone) from its creation to the rename, so that
// another fix-up never takes it for a killed run's.
//
// The temporary file's name proves what it is: the contents file's name, a dot, the new content's
// length and checksum (8 upper-case hexadecimal digits each) and kTemporarySuffix, as in
// "Main.cnt.000001A2C3D4E5F6.~lmb". A killed run's temporary file is recovered only by that name,
// and its content is checked against it before it may take its contents file's place: a file of
// any other name (a user's "Notes.cnt.~lmb") is never touched.
//
// On the 9x platform, which has no replacing rename, the file is rewritten in place once through
// the handle it was read by.

#define LMB_TEMPORARY_SUFFIX L".~lmb"
// What a temporary file's name adds to its contents file's: ".", 16 digits, ".~lmb".
constexpr int kTemporaryNameExtra = 22;
// The longest name the file system takes (the temporary file's too), in UTF-16 units.
constexpr int kLongestName = 255;
// Buffers for paths in the \\?\ form: a folder made absolute (a relative folder text grows by the
// current folder) and a name, with room for the temporary file's addition.
constexpr int kLongPathUnits = 2 * MAX_PATH + 64;

// The longest the fix-up waits for another process that holds a file (sharing or lock violation,
// 32 or 33), at each step that it waits at (the open, the temporary file, the rename).
constexpr DWORD kHoldWaitMs = 2000;

// Runs step(context) until it succeeds or fails for a reason other than another process holding
// the file (32, 33), sleeping a few milliseconds between tries, for at most kHoldWaitMs. The last
// try's code.
DWORD RetryWhileHeld(DWORD (*step)(void* context), void* context);

// The content's checksum, as the temporary file's name carries it (FNV-1a, 32 bits), continued
// from sum (start with kChecksumStart).
constexpr DWORD kChecksumStart = 2166136261u;
DWORD Checksum(DWORD sum, const char* bytes, DWORD length);

// What tells one version of a file from another: its size and last-write time (and, kept for the
// new file, its creation time), as the handle it was read by gave them.
struct FileStamp {
    DWORD size;
    DWORD sizeHigh;
    FILETIME created;
    FILETIME written;
};

// The stamp of the file open as file: 0 or the system's code.
DWORD StampOf(HANDLE file, FileStamp* stamp);

// Reads size bytes from the file pointer of the file open as file into a new heap block that
// *bytes then owns, a NUL after them: 0, ERROR_NOT_ENOUGH_MEMORY, ERROR_HANDLE_EOF (the file has
// fewer) or the system's code.
DWORD ReadWhole(HANDLE file, DWORD size, UniqueHeapBlock<char>* bytes);

// One contents file being replaced (NT): the open handle it was read by, its full path in the
// \\?\ form, its attributes as listed and its stamp at the read.
struct HeldContentsFile {
    HANDLE file;        // closed here just before the rename
    const WCHAR* path;  // \\?\ form
    DWORD attributes;
    const FileStamp* read;
};

// What ReplaceDurably gives when the file is to be read again: another process wrote it while a
// rename over it was refused (it held the file), or another fix-up is replacing it with the very
// same content (its temporary file of the same name is held). ERROR_RETRY.
constexpr DWORD kChangedSinceRead = 1237;

// Writes text and tail (tailLength bytes, may be 0) as the whole new content of the file through a
// temporary file beside it. 0; kChangedSinceRead (file as another process left it, temporary file
// gone); or the system's code of the step that failed, the file as it was and the temporary file
// gone. contents.file is closed in every case.
DWORD ReplaceDurably(HeldContentsFile* contents, const char* text, DWORD textLength, const char* tail,
                     DWORD tailLength);

// Rewrites the file open as file (9x) in place with text and tail, flushed. 0 or the system's code.
DWORD RewriteInPlace(HANDLE file, const char* text, DWORD textLength, const char* tail, DWORD tailLength);

// A killed fix-up's temporary files in the folder (NT; folder in the \\?\ form, ending in a
// backslash): each of the proving form whose contents file is there is removed; one whose contents
// file is missing takes its place when its length and checksum prove it complete, and is removed
// otherwise. One that another process holds, a fix-up at work, is left alone, and so is every file
// of another name.
void RecoverTemporaryFiles(const WCHAR* folder);

// The trace's line "<name>: <what>, error <code>" with the name exactly as listed: characters
// outside printable ASCII as \uXXXX, never a best fit (TraceKeyName's line: a name too long for the
// line is cut inside the name and marked "...", its code kept).
void TraceFileName(const WCHAR* name, const char* what, DWORD error);
