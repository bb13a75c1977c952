#include "shared/registry_walk.h"

#include "frame/trace.h"

// Each function here is a few bytes shorter without a frame pointer: the DLL has a size budget.
#pragma GCC optimize("omit-frame-pointer")

namespace {

// The registry's limit for a key name, in UTF-16 units with the terminator: every name fits.
const DWORD kNameChars = 256;
// What the ANSI walk gives its enumeration (MAX_PATH bytes).
const DWORD kAnsiNameBytes = MAX_PATH;

// How often a walk takes a subkey that vanished between its enumeration and its open for one that
// another removal deleted, before such a name stops it.
const int kVanishedLimit = 4096;

const LONG kStatusKeyDeleted = static_cast<LONG>(0xC000017C);  // STATUS_KEY_DELETED

// RegOpenKeyExW/A and RegEnumKeyW/A, chosen once per walk: the two forms take the same arguments
// apart from the type of the name. RegEnumKeyW is RegEnumKeyExW with the four arguments the walk
// uses, so that one call serves both platforms.
typedef LONG(WINAPI* OpenFunction)(HKEY parent, const void* name, DWORD options, REGSAM access, HKEY* key);
typedef LONG(WINAPI* EnumFunction)(HKEY key, DWORD position, void* name, DWORD size);
// NtDeleteKey and the conversion of its status come from ntdll, which every NT process has loaded:
// looked up at run time, so that the DLL's import table names no ntdll entry and the DLL still
// loads where the system has none.
typedef LONG(WINAPI* NtDeleteKeyFunction)(HANDLE key);
typedef ULONG(WINAPI* StatusToErrorFunction)(LONG status);

struct Walk {
    EnumFunction enumerate;  // first: the most used field, reached without an offset
    OpenFunction open;
    DWORD nameSize;
    bool nt;
    KeyStays stays;
    HKEY root;
    const char* path;
    int vanishedLeft;
    // One name buffer for every level: each level enumerates its next subkey afresh.
    WCHAR name[kNameChars];
};

// The codes that end a level: no subkeys left, a key marked for deletion, a key that another
// removal deleted meanwhile. Any other code stops the walk.
bool EndsLevel(LONG code) {
    return code == ERROR_NO_MORE_ITEMS || code == ERROR_BADKEY || code == ERROR_KEY_DELETED;
}

// "NAME: WHATerror CODE", the name in UTF-16 when wide, else ANSI.
void TraceKey(bool wide, const void* name, const char* what, LONG code) {
    Trace(wide ? "%ls: %serror %ld" : "%s: %serror %ld", name, what, code);
}

// Opens parent\name as itself (a link as the link, REG_OPTION_OPEN_LINK) with the rights the
// caller may have, and asks whether it is a link: one that holds a REG_LINK value named
// "SymbolicLinkValue". A key that does not tell (it cannot be read) is closed again and stops the
// walk: it is neither entered nor deleted. A key that another removal deleted meanwhile, before
// the open or between the open and the question (ERROR_KEY_DELETED), is not there: 2.
__attribute__((noinline)) LONG OpenItself(const Walk* walk, HKEY parent, const void* name, HKEY* key, bool* isLink) {
    LONG code = walk->open(parent, name, REG_OPTION_OPEN_LINK, MAXIMUM_ALLOWED, key);
    if (code == ERROR_SUCCESS) {
        DWORD type = REG_NONE;
        code = RegQueryValueExA(*key, "SymbolicLinkValue", nullptr, &type, nullptr, nullptr);
        *isLink = code == ERROR_SUCCESS && type == REG_LINK;
        if (code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
        RegCloseKey(*key);
    }
    return code == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : code;
}

// Deletes the key that the handle itself names (NtDeleteKey): a link opened as itself goes as the
// link, its target keeps every subkey and value. 0 when it is gone, also when another removal
// deleted it meanwhile; a key with subkeys is refused (5).
__attribute__((noinline)) LONG DeleteItself(HKEY key) {
    // Without ntdll (9x) both lookups find nothing: GetProcAddress(nullptr) looks in the program.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    FARPROC deleteKey = GetProcAddress(ntdll, "NtDeleteKey");
    FARPROC statusToError = GetProcAddress(ntdll, "RtlNtStatusToDosError");
    if (deleteKey == nullptr || statusToError == nullptr) return ERROR_PROC_NOT_FOUND;
    LONG status = reinterpret_cast<NtDeleteKeyFunction>(reinterpret_cast<void*>(deleteKey))(key);
    if (status == kStatusKeyDeleted) status = 0;  // success converts to 0
    return static_cast<LONG>(reinterpret_cast<StatusToErrorFunction>(reinterpret_cast<void*>(statusToError))(status));
}

// Opens the starting key. On NT part by part, each part as itself relative to the one before, so
// that a link on the way is never followed; 9x has no links and opens the path in one call.
__attribute__((noinline)) LONG OpenStart(const Walk* walk, HKEY* key, bool* isLink) {
    if (!walk->nt) return OpenItself(walk, walk->root, walk->path, key, isLink);
    WCHAR parts[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, walk->path, -1, parts, MAX_PATH) == 0) return ERROR_FILENAME_EXCED_RANGE;
    HKEY at = walk->root;
    for (WCHAR* part = parts;; ++part) {
        WCHAR* end = part;
        while (*end != 0 && *end != L'\\') ++end;
        const bool last = *end == 0;
        *end = 0;
        const LONG code = OpenItself(walk, at, part, key, isLink);
        if (at != walk->root) RegCloseKey(at);
        if (code != ERROR_SUCCESS || last) return code;
        at = *key;
        if (*isLink) {
            TraceKey(true, part, "a link on the path, not followed, ", kStoppedAtLink);
            RegCloseKey(at);
            return kStoppedAtLink;
        }
        part = end;
    }
}

// Walks the key opened as itself at depth (0: the starting key; else the subkey at parentPosition
// of parent), deletes it after its subkeys and closes it. Returns its result. A level costs the
// stack only this frame: the name buffer is the walk's. The flags are the template's, so that each
// user's walk carries only the code it needs.
template <int kFlags>
LONG WalkKey(Walk* walk, HKEY parent, DWORD parentPosition, HKEY key, bool isLink, int depth) {
    const bool stepOver = (kFlags & kWalkStepOver) != 0;
    const bool prune = (kFlags & kWalkPrune) != 0;
    const bool keep = prune || (depth == 0 && (kFlags & kWalkKeepStart) != 0);
    // The key's own name for the trace and for a deletion by name: the starting key's path, or
    // the subkey's name enumerated again from the key above, where it still stands.
    const void* ownName = walk->path;
    LONG code;
    if (isLink) {
        // Never entered. A link holds its target: where the walk keeps what holds something, it
        // stays, and so does every key above it. Otherwise it goes as the link.
        code = ERROR_NO_MORE_ITEMS;
        if (!keep) {
            code = DeleteItself(key);
            // A starting key that is a link is named by the caller's line for the whole path.
            if (depth != 0) TraceKey(walk->nt, walk->name, "link removed as the link, ", code);
        }
        RegCloseKey(key);
        return code;
    }
    // Position 0 unless subkeys stayed: a deleted subkey makes room for the next one there, and
    // one that stays is either stepped over or stops the walk, so no subkey is missed and none is
    // tried for ever.
    DWORD position = 0;
    for (;;) {
        code = (kFlags & kWalkNoSubkeys) != 0 ? ERROR_NO_MORE_ITEMS
                                               : walk->enumerate(key, position, walk->name, walk->nameSize);
        if (code != ERROR_SUCCESS) break;
        HKEY subKey;
        bool subKeyIsLink;
        // Deeper than Windows allows: the walk stops there instead of ever running out of stack.
        code = depth == kMaxWalkDepth ? ERROR_STACK_OVERFLOW : OpenItself(walk, key, walk->name, &subKey, &subKeyIsLink);
        // A name just enumerated that no longer opens (or whose key is marked deleted) was deleted
        // meanwhile by another removal: the next one now stands there, or the enumeration ends
        // the level. Bounded, so that a name that never opens stops the walk.
        if (code == ERROR_FILE_NOT_FOUND && --walk->vanishedLeft > 0) continue;
        if (code == ERROR_SUCCESS) code = WalkKey<kFlags>(walk, key, position, subKey, subKeyIsLink, depth + 1);
        if (code != ERROR_SUCCESS) {
            // Every subkey that stays because the walk stopped is named, innermost first (the
            // starting key by the caller), by its name enumerated again where it still stands;
            // the same calls whether the trace is on or off. (A pruning level always ends with
            // its subkey's code, which is no stop.)
            if (!prune && walk->enumerate(key, position, walk->name, walk->nameSize) == ERROR_SUCCESS) {
                TraceKey(walk->nt, walk->name, "", code);
            }
            if (!stepOver) break;
            ++position;
        }
    }
    if (stepOver) code = ERROR_NO_MORE_ITEMS;  // any failed enumeration ends the level
    if (EndsLevel(code)) {
        LONG deleted = ERROR_SUCCESS;
        if (!keep || (prune && !walk->stays(key))) {
            // On NT through the handle that was checked, which closes both races of a deletion
            // by name: a link put in the key's place meanwhile, and a link's value set meanwhile,
            // are never followed. On 9x by name, the only way there.
            if (walk->nt) {
                deleted = DeleteItself(key);
            } else {
                if (depth != 0) {
                    ownName = walk->name;
                    deleted = walk->enumerate(parent, parentPosition, walk->name, walk->nameSize);
                }
                if (deleted == ERROR_SUCCESS) deleted = RegDeleteKeyA(parent, static_cast<const char*>(ownName));
            }
        }
        if (!prune) code = deleted;
    }
    RegCloseKey(key);
    return code;
}

}  // namespace

