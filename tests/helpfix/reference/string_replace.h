#pragma once
// The fix-up's route of before, kept as the tests' reference and shipped in no DLL: the fix-up
// once ran one in-place rewrite per pass (FileSearchAndReplace, through this StringReplace), and
// it is held to give the same files (fixup_differential_test), to survive the kills and the
// scanner this tore files under (lmbtest_oldfixup), and to beat it in the benchmark.
#include <windows.h>

#include "frame/unique_handle.h"

// Rewrites the NUL-terminated source so that every occurrence of search becomes replacement, and
// puts the result with its NUL into dest (size bytes). source may be dest itself: the new text is
// built in a scratch buffer of size bytes first.
//
// An occurrence starts where the text's byte equals search's first byte exactly and the whole of
// search then compares equal without regard to case (CompareTextDbcs over its length). The walk
// resumes after each occurrence, so nothing written is searched again.
//
// Result: the number of occurrences replaced; -1 when an argument is null, size is 0, or the new
// text with its NUL would not fit in size bytes (dest untouched); 0 when no scratch buffer could
// be had (dest untouched).
int StringReplace(char* dest, int size, const char* source, const char* search, const char* replacement);

// The scratch buffer: one fixed, zero-filled global block of size bytes for as long as it lives;
// bytes() is null when it could not be had (GetLastError then tells why).
class ScratchBlock {
public:
    explicit ScratchBlock(DWORD size);
    char* bytes() const { return bytes_.get(); }

private:
    UniqueLockedGlobal bytes_;
};

// StringReplace with its scratch buffer (size bytes) given, for a caller that must know it has one
// before it touches anything: the arguments are not null and size is not 0.
int StringReplaceWith(char* scratch, char* dest, int size, const char* source, const char* search,
                      const char* replacement);
