#include "registry_trace.h"

#include <winternl.h>

#include <map>
#include <set>

std::vector<std::string> registryTrace;

namespace {

std::vector<std::string>& trace = registryTrace;
// Full name of each open handle, entered on a successful open and erased on close. The system may
// give a closed handle's value to another key, so a stale entry would put a wrong name into the
// trace.
std::map<HKEY, std::string> keyNames;
std::set<HKEY> followed;  // handles opened normally
Fault fault;
RegistryTrace::Platform platform;

// A fault's code as the status that ntdll would give: a Win32 code in the NTSTATUS form, which
// RtlNtStatusToDosError turns back into the code.
LONG StatusOf(LONG code) { return static_cast<LONG>(0xC0070000u | static_cast<ULONG>(code)); }

typedef ULONG(WINAPI* StatusToErrorFunction)(LONG status);
StatusToErrorFunction statusToError;
// Zero is success and is not translated. With an injected code of 5, StatusOf gives 0xC0070005 to
// the caller and this writes 5 into the trace.
LONG ErrorOf(LONG status) { return status == 0 ? 0 : static_cast<LONG>(statusToError(status)); }

// ntdll's own entry, past the hook that hands the walk its stand-ins.
FARPROC RealLookup(const char* function) {
    return ImportHook<TraceGetProcAddress>::Original()(GetModuleHandleA("ntdll.dll"), function);
}

std::string NameOf(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) return "HKLM";
    if (key == HKEY_CLASSES_ROOT) return "HKCR";
    if (key == HKEY_CURRENT_USER) return "HKCU";
    auto found = keyNames.find(key);
    return found != keyNames.end() ? found->second : "unknown";
}

// Counted UTF-16 as UTF-8, a NUL as "<NUL>" (never part of a path's separators).
std::string Utf8(const WCHAR* text, size_t units) {
    std::string result;
    // Copies the runs between NULs. The units 'a', NUL, 'b' give "a<NUL>b"; with a NUL as the last
    // unit, start becomes equal to units, and the loop runs once more on an empty run and stops.
    for (size_t start = 0; start <= units;) {
        size_t end = start;
        while (end < units && text[end] != 0) ++end;
        if (end > start) {
            char bytes[2048];
            const int length = WideCharToMultiByte(CP_UTF8, 0, text + start, static_cast<int>(end - start), bytes,
                                                   sizeof bytes, nullptr, nullptr);
            result.append(bytes, length > 0 ? length : 0);
        }
        if (end == units) break;
        result += "<NUL>";
        start = end + 1;
    }
    return result;
}

std::string Utf8(const WCHAR* text) { return Utf8(text, lstrlenW(text)); }

// Adds a second line when the handle was opened normally. Opening below a key, enumerating it and
// deleting it come through here, but closing does not, so a handle that is opened normally and
// then closed leaves no forbidden line.
void NoteUse(HKEY key) {
    if (followed.count(key) > 0) trace.push_back("used-following " + NameOf(key));
}

typedef LONG(NTAPI* NtOpenKeyFunction)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
typedef LONG(NTAPI* NtEnumerateKeyFunction)(HANDLE, ULONG, int, void*, ULONG, ULONG*);
typedef LONG(NTAPI* NtDeleteKeyFunction)(HANDLE);
NtOpenKeyFunction realNtOpenKey;
NtEnumerateKeyFunction realNtEnumerateKey;
NtDeleteKeyFunction realNtDeleteKey;
const LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);
const ULONG kOpenLink = 0x100;  // OBJ_OPENLINK

// Shared by the wide and the ntdll open. A failed open is written down but gives no handle a name.
// The set is corrected in both directions, because the handle value may have belonged to another
// key before.
void TraceOpen(HKEY parent, const std::string& name, bool asItself, LONG rc, HKEY key) {
    if (rc == ERROR_SUCCESS) {
        keyNames[key] = name;
        if (asItself) followed.erase(key);
        else followed.insert(key);
    }
    trace.push_back(std::string(asItself ? "open " : "open-following ") + name + " -> " + std::to_string(rc));
    NoteUse(parent);
}

