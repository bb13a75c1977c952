#include "reference/string_replace.h"

#include <windows.h>

#include "helpfix/text_compare.h"

namespace {

// Character stepping as CharNextA does it for the ANSI code page: two bytes past a lead byte that
// a non-NUL byte follows, one byte otherwise, none on the NUL. The lead bytes are asked of
// IsDBCSLeadByte once per call rather than once per byte: the walk steps over every byte of every
// pass, and a call per byte would cost more than the file I/O.
class CharacterStepper {
public:
    CharacterStepper() {
        for (int b = 0; b < 256; ++b) lead_[b] = IsDBCSLeadByte(static_cast<BYTE>(b)) ? 1 : 0;
    }
    DWORD Length(const char* text) const {
        if (*text == '\0') return 0;
        return (lead_[static_cast<BYTE>(*text)] && text[1] != '\0') ? 2 : 1;
    }
    const char* Next(const char* text) const { return text + Length(text); }

private:
    unsigned char lead_[256];
};

}  // namespace

// A fixed block's address is its handle, so GlobalLock cannot fail on one that was had; the owner
// unlocks and frees it by that address.
ScratchBlock::ScratchBlock(DWORD size) {
    HGLOBAL block = GlobalAlloc(GMEM_ZEROINIT, size);
    if (block != nullptr) bytes_.reset(static_cast<char*>(GlobalLock(block)));
}

int StringReplace(char* dest, int size, const char* source, const char* search, const char* replacement) {
    if (dest == nullptr || source == nullptr || search == nullptr || replacement == nullptr || size == 0) {
        return -1;
    }
    ScratchBlock scratch(static_cast<DWORD>(size));
    if (scratch.bytes() == nullptr) return 0;
    return StringReplaceWith(scratch.bytes(), dest, size, source, search, replacement);
}

int StringReplaceWith(char* scratch, char* dest, int size, const char* source, const char* search,
                      const char* replacement) {
    const DWORD capacity = static_cast<DWORD>(size);

    const int searchLength = lstrlenA(search);
    const DWORD replacementLength = static_cast<DWORD>(lstrlenA(replacement));
    const CharacterStepper stepper;
    int searchCharacters = 0;
    for (const char* s = search; *s != '\0'; s = stepper.Next(s)) ++searchCharacters;

    // The scratch buffer is written as far as the new text goes and no further: a pass over a large
    // file does not have to touch (and so commit) the whole of it.
    char* const out = scratch;
    const char* p = source;
    DWORD written = 0;  // bytes of new text in the scratch buffer; its NUL must stay inside it
    int count = 0;
    while (*p != '\0') {
        if (*p == *search && CompareTextDbcs(p, search, searchLength, 1) == 0) {
            if (written + replacementLength >= capacity) return -1;
            lstrcpyA(out + written, replacement);
            written += replacementLength;
            for (int i = 0; i < searchCharacters; ++i) p = stepper.Next(p);
            ++count;
            continue;
        }
        const DWORD step = stepper.Length(p);
        if (written + step >= capacity) return -1;
        out[written] = p[0];
        if (step == 2) out[written + 1] = p[1];
        written += step;
        p += step;
    }
    out[written] = '\0';
    lstrcpyA(dest, out);
    return count;
}
