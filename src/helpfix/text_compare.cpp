#include "helpfix/text_compare.h"

#include <windows.h>

namespace {

// A plain integer, zero at load so that nothing runs then: the mode plus one once it is taken
// (the metric is 0 or 1). The callers are single-threaded.
int doubleByteModePlusOne = 0;

// Bytes of text up to its NUL, at most limit; a null text has none.
int BoundedLength(const char* text, int limit) {
    int n = 0;
    while (text != nullptr && n < limit && text[n] != '\0') ++n;
    return n;
}

DWORD CompareFlags(int ignoreCase) { return ignoreCase ? NORM_IGNORECASE : 0; }

// One character: two bytes for a lead byte that a non-NUL byte follows, one otherwise.
int CharacterLength(const char* text) {
    return (IsDBCSLeadByte(static_cast<BYTE>(text[0])) && text[1] != '\0') ? 2 : 1;
}

// The two bytes at text as one 16-bit value, the first byte low.
int PairValue(const char* text) {
    return static_cast<BYTE>(text[0]) | (static_cast<BYTE>(text[1]) << 8);
}

int CompareSingleByte(const char* text1, const char* text2, int count, int ignoreCase) {
    if (count == -1) return ignoreCase ? lstrcmpiA(text1, text2) : lstrcmpA(text1, text2);
    // A null text has nothing to measure; the locale comparison then fails and says so (-2).
    int length1 = BoundedLength(text1, count);
    int length2 = BoundedLength(text2, count);
    return CompareStringA(LOCALE_USER_DEFAULT, CompareFlags(ignoreCase), text1, length1, text2, length2) - 2;
}

int CompareDoubleByte(const char* text1, const char* text2, int count, int ignoreCase) {
    if (text1 == nullptr) return text2 == nullptr ? 0 : -1;
    if (text2 == nullptr) return 1;
    if (text1[0] == '\0') return text2[0] == '\0' ? 0 : -1;
    if (text2[0] == '\0') return 1;

    const char* p1 = text1;
    const char* p2 = text2;
    for (;;) {
        if (count == 0) return 0;
        int length1 = CharacterLength(p1);
        int length2 = CharacterLength(p2);
        // CSTR_LESS_THAN, CSTR_EQUAL and CSTR_GREATER_THAN give -1, 0 and 1; a failed comparison
        // (0) decides nothing.
        const int compared = CompareStringA(LOCALE_USER_DEFAULT, CompareFlags(ignoreCase), p1, length1, p2, length2);
        int r = compared == 0 ? 0 : compared - CSTR_EQUAL;
        // The locale may call two different double-byte characters equal (full-width letters of
        // either case); only the very same bytes count as the same character here.
        if (compared == CSTR_EQUAL && ignoreCase && length1 == 2) r = PairValue(p1) - PairValue(p2);
        if (count != -1) count = count > length1 ? count - length1 : 0;
        p1 = CharNextA(p1);
        p2 = CharNextA(p2);
        if (r != 0) return r;
        if (*p1 == '\0' || *p2 == '\0') break;
    }
    if (count == 0) return 0;
    if (*p1 == '\0' && *p2 == '\0') return 0;
    return *p1 == '\0' ? -1 : 1;
}

}  // namespace

int DoubleByteMode() {
    if (doubleByteModePlusOne == 0) doubleByteModePlusOne = GetSystemMetrics(SM_DBCSENABLED) + 1;
    return doubleByteModePlusOne - 1;
}

int CompareTextDbcs(const char* text1, const char* text2, int count, int ignoreCase) {
    return DoubleByteMode() ? CompareDoubleByte(text1, text2, count, ignoreCase)
                            : CompareSingleByte(text1, text2, count, ignoreCase);
}