LONG NTAPI TraceNtOpenKey(HANDLE* key, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes) {
    const HKEY parent = static_cast<HKEY>(attributes->RootDirectory);
    const std::string name =
        NameOf(parent) + "\\" + Utf8(attributes->ObjectName->Buffer, attributes->ObjectName->Length / sizeof(WCHAR));
    // An injected fault takes the place of the real call, so no key is opened and the output
    // handle is not written; that is why the handle is read below only when the status is 0.
    const LONG status =
        fault.call == "open" && fault.key == name ? StatusOf(fault.code) : realNtOpenKey(key, access, attributes);
    TraceOpen(parent, name, (attributes->Attributes & kOpenLink) != 0, ErrorOf(status),
              status == 0 ? static_cast<HKEY>(*key) : nullptr);
    return status;
}

// The layout in which NtEnumerateKey returns basic information. The name is counted in bytes and
// has no terminating NUL, so its length must come from nameBytes.
struct KeyBasicInformation {
    LARGE_INTEGER lastWrite;
    ULONG titleIndex;
    ULONG nameBytes;
    WCHAR name[1];
};

LONG NTAPI TraceNtEnumerateKey(HANDLE handle, ULONG index, int what, void* data, ULONG size, ULONG* used) {
    const HKEY key = static_cast<HKEY>(handle);
    const std::string keyName = NameOf(key);
    const LONG status = fault.call == "enum" && fault.key == keyName
                            ? StatusOf(fault.code)
                            : realNtEnumerateKey(handle, index, what, data, size, used);
    const LONG rc = ErrorOf(status);
    const KeyBasicInformation* found = static_cast<const KeyBasicInformation*>(data);
    // The room for the name in UTF-16 units, without the fixed part in front of it. The name
    // starts at offset 16, so a buffer of 528 bytes gives (528 - 16) / 2 = 256, the size
    // WalkRuleBreaks demands. The size of the struct would not do, as it includes name[1] and
    // padding.
    const ULONG chars = (size - offsetof(KeyBasicInformation, name)) / sizeof(WCHAR);
    trace.push_back("enum " + keyName + " at " + std::to_string(index) + " size " + std::to_string(chars) + " -> " +
                    std::to_string(rc) +
                    (rc == ERROR_SUCCESS && what == 0 ? " " + Utf8(found->name, found->nameBytes / sizeof(WCHAR))
                                                      : std::string()));
    NoteUse(key);
    return status;
}

typedef LONG(NTAPI* NtQueryKeyFunction)(HANDLE, int, void*, ULONG, ULONG*);

std::wstring FullName(HANDLE key) {
    static const NtQueryKeyFunction query = reinterpret_cast<NtQueryKeyFunction>(
        reinterpret_cast<void*>(RealLookup("NtQueryKey")));
    // An array of ULONG keeps the leading length aligned; the name starts one ULONG later, and the
    // length in bytes is halved to give characters.
    ULONG buffer[2048] = {};  // KEY_NAME_INFORMATION: the name's length in bytes, then the name
    ULONG used = 0;
    if (query(key, 3, buffer, sizeof buffer, &used) != 0) return L"";
    return std::wstring(reinterpret_cast<const WCHAR*>(buffer + 1), buffer[0] / sizeof(WCHAR));
}

