#pragma once
// The fix-up's route of before, kept as the tests' reference and shipped in no DLL: the fix-up
// once ran one in-place rewrite per pass (FileSearchAndReplace), and it is held to give the same files
// (fixup_differential_test), to survive the kills and the scanner this tore files under
// (lmbtest_oldfixup), and to beat it in the benchmark.
#include <windows.h>

// Rewrites the file at path in place: every occurrence of search in the file's text (its bytes up
// to the first NUL byte, or all of them) becomes replacement, by StringReplace over a writable
// mapping of the file with zeroed headroom. Bytes from a NUL byte to the file's end follow the new
// text unchanged. The file is held exclusively for the call and ends up as long as its new text and
// those bytes: S + k x (Lr - Ls) bytes (S its size, k the count, Ls and Lr the texts' lengths)
// whenever every occurrence spans Ls bytes, longer when one at the text's very end spans fewer.
// While the call runs it is MappingSize bytes long.
//
// Result: k (> 0) occurrences replaced; 0 none; -1 for a null or empty path or search, or a null
// replacement; otherwise the system's error code when the file cannot be rewritten, which is also
// sent to the debugger as "FileSearchAndReplace()\nError:\t<code>": it cannot be opened, there is
// no memory for the scratch buffer or no mapping or no address space for its view (the file is
// then left as it was), or it is out of range (4 GiB or more, or a mapping size beyond 32 bits:
// 223, ERROR_FILE_TOO_LARGE, the file untouched).
// A positive result alone does not tell a count from an error code: *systemError, when given,
// is that error code when the file could not be opened or mapped, else 0.
//
// With waitBudgetMs, a file that another process holds (the open refused with a sharing or lock
// violation, 32 or 33) is waited for: the open is tried again every few milliseconds for at most
// kPassWaitMs and at most *waitBudgetMs, and the time waited comes off *waitBudgetMs. A wait that
// runs out sets *waitBudgetMs to 0, so that a caller who keeps one budget per file tries a file
// held for good only once per call after that. Without it, a held file fails at once.
int FileSearchAndReplace(const char* path, const char* search, const char* replacement,
                         DWORD* systemError = nullptr, DWORD* waitBudgetMs = nullptr);

// The longest one call waits for a file that another process holds.
constexpr DWORD kPassWaitMs = 2000;

// The mapping size M for a file of fileSize bytes: the largest the new text can be, plus 1024 bytes
// of headroom. false, with *mappingSize untouched, when M would not fit in 32 bits.
bool MappingSize(DWORD fileSize, DWORD searchLength, DWORD replacementLength, DWORD* mappingSize);
