#pragma once
#include <windows.h>

// Rewrites the file at path in place: every occurrence of search in the file's text (its bytes up
// to the first NUL byte, or all of them) becomes replacement, by StringReplace over a writable
// mapping of the file with zeroed headroom. Bytes from a NUL byte to the file's end follow the new
// text unchanged. The file is held exclusively for the call and ends up as long as its new text and
// those bytes: S + k x (Lr - Ls) bytes (S its size, k the count, Ls and Lr the texts' lengths)
// whenever every occurrence spans Ls bytes, longer when one at the text's very end spans fewer.
// While the call runs it is MappingSize bytes long.
//
// Result: k (> 0) occurrences replaced; 0 none, or no scratch buffer; -1 for a null or empty path
// or search, a null replacement, no view of the mapping, or a file out of range (4 GiB or more, or
// a mapping size beyond 32 bits); otherwise the system's error code when the file cannot be opened
// or mapped, which is also sent to the debugger as "FileSearchAndReplace()\nError:\t<code>".
// A positive result alone does not tell a count from an error code: *systemError, when given,
// is that error code when the file could not be opened or mapped, else 0.
int FileSearchAndReplace(const char* path, const char* search, const char* replacement,
                         DWORD* systemError = nullptr);

// The mapping size M for a file of fileSize bytes: the largest the new text can be, plus 1024 bytes
// of headroom. false, with *mappingSize untouched, when M would not fit in 32 bits.
bool MappingSize(DWORD fileSize, DWORD searchLength, DWORD replacementLength, DWORD* mappingSize);
