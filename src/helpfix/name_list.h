#pragma once
#include <windows.h>

#include "frame/unique_handle.h"

// One listed name: as the listing gave it, and in the ANSI code page that the contents files'
// texts are written in.
// (The small fields first: the code reaches them at short offsets.)
struct ListedName {
    enum Form : BYTE { kExact, kNoExactForm, kTooLong };
    // kNoExactForm: a character the code page lacks (never taken by a best fit). kTooLong: an ANSI
    // form beyond MAX_PATH bytes, or (set by the fix-up) one whose qualified reference cannot fit.
    Form form;
    DWORD attributes;  // as the listing gave them (a link or a junction is never rewritten)
    WCHAR wide[MAX_PATH];
    char ansi[MAX_PATH];  // empty unless form is kExact
};

// An ordered list of bare file names, each a record of its own in one heap block that the list
// owns and releases with it.
class NameList {
public:
    // Appends an ANSI name (a listing of the 9x platform, which has no other form). false (list
    // unchanged) when the name does not fit MAX_PATH bytes or no memory can be had.
    bool Append(const char* name);
    // Appends a name as the wide listing gives it, with its exact ANSI form when it has one, and
    // the attributes the listing gave it (none when not given).
    bool AppendWide(const WCHAR* name, DWORD attributes = 0);
    int count() const { return count_; }
    const char* at(int index) const { return entry(index).ansi; }
    ListedName& entry(int index) const { return reinterpret_cast<ListedName*>(names_.get())[index]; }

private:
    ListedName* Add();
    // The records, held as bytes: one owner type for every heap block of the fix-up keeps the DLL
    // one closing routine smaller.
    UniqueHeapBlock<char> names_;
    int count_ = 0;
    int capacity_ = 0;
};

// Whether the name's first units units end in extension (a dot and three lower-case ASCII
// letters), letters in any case.
bool EndsInExtension(const WCHAR* name, int units, const char* extension);

// Appends to list the name of every directory entry that matches pattern (files and folders alike),
// in the order the enumeration finds them: FindFirstFileW (FindFirstFileA on the 9x platform).
// pattern ends in "*.<ext>" (a dot and three characters), and only a name whose own (long) name
// ends in that extension, in any case, is listed: the enumeration matches the short names too, so
// that "*.cnt" finds "Tools.cnt_orig" (as TOOLS~1.CNT), "Tools.cnt~" and "notes.cntx", a user's
// backup copies that are none of the fix-up's business.
// 1 when the enumeration found any entry; 0 when it found none (no match, or no such folder),
// list unchanged. The list is not emptied first.
int ListMatchingFiles(NameList* list, const char* pattern);
