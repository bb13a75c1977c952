#pragma once
// RegistryTrace: for as long as it lives, the registry calls that the registry walk of this
// program makes are written down, one line each, with the full name of every key they touch; a
// fault can be injected into one call on one key, for the failures the system does not produce
// on its own. The walk looks the ntdll side of the registry up at run time: the trace hands it
// tracing stand-ins through GetProcAddress, or none at all, so that the walk takes the system
// for Windows 9x.
//
// Lines ("NAME" is "HKLM\..." or "HKCR\..." with each name in UTF-8, a NUL as "<NUL>"):
//   open NAME -> CODE               opened as itself (a link as the link)
//   open-following NAME -> CODE     opened normally, so that a link would be followed
//   open-ansi NAME -> CODE          RegOpenKeyExA
//   enum NAME at POSITION size CHARS -> CODE[ FOUND]   NtEnumerateKey, CHARS the name room
//   enum-ansi NAME -> CODE          RegEnumKeyA
//   delete NAME -> CODE             NtDeleteKey of an ordinary key; delete-itself for a link
//   delete-by-name NAME -> CODE     RegDeleteKeyA
//   used-following NAME             a handle opened normally used for anything but a question
//   close NAME
#include <windows.h>

#include <string>
#include <vector>

#include "import_hook.h"
#include "nt_calls_override.h"

struct Fault {
    std::string call;  // "open", "enum" or "delete"
    std::string key;   // full name of the key the call is about
    LONG code;         // the Win32 code it fails with
};

// The lines of the trace that lives now, or of the last one.
extern std::vector<std::string> registryTrace;

LONG WINAPI TraceRegOpenKeyExW(HKEY parent, LPCWSTR path, DWORD options, REGSAM access, PHKEY key);
LONG WINAPI TraceRegOpenKeyExA(HKEY parent, LPCSTR path, DWORD options, REGSAM access, PHKEY key);
LONG WINAPI TraceRegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD size);
LONG WINAPI TraceRegDeleteKeyA(HKEY parent, LPCSTR path);
LONG WINAPI TraceRegCloseKey(HKEY key);
FARPROC WINAPI TraceGetProcAddress(HMODULE module, LPCSTR function);

class RegistryTrace {
public:
    enum Platform { kAsItIs, kWithoutNtRegistry };
    explicit RegistryTrace(Fault injected = Fault{}, Platform platform = kAsItIs);
    ~RegistryTrace();
    RegistryTrace(const RegistryTrace&) = delete;
    RegistryTrace& operator=(const RegistryTrace&) = delete;
    bool ok() const;

private:
    ImportHook<TraceRegOpenKeyExW> open_;
    ImportHook<TraceRegOpenKeyExA> openAnsi_;
    ImportHook<TraceRegEnumKeyA> enumAnsi_;
    ImportHook<TraceRegDeleteKeyA> delete_;
    ImportHook<TraceRegCloseKey> close_;
    ImportHook<TraceGetProcAddress> lookup_;
    FreshNtCalls lookedUpThroughTheHook_;  // after lookup_: forgets the stand-ins before it goes
};

// The trace, two spaces in front of each line, for a failure's message.
std::string TraceText();

bool StartsWith(const std::string& text, const std::string& prefix);

// What breaks the walk's rules in the trace, one text per break (none: an empty list). Every key
// is opened as itself, by its UTF-16 name, and closed once, after its own deletion; a key opened
// normally is only asked and closed; every key is deleted through its own handle (never by name)
// after everything below it; names are enumerated into 256 UTF-16 units at 0 (unless
// anyPosition); a link (deleted as itself) is never enumerated.
std::vector<std::string> WalkRuleBreaks(bool anyPosition = false);

// The trace of opening root\path part by part: each part as itself relative to the one before,
// which is then closed (the first one, found, also once in the 64-bit view, which checks the view);
// the parts before the last are found, the last gives lastResult.
std::vector<std::string> PathOpens(const std::string& root, const std::string& path, LONG lastResult);
