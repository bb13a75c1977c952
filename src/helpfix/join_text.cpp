/*
 * Joins up to four narrow or three wide texts in two passes: the first measures every part, the
 * second copies only once the sum is known to fit.
 */
#include "helpfix/join_text.h"

#include <windows.h>

bool JoinText(char* buffer, int cb, const char* a, const char* b, const char* c, const char* d) {
    const char* parts[] = {a, b, c, d};
    size_t total = 0;
    for (const char* part : parts) total += static_cast<size_t>(lstrlenA(part));  // 0 for a null text
    if (buffer == nullptr || cb <= 0) return false;
    // total leaves out the NUL, so "abc" and "de" (5) need a cb of at least 6.
    if (total >= static_cast<size_t>(cb)) {
        buffer[0] = '\0';
        return false;
    }
    // The copy checks no bound itself; it relies on the sum above.
    char* out = buffer;
    for (const char* part : parts) {
        for (const char* in = part; in != nullptr && *in != '\0';) *out++ = *in++;
    }
    *out = '\0';
    return true;
}

int JoinWide(wchar_t* buffer, int cch, const wchar_t* a, const wchar_t* b, const wchar_t* c) {
    const wchar_t* parts[] = {a, b, c};
    int total = 0;
    for (const wchar_t* part : parts) {
        for (const wchar_t* in = part; in != nullptr && *in != 0; ++in) ++total;
    }
    if (total >= cch) {
        buffer[0] = 0;
        return -1;
    }
    wchar_t* out = buffer;
    for (const wchar_t* part : parts) {
        for (const wchar_t* in = part; in != nullptr && *in != 0;) *out++ = *in++;
    }
    *out = 0;
    // Without the NUL; 0 means every text was null or empty.
    return total;
}
