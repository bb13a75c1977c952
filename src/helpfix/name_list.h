#pragma once

// An ordered list of bare file names, each in a block of MAX_PATH bytes of its own, owned by the
// list and released with it.
class NameList {
public:
    NameList() = default;
    ~NameList();
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;

    // Appends a copy of name. false (list unchanged) when the name does not fit a block or no
    // memory can be had.
    bool Append(const char* name);
    int count() const { return count_; }
    const char* at(int index) const { return names_[index]; }

private:
    char** names_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
};

// Appends to list the name of every directory entry that matches pattern (files and folders alike),
// in the order the enumeration finds them. 1 when the enumeration found any entry; 0 when it found
// none (no match, or no such folder), list unchanged. The list is not emptied first.
int ListMatchingFiles(NameList* list, const char* pattern);
