#include "frame/local_calls.h"
#include "shared/registry_walk.h"

#include "frame/trace.h"
#include "frame/unique_handle.h"

namespace {

// The registry's limit for a key name is 255 UTF-16 units; Wine allows one more. Either fits.
const DWORD kNameChars = 256;
// What the ANSI walk gives its enumeration (MAX_PATH bytes).
const DWORD kAnsiNameBytes = MAX_PATH;
// Full key names compared by the link test. A longer one cannot be compared here, and its key is
// taken for a link: never entered, deleted as itself (refused when it has subkeys).
const DWORD kFullNameChars = 900;

const LONG kStatusKeyDeleted = static_cast<LONG>(0xC000017C);     // STATUS_KEY_DELETED
const LONG kStatusBufferOverflow = static_cast<LONG>(0x80000005);  // STATUS_BUFFER_OVERFLOW: part of the data

// The ntdll side of the registry, looked up at run time: the DLL's import table names no ntdll
// entry, and the DLL still loads where the system has none (9x).
struct CountedName {  // UNICODE_STRING
    USHORT bytes;
    USHORT maximumBytes;
    const void* text;
};
struct ObjectAttributes {  // OBJECT_ATTRIBUTES
    ULONG size;
    HANDLE root;
    const CountedName* name;
    ULONG attributes;
    void* securityDescriptor;
    void* securityQuality;
};
// OBJ_CASE_INSENSITIVE, as the registry's own calls pass it; OBJ_OPENLINK opens a link as itself.
const ULONG kNormally = 0x40;
const ULONG kOpenLink = 0x100;
const ULONG kAsItself = kNormally | kOpenLink;
// Not an attribute: a part of the starting path, opened through the registry's own call.
const ULONG kPathPart = 0x80000000u;
enum KeyInformationClass { kKeyBasicInformation = 0, kKeyFullInformation = 2, kKeyNameInformation = 3 };

typedef LONG(NTAPI* NtOpenKeyFunction)(HKEY* key, ACCESS_MASK access, const ObjectAttributes* attributes);
typedef LONG(NTAPI* NtEnumerateKeyFunction)(HKEY key, ULONG position, KeyInformationClass what, void* data,
                                            ULONG size, ULONG* used);
typedef LONG(NTAPI* NtQueryKeyFunction)(HKEY key, KeyInformationClass what, void* data, ULONG size, ULONG* used);
typedef LONG(NTAPI* NtDeleteKeyFunction)(HKEY key);
typedef ULONG(NTAPI* StatusToErrorFunction)(LONG status);

// In the order of kNtNames: filled by FindNtRegistry.
struct NtRegistry {
    NtOpenKeyFunction openKey;
    NtEnumerateKeyFunction enumerateKey;
    NtQueryKeyFunction queryKey;
    NtDeleteKeyFunction deleteKey;
    StatusToErrorFunction toError;
};
// The entries' names in NtRegistry's order, one after another: one text, not a table of addresses
// that each need a relocation.
const char kNtNames[] = "NtOpenKey\0NtEnumerateKey\0NtQueryKey\0NtDeleteKey\0RtlNtStatusToDosError";
const int kNtEntries = sizeof(NtRegistry) / sizeof(FARPROC);

// KEY_BASIC_INFORMATION with room for every name; KEY_NAME_INFORMATION for the link test.
struct FoundName {
    ULONG lastWrite[2];  // a FILETIME; as ULONGs, so that the walk's frame needs no 8-byte alignment
    ULONG titleIndex;
    ULONG bytes;
    WCHAR text[kNameChars];
};
// KEY_FULL_INFORMATION's fixed part; a class text does not fit, and is not needed.
struct KeyCounts {
    ULONG lastWrite[2];
    ULONG titleIndex;
    ULONG classOffset;
    ULONG classBytes;
    ULONG subkeys;
    ULONG rest[5];
};
struct FullName {
    ULONG bytes;
    WCHAR text[kFullNameChars];
};

struct Walk {
    NtRegistry nt;
    bool isNt;
    KeyStays stays;
    HKEY root;
    const char* path;
    KeyCounts counts;  // a level's, when it counts its subkeys
    // One name buffer for every level: each level enumerates its next subkey afresh.
    union {
        FoundName found;                // NT: the name counted in UTF-16 units
        char ansiName[kAnsiNameBytes];  // 9x
    };
};

// True when every entry is there; the others stay null.
bool FindNtRegistry(NtRegistry* nt) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    FARPROC* entry = reinterpret_cast<FARPROC*>(nt);
    bool all = ntdll != nullptr;
    const char* name = kNtNames;
    for (int i = 0; i < kNtEntries; ++i) {
        *entry = all ? GetProcAddress(ntdll, name) : nullptr;
        all = *entry++ != nullptr;
        while (*name++ != '\0') {
        }
    }
    return all;
}

