#include "helpfix/text_passes.h"

#include "helpfix/text_compare.h"

LeadBytes::LeadBytes() {
    for (int b = 0; b < 256; ++b) lead[b] = IsDBCSLeadByte(static_cast<BYTE>(b)) ? 1 : 0;
}

// Grows the next block to hold at least bytes, keeping what it holds. Doubling keeps the copies
// few; a text that cannot be addressed in 32 bits fails like one that gets no memory.
bool PassText::Reserve(DWORD bytes) {
    DWORD& capacity = capacities_[next_];
    if (bytes <= capacity) return true;
    if (bytes > 0x7FFFFFFFu) return false;
    DWORD grown = capacity * 2 > bytes ? capacity * 2 : bytes + 256;
    UniqueHeapBlock<char>& block = blocks_[next_];
    void* moved = block.valid() ? HeapReAlloc(GetProcessHeap(), 0, block.get(), grown)
                                : HeapAlloc(GetProcessHeap(), 0, grown);
    if (moved == nullptr) return false;
    block.release();
    block.reset(static_cast<char*>(moved));
    capacity = grown;
    return true;
}

int PassText::Replace(const char* search, const char* replacement, const LeadBytes& bytes) {
    const int searchLength = lstrlenA(search);
    const DWORD replacementLength = static_cast<DWORD>(lstrlenA(replacement));
    int searchCharacters = 0;
    for (const char* s = search; *s != '\0'; s += bytes.Length(s)) ++searchCharacters;

    const char first = search[0];
    const char* p = current_;
    const char* copied = p;  // what lies before it has been put into the next block
    DWORD written = 0;
    int count = 0;
    while (*p != '\0') {
        if (*p == first && CompareTextDbcs(p, search, searchLength, 1) == 0) {
            const DWORD run = static_cast<DWORD>(p - copied);
            if (!Reserve(written + run + replacementLength + 1)) return -1;
            char* out = blocks_[next_].get() + written;
            for (DWORD i = 0; i < run; ++i) out[i] = copied[i];
            for (DWORD i = 0; i < replacementLength; ++i) out[run + i] = replacement[i];
            written += run + replacementLength;
            for (int i = 0; i < searchCharacters; ++i) p += bytes.Length(p);
            copied = p;
            ++count;
            continue;
        }
        p += bytes.lead[static_cast<BYTE>(*p)] && p[1] != '\0' ? 2 : 1;
    }
    // A pass that finds nothing writes nothing: the text stays where it is.
    if (count == 0) return 0;
    const DWORD run = static_cast<DWORD>(p - copied);
    if (!Reserve(written + run + 1)) return -1;
    char* out = blocks_[next_].get() + written;
    for (DWORD i = 0; i < run; ++i) out[i] = copied[i];
    out[run] = '\0';
    current_ = blocks_[next_].get();
    length_ = written + run;
    next_ ^= 1;
    return count;
}