bool IsNtPlatform() { return (GetVersion() & 0x80000000u) == 0; }

template <int kFlags>
LONG WalkKeyTree(HKEY parent, const char* path, KeyStays stays) {
    Walk walk;
    walk.nt = IsNtPlatform();
    walk.open = reinterpret_cast<OpenFunction>(
        walk.nt ? reinterpret_cast<void*>(&RegOpenKeyExW) : reinterpret_cast<void*>(&RegOpenKeyExA));
    walk.enumerate = reinterpret_cast<EnumFunction>(
        walk.nt ? reinterpret_cast<void*>(&RegEnumKeyW) : reinterpret_cast<void*>(&RegEnumKeyA));
    walk.nameSize = walk.nt ? kNameChars : kAnsiNameBytes;
    if ((kFlags & kWalkPrune) != 0) walk.stays = stays;
    walk.root = parent;
    walk.path = path;
    walk.vanishedLeft = kVanishedLimit;
    HKEY key;
    bool isLink;
    LONG code = OpenStart(&walk, &key, &isLink);
    // The outcome of a whole removal: "missing" only for a starting key that is not there; a stop
    // below it has named its subkeys, a link on its path the part that was one.
    const char* outcome = code == ERROR_FILE_NOT_FOUND ? "missing" : "stopped at";
    if (code == ERROR_SUCCESS) code = WalkKey<kFlags>(&walk, parent, 0, key, isLink, 0);
    if (code == ERROR_SUCCESS) outcome = "deleted";
    if (kFlags == 0) Trace("%s %s, error %ld", outcome, path, code);
    return code;
}

template LONG WalkKeyTree<0>(HKEY, const char*, KeyStays);
template LONG WalkKeyTree<kWalkStepOver>(HKEY, const char*, KeyStays);
template LONG WalkKeyTree<kWalkStepOver | kWalkKeepStart>(HKEY, const char*, KeyStays);
template LONG WalkKeyTree<kWalkNoSubkeys>(HKEY, const char*, KeyStays);
template LONG WalkKeyTree<kWalkPrune>(HKEY, const char*, KeyStays);
