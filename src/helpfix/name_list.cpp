#include "frame/local_calls.h"
#include "frame/last_error.h"
#include "helpfix/name_list.h"

#include "frame/nt_calls.h"

ListedName* NameList::Add() {
    if (count_ == capacity_) {
        const int capacity = capacity_ == 0 ? 16 : capacity_ * 2;
        const SIZE_T bytes = static_cast<SIZE_T>(capacity) * sizeof(ListedName);
        void* grown = GrowHeapBlock(names_.get(), bytes);
        if (grown == nullptr) return nullptr;
        *names_.addressof() = static_cast<char*>(grown);  // moved, or still the same block
        capacity_ = capacity;
    }
    ListedName* name = reinterpret_cast<ListedName*>(names_.get()) + count_;
    ZeroMemory(name, sizeof *name);
    return name;
}

bool NameList::Append(const char* name) {
    if (lstrlenA(name) >= MAX_PATH) return false;
    ListedName* entry = Add();
    if (entry == nullptr) return false;
    lstrcpyA(entry->ansi, name);
    WideFromAnsi(name, entry->wide, MAX_PATH);
    ++count_;
    return true;
}

bool NameList::AppendWide(const WCHAR* name, DWORD attributes) {
    ListedName* entry = Add();
    if (entry == nullptr) return false;
    entry->attributes = attributes;
    for (int i = 0; i < MAX_PATH - 1 && name[i] != 0; ++i) entry->wide[i] = name[i];  // the listing's names fit
    // Without a best fit ("O" for an omega): a character the code page lacks becomes the default
    // character and says so, and such a name is never searched for nor opened by its ANSI form.
    // (The 9x platform knows no such flag; its names come from the ANSI listing anyway.)
    BOOL usedDefault = FALSE;
    if (WideCharToMultiByte(CP_ACP, HasNtCalls() ? WC_NO_BEST_FIT_CHARS : 0, name, -1, entry->ansi, MAX_PATH, nullptr,
                            &usedDefault) == 0) {
        entry->form = LastError() == ERROR_INSUFFICIENT_BUFFER ? ListedName::kTooLong : ListedName::kNoExactForm;
    } else if (usedDefault) {
        entry->form = ListedName::kNoExactForm;
    }
    if (entry->form != ListedName::kExact) entry->ansi[0] = '\0';
    ++count_;
    return true;
}

bool EndsInExtension(const WCHAR* name, int units, const char* extension) {
    if (units < 4) return false;
    for (int i = 0; i < 4; ++i) {
        WCHAR c = name[units - 4 + i];
        if (c >= L'A' && c <= L'Z') c = static_cast<WCHAR>(c + (L'a' - L'A'));
        if (c != static_cast<BYTE>(extension[i])) return false;
    }
    return true;
}

int ListMatchingFiles(NameList* list, const char* pattern) {
    union {
        WIN32_FIND_DATAW wide;
        WIN32_FIND_DATAA ansi;
    } entry;
    // On NT (frame/nt_calls.h) the listing goes by wide names.
    const bool wide = HasNtCalls();
    WCHAR widePattern[MAX_PATH];
    if (wide && WideFromAnsi(pattern, widePattern, MAX_PATH) == 0) return 0;
    UniqueFind search(wide ? FindFirstFileW(widePattern, &entry.wide) : FindFirstFileA(pattern, &entry.ansi));
    if (!search.valid()) return 0;
    const char* const extension = pattern + lstrlenA(pattern) - 4;  // ".cnt", ".hlp": lower case
    // A name that cannot be stored (no memory) is left out; the others are still listed. The 9x
    // platform's names are ANSI already, and convert to wide and back exactly.
    do {
        WCHAR converted[MAX_PATH];
        if (!wide) WideFromAnsi(entry.ansi.cFileName, converted, MAX_PATH);
        const WCHAR* name = wide ? entry.wide.cFileName : converted;
        int units = 0;
        while (name[units] != 0) ++units;
        // (The attributes lie at the same place in both forms of the entry.)
        if (EndsInExtension(name, units, extension)) list->AppendWide(name, entry.wide.dwFileAttributes);
    } while (wide ? FindNextFileW(search.get(), &entry.wide) : FindNextFileA(search.get(), &entry.ansi));
    return 1;
}
