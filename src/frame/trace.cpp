#include "frame/last_error.h"
#include "frame/trace.h"

#include <stdarg.h>

const char* tracedExport = nullptr;

namespace {

// wvsprintfA writes at most 1024 bytes, terminator included.
constexpr int kFormattedBytes = 1024;

}  // namespace

void __fastcall TraceBegin(const char* exportName) {
    const DWORD lastError = LastError();
    char value[2];
    // Exactly "1": a longer value does not fit and gives its length instead.
    tracedExport = GetEnvironmentVariableA("LMBINST_TRACE", value, sizeof value) == 1 && value[0] == '1'
                       ? exportName
                       : nullptr;
    SetLastErrorTo(lastError);
}

namespace {

// Writes units of text (bytes, or UTF-16 units when wide) at out, each outside printable ASCII as
// an escape, and stops before the first whose text would pass end. Returns how many it wrote.
int PutText(char** out, const char* end, const void* text, int units, bool wide) {
    int written = 0;
    for (; written < units; ++written) {
        const unsigned unit = wide ? static_cast<const WCHAR*>(text)[written] : static_cast<const BYTE*>(text)[written];
        const bool plain = unit >= 0x20 && unit < 0x7F;
        // wsprintfA also writes a terminator after the escape: end is the line's last byte, kept for it.
        if (end - *out < (plain ? 1 : wide ? 6 : 4)) break;
        if (plain) {
            *(*out)++ = static_cast<char>(unit);
        } else {
            *out += wsprintfA(*out, wide ? "\\u%04X" : "\\x%02X", unit);
        }
    }
    return written;
}

// Sends "LMBINST <export>: <head><name><tail>", with the name cut (and marked "...") where the
// whole line would not fit; head and tail are ASCII and short.
void SendLine(const char* head, const void* name, int units, bool wide, const char* tail) {
    const DWORD lastError = LastError();
    char line[kTraceLineBytes];
    char* out = line + wsprintfA(line, "LMBINST %s: %s", tracedExport, head);
    char* const end = line + kTraceLineBytes - 1;
    const int tailBytes = lstrlenA(tail);
    char* const nameAt = out;
    if (PutText(&out, end - tailBytes, name, units, wide) < units) {
        out = nameAt;
        PutText(&out, end - tailBytes - 3, name, units, wide);
        out += wsprintfA(out, "...");
    }
    // A tail too long for the line (only Trace's text, which has none) would be cut at the end.
    PutText(&out, end, tail, tailBytes, false);
    *out = '\0';
    OutputDebugStringA(line);
    SetLastErrorTo(lastError);
}

}  // namespace

void Trace(const char* format, ...) {
    if (tracedExport == nullptr) return;
    char formatted[kFormattedBytes + 1];
    va_list arguments;
    va_start(arguments, format);
    wvsprintfA(formatted, format, arguments);
    va_end(arguments);
    formatted[kFormattedBytes] = '\0';
    // The whole text is the tail: a line too long is cut at its end.
    SendLine("", "", 0, false, formatted);
}

void TraceKeyName(const char* head, const void* name, int units, bool wide, const char* tailFormat, ...) {
    if (tracedExport == nullptr) return;
    char tail[kFormattedBytes + 1];
    va_list arguments;
    va_start(arguments, tailFormat);
    wvsprintfA(tail, tailFormat, arguments);
    va_end(arguments);
    tail[kFormattedBytes] = '\0';
    SendLine(head, name, wide ? units : lstrlenA(static_cast<const char*>(name)), wide, tail);
}

void __fastcall TraceError(const char* what, LONG code) { Trace("%s: error %ld", what, code); }

void __fastcall TraceHresult(const char* what, HRESULT hr) { Trace("%s: 0x%08lX", what, hr); }

void __fastcall TraceNumber(const char* what, LONG value) { Trace("%s: %ld", what, value); }
