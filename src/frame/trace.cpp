#include "frame/last_error.h"
#include "frame/trace.h"

#include <stdarg.h>

const char* tracedExport = nullptr;

namespace {

// wvsprintfA writes at most 1024 bytes, terminator included.
constexpr int kFormattedBytes = 1024;

}  // namespace

void __fastcall TraceBegin(const char* exportName) {
    const KeepLastError keep;  // the export's caller reads no error of the trace's
    char value[2];
    // Exactly "1": a longer value does not fit and gives its length instead.
    tracedExport = GetEnvironmentVariableA("LMBINST_TRACE", value, sizeof value) == 1 && value[0] == '1'
                       ? exportName
                       : nullptr;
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

// Sends "LMBINST <export>: <head><name><tail>", the tail formatted; the name is cut (and marked
// "...") where it would come within 3 bytes of the tail's room. units < 0: the name is NUL-terminated ANSI.
void SendLine(const char* head, const void* name, int units, bool wide, const char* tailFormat, va_list arguments) {
    const KeepLastError keep;  // the export goes on with the error it had
    char tail[kFormattedBytes + 1];
    wvsprintfA(tail, tailFormat, arguments);
    tail[kFormattedBytes] = '\0';
    if (units < 0) units = lstrlenA(static_cast<const char*>(name));
    char line[kTraceLineBytes];
    char* out = line + wsprintfA(line, "LMBINST %s: %s", tracedExport, head);
    char* const end = line + kTraceLineBytes - 1;
    const int tailBytes = lstrlenA(tail);
    // Room is kept for the mark of a cut.
    if (PutText(&out, end - tailBytes - 3, name, units, wide) < units) out += wsprintfA(out, "...");
    // Trace's text is all tail (it has no name): a line too long is cut at its end.
    PutText(&out, end, tail, tailBytes, false);
    *out = '\0';
    OutputDebugStringA(line);
}

}  // namespace

void Trace(const char* format, ...) {
    if (tracedExport == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    SendLine("", "", 0, false, format, arguments);
    va_end(arguments);
}

void TraceKeyName(const char* head, const void* name, int units, bool wide, const char* tailFormat, ...) {
    if (tracedExport == nullptr) return;
    va_list arguments;
    va_start(arguments, tailFormat);
    SendLine(head, name, wide ? units : -1, wide, tailFormat, arguments);
    va_end(arguments);
}

void __fastcall TraceError(const char* what, LONG code) { Trace("%s: error %ld", what, code); }

void __fastcall TraceHresult(const char* what, HRESULT hr) { Trace("%s: 0x%08lX", what, hr); }

void __fastcall TraceNumber(const char* what, LONG value) { Trace("%s: %ld", what, value); }