// Whether the key behind the handle is a link: opened normally by its full name, it is another
// key or none. (An ordinary key may hold a REG_LINK value "SymbolicLinkValue" too.)
bool HandleIsLink(HKEY key) {
    DWORD type = REG_NONE;
    if (RegQueryValueExA(key, "SymbolicLinkValue", nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS ||
        type != REG_LINK) {
        return false;
    }
    static const NtOpenKeyFunction openKey = reinterpret_cast<NtOpenKeyFunction>(
        reinterpret_cast<void*>(RealLookup("NtOpenKey")));
    const std::wstring name = FullName(key);
    UNICODE_STRING counted = {static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                              static_cast<USHORT>(name.size() * sizeof(WCHAR)), const_cast<WCHAR*>(name.data())};
    OBJECT_ATTRIBUTES attributes = {sizeof attributes, nullptr, &counted, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    HANDLE normally = nullptr;
    // The link was followed and no key could be opened at its end, as when the target is missing,
    // so the handle itself must be a link.
    if (openKey(&normally, KEY_QUERY_VALUE, &attributes) != 0) return true;
    const bool elsewhere = FullName(normally) != name;
    // Closed through the original function for the same reason: a "close" line here would have no
    // open to match it.
    ImportHook<TraceRegCloseKey>::Original()(static_cast<HKEY>(normally));
    return elsewhere;
}

// A key that is a link is traced as "delete-itself", any other as "delete".
LONG NTAPI TraceNtDeleteKey(HANDLE handle) {
    const HKEY key = static_cast<HKEY>(handle);
    const std::string name = NameOf(key);
    // Asked before the deletion, because a handle to a deleted key can no longer be queried for
    // its value or name.
    const bool link = HandleIsLink(key);
    const LONG status = fault.call == "delete" && fault.key == name ? kStatusAccessDenied : realNtDeleteKey(handle);
    trace.push_back((link ? "delete-itself " : "delete ") + name + " -> " + std::to_string(ErrorOf(status)));
    NoteUse(key);
    return status;
}

}  // namespace

// The fault is compared with the full traced name, so it hits the key however the path is split
// between the parent handle and the relative part.
LONG WINAPI TraceRegOpenKeyExW(HKEY parent, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
    const std::string name = NameOf(parent) + "\\" + Utf8(path);
    const LONG rc = fault.call == "open" && fault.key == name
                        ? fault.code
                        : ImportHook<TraceRegOpenKeyExW>::Original()(parent, path, options, access, key);
    TraceOpen(parent, name, (options & REG_OPTION_OPEN_LINK) != 0, rc, rc == ERROR_SUCCESS ? *key : nullptr);
    return rc;
}

LONG WINAPI TraceRegOpenKeyExA(HKEY parent, LPCSTR path, DWORD options, REGSAM access, PHKEY key) {
    const LONG rc = ImportHook<TraceRegOpenKeyExA>::Original()(parent, path, options, access, key);
    // Named here so that later lines about this handle can be read. The handle is not put into
    // followed, since the "open-ansi" line is already a break by itself.
    if (rc == ERROR_SUCCESS) keyNames[*key] = NameOf(parent) + "\\" + path;
    trace.push_back("open-ansi " + NameOf(parent) + "\\" + path + " -> " + std::to_string(rc));
    return rc;
}

LONG WINAPI TraceRegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD size) {
    const LONG rc = ImportHook<TraceRegEnumKeyA>::Original()(key, index, name, size);
    trace.push_back("enum-ansi " + NameOf(key) + " at " + std::to_string(index) + " -> " + std::to_string(rc) +
                    (rc == ERROR_SUCCESS ? std::string(" ") + name : std::string()));
    return rc;
}

// A deletion by name resolves the name again: the walk makes one only on 9x.
LONG WINAPI TraceRegDeleteKeyA(HKEY parent, LPCSTR path) {
    const LONG rc = ImportHook<TraceRegDeleteKeyA>::Original()(parent, path);
    trace.push_back("delete-by-name " + NameOf(parent) + "\\" + path + " -> " + std::to_string(rc));
    return rc;
}

LONG WINAPI TraceRegCloseKey(HKEY key) {
    // The name must be fetched before the entry is erased below, or the line would say "unknown".
    const std::string name = NameOf(key);
    const LONG rc = ImportHook<TraceRegCloseKey>::Original()(key);
    trace.push_back("close " + name);
    keyNames.erase(key);
    followed.erase(key);
    return rc;
}

