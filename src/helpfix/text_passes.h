#pragma once
#include <windows.h>

#include "frame/unique_handle.h"

// The lead bytes of the ANSI code page, asked of IsDBCSLeadByte once: the passes step over every
// byte of a text many times, and a call per byte would cost more than the comparisons.
struct LeadBytes {
    LeadBytes();
    // One character as CharNextA steps it: two bytes past a lead byte that a non-NUL byte
    // follows, one byte otherwise, none on the NUL.
    DWORD Length(const char* text) const {
        if (*text == '\0') return 0;
        return (lead[static_cast<BYTE>(*text)] && text[1] != '\0') ? 2 : 1;
    }
    unsigned char lead[256];
};

// A text being rewritten pass after pass in memory. current is NUL-terminated at length; it
// starts as the caller's own bytes, which are never written, and every pass that replaces
// something writes its result into the other of two blocks the text owns.
class PassText {
public:
    PassText(const char* text, DWORD length) : current_(text), length_(length) {}
    const char* current() const { return current_; }
    DWORD length() const { return length_; }

    // One pass by the rules of StringReplace (the route of before, tests/helpfix/reference):
    // where a byte equals search's first byte exactly and the whole of search then compares equal
    // without regard to case (CompareTextDbcs over its length), replacement takes its place and
    // the walk resumes after it. The number of occurrences replaced; -1 when no memory could be
    // had (the text is then as before).
    int Replace(const char* search, const char* replacement, const LeadBytes& bytes);

private:
    bool Put(const char* bytes, DWORD length);
    const char* current_;
    DWORD length_;
    UniqueHeapBlock<char> blocks_[2];
    DWORD capacities_[2] = {};
    int next_ = 0;        // the block the next pass writes into
    DWORD written_ = 0;   // what this pass has put into it
};
