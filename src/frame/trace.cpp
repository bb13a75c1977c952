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

void Trace(const char* format, ...) {
    if (tracedExport == nullptr) return;
    const DWORD lastError = LastError();
    char formatted[kFormattedBytes + 1];
    va_list arguments;
    va_start(arguments, format);
    wvsprintfA(formatted, format, arguments);
    va_end(arguments);
    formatted[kFormattedBytes] = '\0';

    // The export's name is plain ASCII; the text is escaped where it is not, and the line ends
    // where the next character or escape would leave no room for the terminator.
    char line[kTraceLineBytes];
    char* out = line + wsprintfA(line, "LMBINST %s: ", tracedExport);
    char* const end = line + kTraceLineBytes - 1;
    for (const char* text = formatted; *text != '\0'; ++text) {
        const BYTE c = static_cast<BYTE>(*text);
        if (c >= 0x20 && c < 0x7F) {
            if (out == end) break;
            *out++ = static_cast<char>(c);
        } else {
            if (end - out < 4) break;
            out += wsprintfA(out, "\\x%02X", c);
        }
    }
    *out = '\0';
    OutputDebugStringA(line);
    SetLastErrorTo(lastError);
}

void __fastcall TraceError(const char* what, LONG code) { Trace("%s: error %ld", what, code); }

void __fastcall TraceHresult(const char* what, HRESULT hr) { Trace("%s: 0x%08lX", what, hr); }

void __fastcall TraceNumber(const char* what, LONG value) { Trace("%s: %ld", what, value); }