// The walk's lookups of ntdll get the tracing stand-ins, or nothing where the trace plays 9x.
FARPROC WINAPI TraceGetProcAddress(HMODULE module, LPCSTR function) {
    FARPROC found = ImportHook<TraceGetProcAddress>::Original()(module, function);
    // GetProcAddress also takes an ordinal in place of a name, recognisable by a high word of
    // zero. It is no pointer, and making a string of it would read invalid memory.
    if (HIWORD(reinterpret_cast<ULONG_PTR>(function)) == 0 || found == nullptr) return found;
    const std::string name = function;
    const bool registry = name == "NtOpenKey" || name == "NtEnumerateKey" || name == "NtQueryKey" ||
                          name == "NtDeleteKey" || name == "RtlNtStatusToDosError";
    // All five names are refused together, so the caller finds none of the ntdll functions, as on
    // a system without them.
    if (registry && platform == RegistryTrace::kWithoutNtRegistry) return nullptr;
    if (name == "NtOpenKey") {
        realNtOpenKey = reinterpret_cast<NtOpenKeyFunction>(reinterpret_cast<void*>(found));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(TraceNtOpenKey));
    }
    if (name == "NtEnumerateKey") {
        realNtEnumerateKey = reinterpret_cast<NtEnumerateKeyFunction>(reinterpret_cast<void*>(found));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(TraceNtEnumerateKey));
    }
    if (name == "NtDeleteKey") {
        realNtDeleteKey = reinterpret_cast<NtDeleteKeyFunction>(reinterpret_cast<void*>(found));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(TraceNtDeleteKey));
    }
    return found;
}

RegistryTrace::RegistryTrace(Fault injected, Platform how)
    : open_(&RegOpenKeyExW, "advapi32.dll", "RegOpenKeyExW"),
      openAnsi_(&RegOpenKeyExA, "advapi32.dll", "RegOpenKeyExA"),
      enumAnsi_(&RegEnumKeyA, "advapi32.dll", "RegEnumKeyA"),
      delete_(&RegDeleteKeyA, "advapi32.dll", "RegDeleteKeyA"),
      close_(&RegCloseKey, "advapi32.dll", "RegCloseKey"),
      lookup_(&GetProcAddress, "kernel32.dll", "GetProcAddress") {
    trace.clear();
    keyNames.clear();
    followed.clear();
    fault = injected;
    platform = how;
    statusToError = reinterpret_cast<StatusToErrorFunction>(
        reinterpret_cast<void*>(RealLookup("RtlNtStatusToDosError")));
}

// Clears the fault and the platform but leaves the lines, so that a test can still check or print
// them after the hooked calls are over.
RegistryTrace::~RegistryTrace() {
    fault = Fault{};
    platform = kAsItIs;
}

bool RegistryTrace::ok() const {
    return open_.ok() && openAnsi_.ok() && enumAnsi_.ok() && delete_.ok() && close_.ok() && lookup_.ok();
}

std::string TraceText() {
    std::string text;
    for (const std::string& line : trace) text += "  " + line + "\n";
    return text;
}

// A text shorter than the prefix compares as different, so no length check is needed.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The key name of a line "<what> NAME -> CODE".
std::string KeyOfLine(const std::string& line, size_t prefix) { return line.substr(prefix, line.rfind(" -> ") - prefix); }

}  // namespace