LONG ErrorOf(const Walk* walk, LONG status) { return static_cast<LONG>(walk->nt.toError(status)); }

// The codes that end a level: no subkeys left, a key marked for deletion, a key that another
// removal deleted meanwhile. Any other code stops the walk.
bool EndsLevel(LONG code) {
    return code == ERROR_NO_MORE_ITEMS || code == ERROR_BADKEY || code == ERROR_KEY_DELETED;
}

// "NAME: WHATerror CODE" with the name as it is: ANSI on 9x; on NT counted UTF-16, written with
// each unit outside printable ASCII as \uXXXX (a key name never holds a backslash of its own).
__attribute__((noinline)) void TraceName(const Walk* walk, const void* name, ULONG bytes, const char* what, LONG code) {
    if (!TraceOn()) return;
    char text[kTraceLineBytes];
    const char* shown = static_cast<const char*>(name);
    if (walk->isNt) {
        const WCHAR* unit = static_cast<const WCHAR*>(name);
        char* out = text;
        for (ULONG left = bytes / sizeof(WCHAR); left != 0 && out < text + sizeof text - 7; --left, ++unit) {
            if (*unit >= 0x20 && *unit < 0x7F) {
                *out++ = static_cast<char>(*unit);
            } else {
                out += wsprintfA(out, "\\u%04X", *unit);
            }
        }
        *out = 0;
        shown = text;
    }
    Trace("%s: %serror %ld", shown, what, code);
}

// The name in the walk's buffer: the subkey last enumerated, or a key's own name (OwnName).
const void* Found(const Walk* walk) {
    return walk->isNt ? static_cast<const void*>(walk->found.text) : walk->ansiName;
}

void TraceFound(const Walk* walk, const char* what, LONG code) { TraceName(walk, Found(walk), walk->found.bytes, what, code); }

// The subkey at position into the walk's name buffer.
LONG Enumerate(Walk* walk, HKEY key, DWORD position) {
    if (!walk->isNt) return RegEnumKeyA(key, position, walk->ansiName, kAnsiNameBytes);
    ULONG used;
    return ErrorOf(walk, walk->nt.enumerateKey(key, position, kKeyBasicInformation, &walk->found, sizeof walk->found,
                                               &used));
}

// A key's own name into the walk's buffer: on NT asked of its handle, on 9x enumerated again where
// it stands in parent.
LONG OwnName(Walk* walk, HKEY parent, DWORD position, HKEY key) {
    if (!walk->isNt) return RegEnumKeyA(parent, position, walk->ansiName, kAnsiNameBytes);
    ULONG used;
    return ErrorOf(walk, walk->nt.queryKey(key, kKeyBasicInformation, &walk->found, sizeof walk->found, &used));
}

// Not yet counted: a level counts its subkeys when it meets the first one, so that a key without
// any (most of them) costs no question.
const DWORD kUncounted = ~0u;

// How many subkeys a level may take: as many as it has now, and the margin. On 9x no other user
// can race the walk: unbounded.
DWORD LevelTurns(Walk* walk, HKEY key) {
    if (!walk->isNt) return kUncounted - 1;
    ULONG used;
    const LONG status = walk->nt.queryKey(key, kKeyFullInformation, &walk->counts, sizeof walk->counts, &used);
    // A class text overflows the buffer only past the fixed part, which then holds the count.
    return (status == 0 || status == kStatusBufferOverflow ? walk->counts.subkeys : 0) + kLevelMargin;
}

