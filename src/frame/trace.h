#pragma once
// The opt-in trace: one line per decision an export takes, sent to the debugger's output channel,
// for a setup engineer reading a failed install. Off unless the calling process's environment
// variable LMBINST_TRACE is "1" (unset, empty, "0" or anything else: off), read once per export
// call, so that a setup script can switch it on for itself just before it calls the DLL. Off, no
// line is formatted and nothing is sent.
//
// A line is "LMBINST <export>: <text>", ASCII (bytes outside printable ASCII are written \xNN,
// UTF-16 units of a key name \uXXXX), at most kTraceLineBytes with its terminator. A longer line is
// cut, never inside an escape: a line of Trace at its end; a line of TraceKeyName inside the name,
// marked "...", so that what was done and its code stay.
//
// Every helper here keeps the thread's last error, which an export may still be about to read.
// The helpers with fixed arguments take them in registers (__fastcall): they are called from
// many places, and each call is then a few bytes shorter.
#include <windows.h>

constexpr int kTraceLineBytes = 512;

// The export being traced; null while the trace is off. Only TraceBegin writes it.
extern const char* tracedExport;

// First thing in every export: reads the switch for this call and names the export in the lines
// that follow. An export that another one calls (the uninstall gate's two calls) names itself from
// there on; the caller sends no line after them.
void __fastcall TraceBegin(const char* exportName);

inline bool TraceOn() { return tracedExport != nullptr; }

// One line, when the trace is on: format and arguments as wvsprintfA takes them. Texts must be
// NUL-terminated within their buffers (or bounded by a precision, "%.128s").
void Trace(const char* format, ...);
// "<head><name><tail>", the tail formatted from tailFormat as Trace's text is. The name is a key's
// or a file's: wide, `units` UTF-16 units (a NUL among them if so); else NUL-terminated ANSI. Head and tail are
// printable ASCII, and are kept whole: a line too long is cut inside the name.
void TraceKeyName(const char* head, const void* name, int units, bool wide, const char* tailFormat, ...);
// "<what>: error <code>", for a system error code.
void __fastcall TraceError(const char* what, LONG code);
// "<what>: 0x<hr>", for a COM status.
void __fastcall TraceHresult(const char* what, HRESULT hr);
// "<what>: <value>", in decimal, for a plain integer result (an outside library's answer, a type code).
void __fastcall TraceNumber(const char* what, LONG value);