// Goes through the lines in order and counts the open handles per key name; the names and not the
// handles are the identity, so two handles on one key add up to 2. Rules that need the whole trace
// are checked after the loop.
std::vector<std::string> WalkRuleBreaks(bool anyPosition) {
    std::vector<std::string> breaks;
    std::map<std::string, int> open;
    std::set<std::string> deleted;
    std::set<std::string> deletedItself;
    for (size_t i = 0; i < trace.size(); ++i) {
        const std::string& line = trace[i];
        for (const char* forbidden : {"used-following ", "open-ansi ", "enum-ansi ", "delete-by-name "}) {
            if (StartsWith(line, forbidden)) breaks.push_back("a call the NT walk never makes: " + line);
        }
        if (StartsWith(line, "delete-itself ")) {
            // 14 is the length of "delete-itself "; the other numbers given to KeyOfLine are
            // likewise the lengths of the prefixes just tested. The blank at the end of a prefix
            // keeps "delete " from matching "delete-itself " and "open " from matching "open-ansi
            // ".
            const std::string name = KeyOfLine(line, 14);
            if (open[name] <= 0) breaks.push_back("deleted as itself without its own handle: " + name);
            deletedItself.insert(name);
        }
        if (StartsWith(line, "open ") && EndsWith(line, " -> 0")) {
            ++open[KeyOfLine(line, 5)];
        } else if (StartsWith(line, "open-following ") && EndsWith(line, " -> 0")) {
            ++open[KeyOfLine(line, 15)];
        } else if (StartsWith(line, "close ")) {
            const std::string name = line.substr(6);
            if (open[name] <= 0) breaks.push_back("closed without an open: " + name);
            --open[name];
        } else if (StartsWith(line, "delete ") && EndsWith(line, " -> 0")) {
            const std::string name = KeyOfLine(line, 7);
            if (open[name] <= 0) breaks.push_back("deleted while its own handle is not open: " + name);
            for (const std::string& earlier : deleted) {
                // The added backslash keeps siblings apart: HKLM\AB starts with HKLM\A but does
                // not lie below it.
                if (StartsWith(name, earlier + "\\")) breaks.push_back(name + " deleted after the key above it");
            }
            deleted.insert(name);
            // Looks ahead for the same break seen from the upper key. The result code is not asked
            // here, so an attempt below a deleted key counts even when it failed.
            for (size_t j = i + 1; j < trace.size(); ++j) {
                if (StartsWith(trace[j], "delete " + name + "\\")) breaks.push_back("a key below " + name + " deleted after it");
            }
        } else if (StartsWith(line, "enum ")) {
            // An accepted line reads "enum HKLM\A at 0 size 256 -> 0 B". Position 0 suits a walk
            // that deletes as it goes, since the next subkey then moves to the front.
            if (line.find(" size 256 -> ") == std::string::npos || (!anyPosition && line.find(" at 0 size ") == std::string::npos)) {
                breaks.push_back("enumerated otherwise than at 0 into 256 units: " + line);
            }
        }
    }
    for (const auto& entry : open) {
        if (entry.second != 0) breaks.push_back("left open: " + entry.first);
    }
    // A pass of its own, because a link may be enumerated before its deletion and the set is
    // complete only after the whole trace has been read.
    for (const std::string& line : trace) {
        if (StartsWith(line, "enum ") && deletedItself.count(line.substr(5, line.find(" at ") - 5)) > 0) {
            breaks.push_back("a key deleted as itself was entered: " + line);
        }
    }
    return breaks;
}

std::vector<std::string> PathOpens(const std::string& root, const std::string& path, LONG lastResult) {
    std::vector<std::string> lines;
    std::string name = root;
    std::string previous;
    for (size_t start = 0;;) {
        const size_t end = path.find('\\', start);
        name += "\\" + path.substr(start, end - start);
        const LONG result = end == std::string::npos ? lastResult : 0;
        lines.push_back("open " + name + " -> " + std::to_string(result));
        // The first part, found, is opened once more in the 64-bit view, to check the view.
        if (previous.empty() && result == 0) {
            lines.push_back("open " + name + " -> 0");
            lines.push_back("close " + name);
        }
        if (!previous.empty()) lines.push_back("close " + previous);
        if (end == std::string::npos) return lines;
        previous = name;
        start = end + 1;
    }
}