// Opens parent\name, as itself (a link as the link) or normally, with the rights the caller may
// have. On NT a subkey goes by its counted name. A part of the starting path (NUL-terminated; it
// comes from the caller's text) goes through the registry's own call, which alone knows the
// predefined roots and, on Windows, the classes of the user merged into HKEY_CLASSES_ROOT. On 9x
// every name is ANSI.
LONG OpenKey(const Walk* walk, HKEY parent, const void* name, ULONG bytes, ULONG how, HKEY* key) {
    if (!walk->isNt) return RegOpenKeyExA(parent, static_cast<const char*>(name), 0, MAXIMUM_ALLOWED, key);
    if ((how & kPathPart) != 0) {
        return RegOpenKeyExW(parent, static_cast<const WCHAR*>(name), (how & kOpenLink) != 0 ? REG_OPTION_OPEN_LINK : 0,
                             MAXIMUM_ALLOWED, key);
    }
    const CountedName counted = {static_cast<USHORT>(bytes), static_cast<USHORT>(bytes), name};
    const ObjectAttributes attributes = {sizeof attributes, parent, &counted, how, nullptr, nullptr};
    return ErrorOf(walk, walk->nt.openKey(key, MAXIMUM_ALLOWED, &attributes));
}

// Whether parent\name opened normally is the key that was opened as itself: so for an ordinary key
// that merely holds a REG_LINK value, not for a link, which leads to another key or to none.
__attribute__((noinline)) bool OpensAsItself(const Walk* walk, HKEY parent, const void* name, ULONG bytes,
                                             ULONG part, HKEY itself) {
    UniqueRegKey followed;
    if (OpenKey(walk, parent, name, bytes, kNormally | part, followed.put()) != ERROR_SUCCESS) return false;
    FullName names[2];
    const HKEY keys[2] = {itself, followed.get()};
    for (int i = 0; i < 2; ++i) {
        ULONG used;
        if (walk->nt.queryKey(keys[i], kKeyNameInformation, &names[i], sizeof names[i], &used) != 0) return false;
    }
    if (names[0].bytes != names[1].bytes) return false;
    for (ULONG i = 0; i < names[0].bytes / sizeof(WCHAR); ++i) {
        if (names[0].text[i] != names[1].text[i]) return false;
    }
    return true;
}

// Opens parent\name (part: kPathPart or 0) as itself and tells whether it is a link. A key that does not tell (it cannot
// be read) is closed again and stops the walk: it is neither entered nor deleted. A key that
// another removal deleted meanwhile, before the open or between the open and the question
// (ERROR_KEY_DELETED), is not there: 2. 9x has no links.
__attribute__((noinline)) LONG OpenItself(const Walk* walk, HKEY parent, const void* name, ULONG bytes, ULONG part,
                                          HKEY* key, bool* isLink) {
    *isLink = false;
    LONG code = OpenKey(walk, parent, name, bytes, kAsItself | part, key);
    if (code == ERROR_SUCCESS && walk->isNt) {
        UniqueRegKey opened(*key);
        DWORD type = REG_NONE;
        code = RegQueryValueExA(*key, "SymbolicLinkValue", nullptr, &type, nullptr, nullptr);
        if (code == ERROR_SUCCESS && type == REG_LINK) *isLink = !OpensAsItself(walk, parent, name, bytes, part, *key);
        if (code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND) {
            opened.release();  // kept open for the caller
            return ERROR_SUCCESS;
        }
    }
    return code == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : code;
}

