#include "frame/local_calls.h"
#include "shared/registry_walk.h"

#include "frame/nt_calls.h"
#include "frame/trace.h"
#include "frame/unique_handle.h"

#include <cstddef>

namespace {

// The registry's limit for a key name is 255 UTF-16 units; Wine allows one more. Either fits.
const DWORD kNameChars = 256;
// What the ANSI walk gives its enumeration (MAX_PATH bytes).
const DWORD kAnsiNameBytes = MAX_PATH;
// A key's full name, as NtQueryKey gives it ("\REGISTRY\MACHINE\..."): at most what a counted
// name can hold. A key whose name does not fit cannot be checked, and is not entered.
const DWORD kFullNameChars = 32767;

const LONG kStatusKeyDeleted = static_cast<LONG>(0xC000017C);     // STATUS_KEY_DELETED
const LONG kStatusBufferOverflow = static_cast<LONG>(0x80000005);  // STATUS_BUFFER_OVERFLOW: part of the data

// Object attributes of the opens through ntdll (frame/nt_calls.h). Names are compared without
// regard to case, as the registry's own calls compare them; a link is opened as itself.
const ULONG kCaseInsensitive = 0x40;  // OBJ_CASE_INSENSITIVE
const ULONG kOpenLink = 0x100;        // OBJ_OPENLINK
const ULONG kAsItself = kCaseInsensitive | kOpenLink;
// Not an attribute: a part of the starting path, opened through the registry's own call.
const ULONG kPathPart = 0x80000000u;

// KEY_BASIC_INFORMATION with room for every name.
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
struct FullName {  // KEY_NAME_INFORMATION
    ULONG bytes;
    WCHAR text[kFullNameChars];
};
// The full names the walk checks against, on the heap (128 KB, more than a thread's stack may
// spare): the key it is in, and the name a key just opened gave.
struct FullNames {
    FullName in;
    FullName asked;
};

struct Walk {
    const NtCallTable* nt;  // null on 9x
    bool isNt() const { return nt != nullptr; }
    KeyStays stays;  // set for kPrune only, the one mode that asks it
    HKEY root;
    const char* path;
    RemovalBound* bound;
    FullNames* names;
    KeyCounts counts;  // a level's, when it counts its subkeys
    // One name buffer for every level: each level enumerates its next subkey afresh. On either
    // route the name stands at the same place (Found).
    union {
        FoundName found;  // NT: the name counted in UTF-16 units
        struct {
            ULONG unused[4];  // where the NT name has its time, index and length
            char name[kAnsiNameBytes];
        } ansi;  // 9x: the name NUL-terminated
    };
};

LONG ErrorOf(const Walk* walk, LONG status) { return static_cast<LONG>(walk->nt->toError(status)); }

// The codes that end a level: no subkeys left, a key marked for deletion, a key that another
// removal deleted meanwhile. Any other code stops the walk.
bool EndsLevel(LONG code) {
    return code == ERROR_NO_MORE_ITEMS || code == ERROR_BADKEY || code == ERROR_KEY_DELETED;
}

// "NAME: WHATerror CODE" with the name as it is: ANSI on 9x; on NT counted UTF-16, each unit
// outside printable ASCII written \uXXXX (a key name never holds a backslash of its own). A name
// too long for the line is cut, its code kept.
__attribute__((noinline)) void TraceName(const Walk* walk, const void* name, ULONG bytes, const char* what, LONG code) {
    TraceKeyName("", name, static_cast<int>(bytes / sizeof(WCHAR)), walk->isNt(), ": %serror %ld", what, code);
}

// The name in the walk's buffer: the subkey last enumerated, or a key's own name (OwnName). The
// ANSI name of 9x stands where the NT name does, so that one address serves both routes.
static_assert(offsetof(Walk, ansi.name) == offsetof(Walk, found.text), "the 9x name stands where the NT name does");
const void* Found(const Walk* walk) { return walk->found.text; }

void TraceFound(const Walk* walk, const char* what, LONG code) { TraceName(walk, Found(walk), walk->found.bytes, what, code); }

// The subkey at position into the walk's name buffer.
LONG Enumerate(Walk* walk, HKEY key, DWORD position) {
    if (!walk->isNt()) return RegEnumKeyA(key, position, walk->ansi.name, kAnsiNameBytes);
    ULONG used;
    return ErrorOf(walk, walk->nt->enumerateKey(key, position, kKeyBasicInformation, &walk->found, sizeof walk->found,
                                                &used));
}

// A key's own name into the walk's buffer: on NT asked of its handle, on 9x enumerated again where
// it stands in parent.
LONG OwnName(Walk* walk, HKEY parent, DWORD position, HKEY key) {
    if (!walk->isNt()) return Enumerate(walk, parent, position);
    ULONG used;
    return ErrorOf(walk, walk->nt->queryKey(key, kKeyBasicInformation, &walk->found, sizeof walk->found, &used));
}

// Not yet counted: a level counts its subkeys when it meets the first one, so that a key without
// any (most of them) costs no question.
const DWORD kUncounted = ~0u;

// How many subkeys a level may take: as many as it has now, and the margin. On 9x no other user
// can race the walk: unbounded.
DWORD LevelTurns(Walk* walk, HKEY key) {
    if (!walk->isNt()) return kUncounted - 1;
    ULONG used;
    const LONG status = walk->nt->queryKey(key, kKeyFullInformation, &walk->counts, sizeof walk->counts, &used);
    // A class text overflows the buffer only past the fixed part, which then holds the count.
    return (status == 0 || status == kStatusBufferOverflow ? walk->counts.subkeys : 0) + kLevelMargin;
}

// Opens parent\name, as itself (a link as the link) or normally, with the rights the caller may
// have. On NT a subkey goes by its counted name. A part of the starting path (NUL-terminated; it
// comes from the caller's text) goes through the registry's own call, which alone knows the
// predefined roots and, on Windows, the classes of the user merged into HKEY_CLASSES_ROOT. On 9x
// every name is ANSI.
LONG OpenKey(const Walk* walk, HKEY parent, const void* name, ULONG bytes, ULONG how, HKEY* key) {
    if (!walk->isNt()) return RegOpenKeyExA(parent, static_cast<const char*>(name), 0, MAXIMUM_ALLOWED, key);
    if ((how & kPathPart) != 0) {
        return RegOpenKeyExW(parent, static_cast<const WCHAR*>(name), (how & kOpenLink) != 0 ? REG_OPTION_OPEN_LINK : 0,
                             MAXIMUM_ALLOWED, key);
    }
    const CountedName counted = {static_cast<USHORT>(bytes), static_cast<USHORT>(bytes), name};
    const ObjectAttributes attributes = {sizeof attributes, parent, &counted, how, nullptr, nullptr};
    return ErrorOf(walk, walk->nt->openKey(key, MAXIMUM_ALLOWED, &attributes));
}

// A key's full name, as NtQueryKey gives it. A key that cannot tell its name gives the code of the
// question (ERROR_KEY_DELETED: another removal deleted it meanwhile).
LONG AskName(const Walk* walk, HKEY key, FullName* name) {
    ULONG used;
    return ErrorOf(walk, walk->nt->queryKey(key, kKeyNameInformation, name, sizeof *name, &used));
}

// A run of UTF-16 units of a full name.
struct Piece {
    const void* text;
    ULONG bytes;
};
const WCHAR kBackslash[] = L"\\";
const WCHAR kView[] = L"\\Wow6432Node";  // the 32-bit view's key on a 64-bit system

// Whether name is the pieces one after another (those whose bit is set in skip left out), compared
// as the registry compares names: unit by unit without regard to case, in one pass, and of the
// same length (a name that merely starts with them is another key's).
__attribute__((noinline)) bool SameName(const Walk* walk, const FullName& name, const Piece* pieces, int count,
                                        unsigned skip) {
    const WCHAR* unit = name.text;
    ULONG left = name.bytes;
    for (int i = 0; i < count; ++i) {
        if ((skip >> i & 1) != 0) continue;
        const WCHAR* expected = static_cast<const WCHAR*>(pieces[i].text);
        const ULONG bytes = pieces[i].bytes;
        if (bytes > left) return false;  // a name shorter than the pieces
        left -= bytes;
        for (ULONG units = bytes / sizeof(WCHAR); units != 0; --units) {
            if (walk->nt->upcase(*unit++) != walk->nt->upcase(*expected++)) return false;
        }
    }
    return left == 0;  // else one that merely starts with them
}

// Whether key is the one its name names: its full name is the full name of the key the walk is in,
// a backslash and name (bytes of it). A link, a redirection into a Wow6432Node subkey, a reparse,
// all of them land on a key of another name: kStoppedAtLink. A null name: the full name of the key
// the walk is in, whole.
__attribute__((noinline)) LONG CheckName(const Walk* walk, HKEY key, const void* name, ULONG bytes) {
    const FullName& in = walk->names->in;
    const LONG code = AskName(walk, key, &walk->names->asked);
    if (code != ERROR_SUCCESS) return code;
    const Piece pieces[] = {{in.text, in.bytes}, {kBackslash, sizeof(WCHAR)}, {name, bytes}};
    return SameName(walk, walk->names->asked, pieces, 3, name != nullptr ? 0 : 6) ? ERROR_SUCCESS : kStoppedAtLink;
}

// The first part of the starting path, opened through the registry's own call relative to the
// walk's root (a predefined key, or the caller's): the one view of the registry the walk takes.
// For a 32-bit program on 64-bit Windows that is where HKEY_LOCAL_MACHINE\Software is
// Software\Wow6432Node, and HKEY_CLASSES_ROOT\CLSID is Classes\Wow6432Node\CLSID. Its full name
// (in the walk's names.in) is checked against the same part opened in the 64-bit view, where
// nothing is redirected (on a system without that view, against itself): it is that key, or the
// view with one Wow6432Node just above or just below the part; nothing more (a Wow6432Node below
// the 32-bit CLSID key, where Wine would lead next, is not the view).
__attribute__((noinline)) LONG CheckView(const Walk* walk, HKEY parent, const WCHAR* part, ULONG bytes) {
    FullName& native = walk->names->asked;
    const FullName& in = walk->names->in;
    native = in;
    HKEY key;
    LONG code = ERROR_SUCCESS;
    if (RegOpenKeyExW(parent, part, REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
        UniqueRegKey opened(key);
        code = AskName(walk, key, &native);
    }
    if (code != ERROR_SUCCESS) return code;
    // The 64-bit view's name: the root's, a backslash and the part (an empty part: the root itself).
    const ULONG separator = bytes != 0 ? sizeof(WCHAR) : 0;
    const Piece view = {kView, sizeof kView - sizeof(WCHAR)};
    const Piece pieces[] = {{native.text, native.bytes > bytes + separator ? native.bytes - bytes - separator : 0},
                            view, {kBackslash, separator}, {part, bytes}, view};
    // As it is (without either Wow6432Node), with Wow6432Node above the part, or below it.
    const unsigned kForms[] = {1 << 1 | 1 << 4, 1 << 4, 1 << 1};
    if (!SameName(walk, native, pieces, 5, kForms[0])) return kStoppedAtLink;
    // An empty part names the root itself: no view of it but itself.
    for (int form = 0; form < (bytes != 0 ? 3 : 1); ++form) {
        if (SameName(walk, in, pieces, 5, kForms[form])) return ERROR_SUCCESS;
    }
    return kStoppedAtLink;
}

// The walk goes into the key just checked, parent\\name: its full name becomes the one the next
// names are checked against (the registry compares them without regard to case, so the name as it
// was given does).
void Enter(Walk* walk, const void* name, ULONG bytes) {
    FullName& in = walk->names->in;
    in.text[in.bytes / sizeof(WCHAR)] = L'\\';
    CopyMemory(&in.text[in.bytes / sizeof(WCHAR) + 1], name, bytes);
    in.bytes += sizeof(WCHAR) + bytes;
}
// And back out, to the key above it (a key name holds no backslash).
void Leave(Walk* walk) {
    FullName& in = walk->names->in;
    do {
        in.bytes -= sizeof(WCHAR);
    } while (in.text[in.bytes / sizeof(WCHAR)] != L'\\');
}

// Opens parent\name (part: kPathPart or 0) as itself, checks that it is the key of that name and
// tells whether it is a link; on success the walk is in it (Enter), and the caller leaves it. A key
// of another name (kStoppedAtLink), or one that does not tell what it is (it cannot be read), is
// closed again and stops the walk: it is neither entered nor deleted. A key that another removal
// deleted meanwhile, before the open or between the open and the questions (ERROR_KEY_DELETED), is
// not there: 2. The first part of the starting path is the walk's view of the registry (see
// OpenStart), and its name is taken as it comes. 9x has no links.
__attribute__((noinline)) LONG OpenItself(Walk* walk, HKEY parent, const void* name, ULONG bytes, ULONG part,
                                          bool first, HKEY* key, bool* isLink) {
    *isLink = false;
    LONG code = OpenKey(walk, parent, name, bytes, kAsItself | part, key);
    if (code != ERROR_SUCCESS || !walk->isNt()) return code == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : code;
    UniqueRegKey opened(*key);
    // The first part is the walk's view (CheckView): the walk is in it from here on.
    const void* checked = first ? nullptr : name;
    if (!first) {
        code = CheckName(walk, *key, name, bytes);
    } else if ((code = AskName(walk, *key, &walk->names->in)) == ERROR_SUCCESS) {
        code = CheckView(walk, parent, static_cast<const WCHAR*>(name), bytes);
    }
    DWORD type = REG_NONE;
    if (code == ERROR_SUCCESS) code = RegQueryValueExA(*key, "SymbolicLinkValue", nullptr, &type, nullptr, nullptr);
    if (code == ERROR_SUCCESS && type == REG_LINK) {
        // A link opened normally leads to another key, or to none; a key that merely holds such a
        // value opens as itself.
        UniqueRegKey followed;
        *isLink = OpenKey(walk, parent, name, bytes, kCaseInsensitive | part, followed.put()) != ERROR_SUCCESS ||
                  CheckName(walk, followed.get(), checked, bytes) != ERROR_SUCCESS;
    }
    if (code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND) {
        if (!first) Enter(walk, name, bytes);
        opened.release();  // kept open for the caller
        return ERROR_SUCCESS;
    }
    return code == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : code;
}

// Opens the starting key. On NT part by part, each part as itself relative to the one before and
// checked to be the key of its name, so that no link, no redirection on the way is followed: a
// part that is a link, or that leads to a key of another name, stops the walk with kStoppedAtLink.
// A part that refuses is named with its code. The one view the walk takes from the registry is its
// first part's, opened through the registry's own call: for a 32-bit program on 64-bit Windows,
// HKEY_LOCAL_MACHINE\Software is Software\Wow6432Node and HKEY_CLASSES_ROOT\CLSID the 32-bit CLSID
// key, as the product registered its keys; every key below it is checked against that key's name.
// 9x has no links and opens the path in one call.
__attribute__((noinline)) LONG OpenStart(Walk* walk, HKEY* key, bool* isLink) {
    if (!walk->isNt()) return OpenItself(walk, walk->root, walk->path, 0, 0, true, key, isLink);
    WCHAR parts[MAX_PATH];
    if (WideFromAnsi(walk->path, parts, MAX_PATH) == 0) return ERROR_FILENAME_EXCED_RANGE;
    UniqueRegKey above;  // the part before; the root is the caller's and is never closed here
    for (WCHAR* part = parts;; ++part) {
        WCHAR* end = part;
        while (*end != 0 && *end != L'\\') ++end;
        const bool last = *end == 0;
        *end = 0;
        const ULONG bytes = static_cast<ULONG>(end - part) * sizeof(WCHAR);
        LONG code = OpenItself(walk, above.valid() ? above.get() : walk->root, part, bytes, kPathPart, !above.valid(),
                               key, isLink);
        if (code == ERROR_SUCCESS) {
            if (last) return code;
            above.reset(*key);
            if (*isLink) code = kStoppedAtLink;
        }
        if (code != ERROR_SUCCESS) {
            // The part that refused, named: "missing" alone says that a part is not there.
            if (code != ERROR_FILE_NOT_FOUND) {
                TraceName(walk, part, bytes,
                          *isLink ? "a link on the path, not followed, "
                                  : code == kStoppedAtLink ? "leads to a key of another name, not followed, " : "",
                          code);
            }
            return code;
        }
        part = end;
    }
}

// Deletes the key that the handle itself names: a link opened as itself goes as the link, its
// target keeps every subkey and value. 0 when it is gone, also when another removal deleted it
// meanwhile; a key with subkeys is refused (5).
LONG DeleteThroughHandle(const Walk* walk, HKEY key) {
    const LONG status = walk->nt->deleteKey(key);
    return status == kStatusKeyDeleted ? ERROR_SUCCESS : ErrorOf(walk, status);
}

// 9x: by name, the only way there (and no links to resolve). The starting key by its path, a
// subkey by its name enumerated again where it still stands.
LONG DeleteByName9x(Walk* walk, HKEY parent, DWORD position, int depth) {
    const char* name = walk->path;
    if (depth != 0) {
        const LONG code = Enumerate(walk, parent, position);
        if (code != ERROR_SUCCESS) return code;
        name = walk->ansi.name;
    }
    return RegDeleteKeyA(parent, name);
}

// A FILETIME kept as two ULONGs (low part first), as one number.
ULONGLONG Stamp(const ULONG* time) { return static_cast<ULONGLONG>(time[1]) << 32 | time[0]; }

// Whether the subkey just enumerated is still within the removal's bound: at most kMostKeys
// subkeys in all, at most kYoungKeys of them written since the removal began (the last-write time
// comes with the name). The subkeys of a quiet tree were all written before; a second process that
// keeps adding keys anywhere below the walk adds young ones only. On 9x no other user can race the
// walk, and its enumeration tells no time: unbounded.
bool WithinBound(const Walk* walk) {
    if (!walk->isNt()) return true;
    RemovalBound* bound = walk->bound;
    const bool young = Stamp(walk->found.lastWrite) > Stamp(bound->start);
    // Once spent, an allowance stays spent: the removal's later walks stop at their first such key.
    if (bound->keysLeft == 0 || (young && bound->youngLeft == 0)) return false;
    --bound->keysLeft;
    if (young) --bound->youngLeft;
    return true;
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
        if (turns-- == 0 || !WithinBound(walk)) return kKeyKeptGrowing;
        HKEY subkey;
        bool subkeyIsLink;
        // Deeper than Windows allows: the walk stops there instead of ever running out of stack.
        code = depth == kMaxWalkDepth ? ERROR_STACK_OVERFLOW
                                      : OpenItself(walk, key, Found(walk), walk->found.bytes, 0, false, &subkey,
                                                   &subkeyIsLink);
        // A name just enumerated that no longer opens was deleted meanwhile by another removal:
        // the next one now stands there. It takes one of the level's turns.
        if (code == ERROR_FILE_NOT_FOUND) continue;
        if (code == ERROR_SUCCESS) {
            code = RemoveKey<kMode>(walk, key, position, subkey, subkeyIsLink, depth + 1);
            if (walk->isNt()) Leave(walk);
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
            deleted = walk->isNt() ? DeleteThroughHandle(walk, key.get()) : DeleteByName9x(walk, parent, parentPosition, depth);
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

void BeginRemoval(RemovalBound* bound) {
    // On NT only, where the bound is kept: the system time through ntdll, which the registry's
    // stamps come from (and no import of the DLL's own).
    const NtCallTable* nt = NtCalls();
    if (nt != nullptr) nt->querySystemTime(bound->start);
    bound->youngLeft = kYoungKeys;
    bound->keysLeft = kMostKeys;
}

template <KeyRemoval kMode>
LONG RemoveKeyTree(HKEY parent, const char* path, KeyStays stays, RemovalBound* bound) {
    Walk walk;
    walk.nt = NtCalls();
    if (kMode == KeyRemoval::kPrune) walk.stays = stays;
    walk.root = parent;
    walk.path = path;
    RemovalBound own;
    if (bound == nullptr) {
        BeginRemoval(&own);
        bound = &own;
    }
    walk.bound = bound;
    // As raw bytes: the owner type the fix-up uses too, one closing routine for both.
    UniqueHeapBlock<char> names(walk.isNt() ? static_cast<char*>(GrowHeapBlock(nullptr, sizeof(FullNames))) : nullptr);
    walk.names = reinterpret_cast<FullNames*>(names.get());
    HKEY key;
    bool isLink;
    LONG code = walk.isNt() && !names.valid() ? ERROR_NOT_ENOUGH_MEMORY : OpenStart(&walk, &key, &isLink);
    // The outcome of a whole removal: "missing" only for a starting key that is not there; a stop
    // below it has named its subkeys, a part of its path that refused the part.
    const char* outcome = code == ERROR_FILE_NOT_FOUND ? "missing " : "stopped at ";
    if (code == ERROR_SUCCESS) code = RemoveKey<kMode>(&walk, parent, 0, key, isLink, 0);
    if (code == ERROR_SUCCESS) outcome = "deleted ";
    if (kMode == KeyRemoval::kTree) TraceKeyName(outcome, path, 0, false, ", error %ld", code);
    return code;
}

template LONG RemoveKeyTree<KeyRemoval::kTree>(HKEY, const char*, KeyStays, RemovalBound*);
template LONG RemoveKeyTree<KeyRemoval::kTreeSteppingOver>(HKEY, const char*, KeyStays, RemovalBound*);
template LONG RemoveKeyTree<KeyRemoval::kSubkeysSteppingOver>(HKEY, const char*, KeyStays, RemovalBound*);
template LONG RemoveKeyTree<KeyRemoval::kKeyOnly>(HKEY, const char*, KeyStays, RemovalBound*);
template LONG RemoveKeyTree<KeyRemoval::kPrune>(HKEY, const char*, KeyStays, RemovalBound*);
