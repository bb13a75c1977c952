#include "helpfix/name_list.h"

ListedName* NameList::Add() {
    if (count_ == capacity_) {
        const int capacity = capacity_ == 0 ? 16 : capacity_ * 2;
        const SIZE_T bytes = static_cast<SIZE_T>(capacity) * sizeof(ListedName);
        void* grown = names_.valid() ? HeapReAlloc(GetProcessHeap(), 0, names_.get(), bytes)
                                     : HeapAlloc(GetProcessHeap(), 0, bytes);
        if (grown == nullptr) return nullptr;
        names_.release();  // moved, or still the same block: the owner takes whichever it is now
        names_.reset(static_cast<ListedName*>(grown));
        capacity_ = capacity;
    }
    ListedName* name = names_.get() + count_;
    ZeroMemory(name, sizeof *name);
    return name;
}

bool NameList::Append(const char* name) {
    if (lstrlenA(name) >= MAX_PATH) return false;
    ListedName* entry = Add();
    if (entry == nullptr) return false;
    lstrcpyA(entry->ansi, name);
    MultiByteToWideChar(CP_ACP, 0, name, -1, entry->wide, MAX_PATH);
    ++count_;
    return true;
}

bool NameList::AppendWide(const WCHAR* name) {
    ListedName* entry = Add();
    if (entry == nullptr) return false;
    for (int i = 0; i < MAX_PATH - 1 && name[i] != 0; ++i) entry->wide[i] = name[i];  // the listing's names fit
    // The exact form converts back to the very same name. A best fit ("O" for an omega) or the
    // default character does not, so such a name is never searched for nor opened by it.
    BOOL usedDefault = FALSE;
    WCHAR back[MAX_PATH];
    entry->form = ListedName::kTooLong;
    if (WideCharToMultiByte(CP_ACP, 0, name, -1, entry->ansi, MAX_PATH, nullptr, &usedDefault) == 0) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) entry->form = ListedName::kNoExactForm;
    } else {
        entry->form = ListedName::kNoExactForm;
        if (!usedDefault && MultiByteToWideChar(CP_ACP, 0, entry->ansi, -1, back, MAX_PATH) != 0) {
            const WCHAR* a = back;
            const WCHAR* b = name;
            while (*a != 0 && *a == *b) ++a, ++b;
            if (*a == *b) entry->form = ListedName::kExact;
        }
    }
    if (entry->form != ListedName::kExact) entry->ansi[0] = '\0';
    ++count_;
    return true;
}

bool WideNames() { return (GetVersion() & 0x80000000u) == 0; }

int ListMatchingFiles(NameList* list, const char* pattern) {
    union {
        WIN32_FIND_DATAW wide;
        WIN32_FIND_DATAA ansi;
    } entry;
    const bool wide = WideNames();
    WCHAR widePattern[MAX_PATH];
    if (wide && MultiByteToWideChar(CP_ACP, 0, pattern, -1, widePattern, MAX_PATH) == 0) return 0;
    UniqueFind search(wide ? FindFirstFileW(widePattern, &entry.wide) : FindFirstFileA(pattern, &entry.ansi));
    if (!search.valid()) return 0;
    // A name that cannot be stored (no memory) is left out; the others are still listed.
    do {
        if (wide) {
            list->AppendWide(entry.wide.cFileName);
        } else {
            list->Append(entry.ansi.cFileName);
        }
    } while (wide ? FindNextFileW(search.get(), &entry.wide) : FindNextFileA(search.get(), &entry.ansi));
    return 1;
}