// Opens the starting key. On NT part by part, each part as itself relative to the one before, so
// that a link on the way is never followed; 9x has no links and opens the path in one call.
__attribute__((noinline)) LONG OpenStart(const Walk* walk, HKEY* key, bool* isLink) {
    if (!walk->isNt) return OpenItself(walk, walk->root, walk->path, 0, 0, key, isLink);
    WCHAR parts[MAX_PATH];
    if (WideFromAnsi(walk->path, parts, MAX_PATH) == 0) return ERROR_FILENAME_EXCED_RANGE;
    UniqueRegKey above;  // the part before; the root is the caller's and is never closed here
    for (WCHAR* part = parts;; ++part) {
        WCHAR* end = part;
        while (*end != 0 && *end != L'\\') ++end;
        const bool last = *end == 0;
        *end = 0;
        const ULONG bytes = static_cast<ULONG>(end - part) * sizeof(WCHAR);
        const LONG code = OpenItself(walk, above.valid() ? above.get() : walk->root, part, bytes, kPathPart, key, isLink);
        if (code != ERROR_SUCCESS || last) return code;
        above.reset(*key);
        if (*isLink) {
            TraceName(walk, part, bytes, "a link on the path, not followed, ", kStoppedAtLink);
            return kStoppedAtLink;
        }
        part = end;
    }
}

// Deletes the key that the handle itself names: a link opened as itself goes as the link, its
// target keeps every subkey and value. 0 when it is gone, also when another removal deleted it
// meanwhile; a key with subkeys is refused (5).
LONG DeleteThroughHandle(const Walk* walk, HKEY key) {
    const LONG status = walk->nt.deleteKey(key);
    return status == kStatusKeyDeleted ? ERROR_SUCCESS : ErrorOf(walk, status);
}

// 9x: by name, the only way there (and no links to resolve). The starting key by its path, a
// subkey by its name enumerated again where it still stands.
LONG DeleteByName9x(Walk* walk, HKEY parent, DWORD position, int depth) {
    const char* name = walk->path;
    if (depth != 0) {
        const LONG code = RegEnumKeyA(parent, position, walk->ansiName, kAnsiNameBytes);
        if (code != ERROR_SUCCESS) return code;
        name = walk->ansiName;
    }
    return RegDeleteKeyA(parent, name);
}

template <KeyRemoval kMode>
LONG RemoveKey(Walk* walk, HKEY parent, DWORD parentPosition, HKEY opened, bool isLink, int depth);

// The subkeys of key, one after another at the position where the next one stands (0 unless
// subkeys stayed: a deleted subkey makes room for the next one there), at most the level's turns.
// Returns the code that ended the level. *stayed tells whether a subkey stayed and was stepped
// over (the stepping-over modes).
template <KeyRemoval kMode>
LONG RemoveSubkeys(Walk* walk, HKEY key, int depth, bool* stayed) {
    const bool stepOver = kMode == KeyRemoval::kTreeSteppingOver || kMode == KeyRemoval::kSubkeysSteppingOver;
    DWORD turns = kUncounted;
    DWORD position = 0;
    LONG code;
    for (;;) {
        code = Enumerate(walk, key, position);
        if (code != ERROR_SUCCESS) break;
        if (turns == kUncounted) turns = LevelTurns(walk, key);
        if (turns-- == 0) return kKeyKeptGrowing;
        HKEY subkey;
        bool subkeyIsLink;
        // Deeper than Windows allows: the walk stops there instead of ever running out of stack.
        code = depth == kMaxWalkDepth ? ERROR_STACK_OVERFLOW
                                      : OpenItself(walk, key, Found(walk), walk->found.bytes, 0, &subkey, &subkeyIsLink);
        // A name just enumerated that no longer opens was deleted meanwhile by another removal:
        // the next one now stands there. It takes one of the level's turns.
        if (code == ERROR_FILE_NOT_FOUND) continue;
        if (code == ERROR_SUCCESS) {
            code = RemoveKey<kMode>(walk, key, position, subkey, subkeyIsLink, depth + 1);
        } else if (kMode != KeyRemoval::kPrune) {
            TraceFound(walk, "", code);  // it stays, named as it was enumerated
        }
        if (code != ERROR_SUCCESS) {
            if (!stepOver) break;
            *stayed = true;
            ++position;
        }
    }
    return stepOver ? ERROR_NO_MORE_ITEMS : code;  // stepping over, any failed enumeration ends the level
}

