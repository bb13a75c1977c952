#include "helpfix/text_passes.h"

#include "frame/local_calls.h"

#include "helpfix/text_compare.h"

LeadBytes::LeadBytes() {
    for (int b = 0; b < 256; ++b) lead[b] = static_cast<unsigned char>(IsDBCSLeadByte(static_cast<BYTE>(b)));
}

// Appends length bytes to what this pass has written, growing the next block (keeping what it
// holds) as needed. Doubling keeps the copies few; a text that cannot be addressed in 32 bits fails
// like one that gets no memory.
bool PassText::Put(const char* bytes, DWORD length) {
    DWORD& capacity = capacities_[next_];
    UniqueHeapBlock<char>& block = blocks_[next_];
    const DWORD needed = written_ + length;
    if (needed > capacity) {
        if (needed > 0x7FFFFFFFu) return false;
        const DWORD grown = capacity * 2 > needed ? capacity * 2 : needed + 256;
        void* moved = GrowHeapBlock(block.get(), grown);
        if (moved == nullptr) return false;
        *block.addressof() = static_cast<char*>(moved);  // moved, or still the same block
        capacity = grown;
    }
    char* out = block.get() + written_;
    for (DWORD i = 0; i < length; ++i) out[i] = bytes[i];
    written_ = needed;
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
    written_ = 0;
    int count = 0;
    while (*p != '\0') {
        if (*p == first && CompareTextDbcs(p, search, searchLength, 1) == 0) {
            if (!Put(copied, static_cast<DWORD>(p - copied)) || !Put(replacement, replacementLength)) return -1;
            for (int i = 0; i < searchCharacters; ++i) p += bytes.Length(p);
            copied = p;
            ++count;
            continue;
        }
        // LeadBytes::Length's rule without its test for the NUL, which the loop has made: this
        // step runs for every byte of every pass (with the test, the passes took a tenth longer).
        p += bytes.lead[static_cast<BYTE>(*p)] && p[1] != '\0' ? 2 : 1;
    }
    // A pass that finds nothing writes nothing: the text stays where it is.
    if (count == 0) return 0;
    if (!Put(copied, static_cast<DWORD>(p - copied) + 1)) return -1;  // with the NUL
    current_ = blocks_[next_].get();
    length_ = written_ - 1;
    next_ ^= 1;
    return count;
}
