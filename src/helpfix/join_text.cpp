#include "helpfix/join_text.h"

#include <windows.h>

bool JoinText(char* buffer, int cb, const char* a, const char* b, const char* c, const char* d) {
    const char* parts[] = {a, b, c, d};
    size_t total = 0;
    for (const char* part : parts) total += static_cast<size_t>(lstrlenA(part));  // 0 for a null text
    if (buffer == nullptr || cb <= 0) return false;
    if (total >= static_cast<size_t>(cb)) {
        buffer[0] = '\0';
        return false;
    }
    char* out = buffer;
    for (const char* part : parts) {
        for (const char* in = part; in != nullptr && *in != '\0';) *out++ = *in++;
    }
    *out = '\0';
    return true;
}
