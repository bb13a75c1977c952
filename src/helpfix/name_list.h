#pragma once
#include <windows.h>

#include "frame/unique_handle.h"

// One listed name: as the listing gave it, and in the ANSI code page that the contents files'
// texts are written in.
struct ListedName {
    enum Form : BYTE { kExact, kNoExactForm, kTooLong };
    WCHAR wide[MAX_PATH];
    char ansi[MAX_PATH];  // empty unless form is kExact
    Form form;            // kNoExactForm: a character the code page lacks (never taken by a best fit)
};

// An ordered list of bare file names, each a record of its own in one heap block that the list
// owns and releases with it.
class NameList {
public:
    // Appends an ANSI name (a listing of the 9x platform, which has no other form). false (list
    // unchanged) when the name does not fit MAX_PATH bytes or no memory can be had.
    bool Append(const char* name);
    // Appends a name as the wide listing gives it, with its exact ANSI form when it has one.
    bool AppendWide(const WCHAR* name);
    int count() const { return count_; }
    const char* at(int index) const { return entry(index).ansi; }
    const ListedName& entry(int index) const { return reinterpret_cast<const ListedName*>(names_.get())[index]; }

private:
    ListedName* Add();
    // The records, held as bytes: one owner type for every heap block of the fix-up keeps the DLL
    // one closing routine smaller.
    UniqueHeapBlock<char> names_;
    int count_ = 0;
    int capacity_ = 0;
};

// Appends to list the name of every directory entry that matches pattern (files and folders alike),
// in the order the enumeration finds them: FindFirstFileW (FindFirstFileA on the 9x platform).
// 1 when the enumeration found any entry; 0 when it found none (no match, or no such folder),
// list unchanged. The list is not emptied first.
int ListMatchingFiles(NameList* list, const char* pattern);
