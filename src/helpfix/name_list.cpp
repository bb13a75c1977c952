#include "helpfix/name_list.h"

#include <windows.h>

NameList::~NameList() {
    for (int i = 0; i < count_; ++i) HeapFree(GetProcessHeap(), 0, names_[i]);
    if (names_ != nullptr) HeapFree(GetProcessHeap(), 0, names_);
}

bool NameList::Append(const char* name) {
    const int length = lstrlenA(name);
    if (length >= MAX_PATH) return false;
    if (count_ == capacity_) {
        int capacity = capacity_ == 0 ? 16 : capacity_ * 2;
        SIZE_T bytes = static_cast<SIZE_T>(capacity) * sizeof(char*);
        void* grown = names_ == nullptr ? HeapAlloc(GetProcessHeap(), 0, bytes)
                                        : HeapReAlloc(GetProcessHeap(), 0, names_, bytes);
        if (grown == nullptr) return false;
        names_ = static_cast<char**>(grown);
        capacity_ = capacity;
    }
    char* block = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, MAX_PATH));
    if (block == nullptr) return false;
    lstrcpyA(block, name);
    names_[count_++] = block;
    return true;
}

int ListMatchingFiles(NameList* list, const char* pattern) {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return 0;
    // A name that cannot be stored (no memory) is left out; the others are still listed.
    do {
        list->Append(entry.cFileName);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return 1;
}