// Removes the key opened as itself at depth (0: the starting key; else the subkey at
// parentPosition of parent) after its subkeys, and closes it. Returns its result. A level costs the
// stack only this frame and RemoveSubkeys': the name buffer is the walk's.
template <KeyRemoval kMode>
LONG RemoveKey(Walk* walk, HKEY parent, DWORD parentPosition, HKEY opened, bool isLink, int depth) {
    UniqueRegKey key(opened);
    const bool prune = kMode == KeyRemoval::kPrune;
    const bool keep = prune || (depth == 0 && kMode == KeyRemoval::kSubkeysSteppingOver);
    if (isLink) {
        // Never entered. A link holds its target: where the walk keeps what holds something, it
        // stays, and so does every key above it. Otherwise it goes as the link. A starting key
        // that is a link is named by the caller's line for the whole path.
        if (keep) return ERROR_NO_MORE_ITEMS;
        const LONG code = DeleteThroughHandle(walk, key.get());
        if (depth != 0) TraceFound(walk, code == ERROR_SUCCESS ? "link removed as the link, " : "link stays, ", code);
        return code;
    }
    LONG code = ERROR_NO_MORE_ITEMS;
    for (int rewalks = kLevelRewalks;; --rewalks) {
        bool stayed = false;
        if (kMode != KeyRemoval::kKeyOnly) code = RemoveSubkeys<kMode>(walk, key.get(), depth, &stayed);
        if (!EndsLevel(code)) break;
        LONG deleted = ERROR_SUCCESS;
        if (!keep || (prune && !walk->stays(key.get()))) {
            // On NT through the handle that was checked, which closes both races of a deletion by
            // name: a link put in the key's place meanwhile, and a link's value set meanwhile, are
            // never followed.
            deleted = walk->isNt ? DeleteThroughHandle(walk, key.get()) : DeleteByName9x(walk, parent, parentPosition, depth);
        }
        if (prune) break;  // the code that ended the deepest level; a key that cannot go stays
        code = deleted;
        // Refused for a subkey that appeared after the last enumeration: the level once more.
        if (deleted == ERROR_SUCCESS || stayed || kMode == KeyRemoval::kKeyOnly || rewalks == 0 ||
            Enumerate(walk, key.get(), 0) != ERROR_SUCCESS) {
            break;
        }
    }
    // A key that stays because the walk stopped names itself, innermost first; the starting key is
    // named by the caller. (A pruning level always ends with its subkey's code, which is no stop.)
    if (code != ERROR_SUCCESS && depth != 0 && !prune && OwnName(walk, parent, parentPosition, key.get()) == ERROR_SUCCESS) {
        TraceFound(walk, "", code);
    }
    return code;
}

}  // namespace

bool HasNtRegistry() {
    NtRegistry nt;
    return FindNtRegistry(&nt);
}

template <KeyRemoval kMode>
LONG RemoveKeyTree(HKEY parent, const char* path, KeyStays stays) {
    Walk walk;
    walk.isNt = FindNtRegistry(&walk.nt);
    walk.stays = stays;
    walk.root = parent;
    walk.path = path;
    HKEY key;
    bool isLink;
    LONG code = OpenStart(&walk, &key, &isLink);
    // The outcome of a whole removal: "missing" only for a starting key that is not there; a stop
    // below it has named its subkeys, a link on its path the part that was one.
    const char* outcome = code == ERROR_FILE_NOT_FOUND ? "missing" : "stopped at";
    if (code == ERROR_SUCCESS) code = RemoveKey<kMode>(&walk, parent, 0, key, isLink, 0);
    if (code == ERROR_SUCCESS) outcome = "deleted";
    if (kMode == KeyRemoval::kTree) Trace("%s %s, error %ld", outcome, path, code);
    return code;
}

template LONG RemoveKeyTree<KeyRemoval::kTree>(HKEY, const char*, KeyStays);
template LONG RemoveKeyTree<KeyRemoval::kTreeSteppingOver>(HKEY, const char*, KeyStays);
template LONG RemoveKeyTree<KeyRemoval::kSubkeysSteppingOver>(HKEY, const char*, KeyStays);
template LONG RemoveKeyTree<KeyRemoval::kKeyOnly>(HKEY, const char*, KeyStays);
template LONG RemoveKeyTree<KeyRemoval::kPrune>(HKEY, const char*, KeyStays);
