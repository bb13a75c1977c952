#include "helpfix/join_text.h"

#include <string.h>

bool JoinText(char* buffer, int cb, const char* a, const char* b, const char* c, const char* d) {
    const char* parts[] = {a, b, c, d};
    size_t total = 0;
    for (const char* part : parts) {
        if (part != nullptr) total += strlen(part);
    }
    if (buffer == nullptr || cb <= 0) return false;
    if (total >= static_cast<size_t>(cb)) {
        buffer[0] = '\0';
        return false;
    }
    char* out = buffer;
    for (const char* part : parts) {
        if (part == nullptr) continue;
        size_t length = strlen(part);
        memcpy(out, part, length);
        out += length;
    }
    *out = '\0';
    return true;
}
