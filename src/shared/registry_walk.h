#pragma once
// RemoveKeyTree: the one walk that every registry removal of this library goes through:
// DeleteKeyTree (the clean-up at uninstall), RegistryKey::DeleteKey and DeleteSubKeys, and
// PruneKeyTree. This is the one statement of its rules; its callers point here. Removal runs
// elevated, in a registry where a standard user may own keys below the ones it walks (on Windows,
// HKEY_CLASSES_ROOT shows the user's own classes too), and may run a second process against it.
// So the walk keeps these rules:
//
// - The walk is chosen by what the system can do, never by the version it reports (a program can
//   be told it runs on Windows 98): wherever ntdll has the calls the walk needs (frame/nt_calls.h),
//   the NT walk runs. Only a system without them (Windows 9x, which has no links and no UTF-16 key
//   names) takes the ANSI walk, which deletes by name with RegDeleteKeyA, the only way there.
// - Every key is opened as itself, relative to the handle of the key above it, by its exact,
//   counted UTF-16 name as the enumeration gave it (a name may hold a NUL), never by a path that
//   the registry resolves again.
// - Every key opened by name is the named child of the key above it: its full name, as NtQueryKey
//   gives it, is the full name of the key above, a backslash and the name, compared as the
//   registry compares names (case-insensitively, of the same length). A key of another name (a
//   link followed, a redirection into a Wow6432Node subkey, a reparse) is neither entered nor
//   deleted: the walk stops there with kStoppedAtLink, naming it. The one view the walk takes from
//   the registry is the starting path's first part, opened through the registry's own call, once,
//   at the start (CheckView in registry_walk.cpp): for a 32-bit program on 64-bit Windows that is
//   where HKEY_LOCAL_MACHINE\Software becomes Software\Wow6432Node and HKEY_CLASSES_ROOT\CLSID the
//   32-bit CLSID key, where the product's keys are. That key is checked against the part opened
//   in the 64-bit view (one Wow6432Node just above or below it, nothing more), and every key below
//   is checked against it.
// - A key is a link only when it is one: opened as itself it has its own name, opened normally it
//   leads to a key of another name (or to none). An ordinary key that merely holds a REG_LINK value
//   "SymbolicLinkValue" is walked and deleted like any other. A link below the starting key is
//   deleted as the link (its target keeps every subkey and value); a link on the starting path is
//   not followed: the walk stops there with kStoppedAtLink. Only the last part may be a link, and
//   it is then the starting key's own link.
// - The starting path is opened part by part from its root (converted from the ANSI code page),
//   each part as itself, through the registry's own calls: they alone know the predefined roots
//   and, on Windows, the user's classes merged into HKEY_CLASSES_ROOT. Below it, every key is
//   opened through ntdll.
// - A key is deleted through the handle that was checked (NtDeleteKey), never again by name.
// - Bounded work. A level takes at most as many subkeys as it had when it was opened, plus
//   kLevelMargin. A whole removal (one RemovalBound: the clean-up's ten entries are one) takes at
//   most kYoungKeys subkeys written since it began (the last-write time comes with each enumerated
//   name), and at most kMostKeys in all. A second process that keeps adding keys, in a level the
//   walk is in or anywhere ahead of it, so stops the walk with kKeyKeptGrowing instead of holding
//   it; a quiet tree, written before the removal began, is never stopped. A delete refused because
//   a subkey appeared after the last enumeration walks the level again, at most kLevelRewalks
//   times. A subkey that vanished between its enumeration and its open (another removal deleted
//   it) uses up one of its level's turns.
//
// The walk recurses one small frame a level (the name buffers are shared by all levels, the full
// names on the heap) and goes at most kMaxWalkDepth levels below its starting key (the deepest tree
// Windows allows); a deeper tree stops it with ERROR_STACK_OVERFLOW before the stack can run out,
// never a crash.
//
// When traced (frame/trace.h), the walk names every key that stays, innermost first, by its exact
// name (characters outside printable ASCII written \uXXXX), with its code; each link it removed;
// each part of the starting path that refused, with its code. A line too long is cut inside the
// name, never its code. The starting key is named by the clean-up's line for the whole path:
// "deleted" only when it is gone, "missing" only when it is not there, else "stopped at".
#include <windows.h>

// "The create operation stopped after reaching a symbolic link": a link on the starting path, or a
// key whose full name is not the one its name gives.
const LONG kStoppedAtLink = 681;  // ERROR_STOPPED_ON_SYMLINK
// "A retry should be performed": a level whose subkeys kept appearing while it was walked.
const LONG kKeyKeptGrowing = 1237;  // ERROR_RETRY
const int kMaxWalkDepth = 512;
// Turns a level has beyond the subkeys it had when it was opened: room for a few keys that another
// removal deleted meanwhile, or that the program itself made, without letting a racer keep it.
const DWORD kLevelMargin = 64;
// Subkeys written since the removal began that one removal takes: room for what another removal at
// once makes young (the keys it deleted subkeys of), far below what a racer makes while the walk
// goes (about 1 s of its time alone, a few seconds against a racer that keeps the registry busy).
const DWORD kYoungKeys = 1024;
// Subkeys that one removal takes in all, whatever their times (a last-write time can be set back):
// ten times the largest tree the tests remove.
const DWORD kMostKeys = 1u << 20;
// How often a level whose delete was refused for a subkey that appeared meanwhile is walked again.
const int kLevelRewalks = 3;

// What a removal takes away. Each mode is a walk of its own, so that the DLL carries only its own.
enum class KeyRemoval {
    // The key and everything below it; the first failure stops the walk (DeleteKeyTree).
    kTree,
    // The same, but a subkey that stays is stepped over and the walk goes on with the next one;
    // any enumeration failure ends a level (RegistryKey::DeleteKey(1)).
    kTreeSteppingOver,
    // As kTreeSteppingOver, but the starting key itself stays (RegistryKey::DeleteSubKeys).
    kSubkeysSteppingOver,
    // Only the starting key, no subkey walked (RegistryKey::DeleteKey(0), and the 9x DeleteKey).
    kKeyOnly,
    // PruneKeyTree: down the first subkey only; a key whose subkeys are done is deleted only when
    // stays() says it holds nothing; every link stays; every level's result is the code that ended
    // the deepest level.
    kPrune,
};

// For kPrune: whether a key whose subkeys are done still holds something and so stays.
typedef bool (*KeyStays)(HKEY key);

// One removal's bound: when it began (a FILETIME, as ULONGs), and how many more keys it may take.
struct RemovalBound {
    ULONG start[2];
    DWORD youngLeft;
    DWORD keysLeft;
};
// The removal begins now.
void BeginRemoval(RemovalBound* bound);

// Removes parent\path as kMode says, depth first, each key after its subkeys. Returns 0 when all
// of it is gone, else the Win32 code that stopped the walk; a stop leaves the key that failed and
// every key above it in place. ERROR_NO_MORE_ITEMS (259), ERROR_BADKEY (1010) and
// ERROR_KEY_DELETED (1018: another removal deleted the key meanwhile) end a level. kTree also
// traces "deleted", "missing" (the starting key is not there) or "stopped at" for the whole path.
// bound: the removal this walk is part of; null: a removal of its own, beginning now.
template <KeyRemoval kMode>
LONG RemoveKeyTree(HKEY parent, const char* path, KeyStays stays, RemovalBound* bound = nullptr);
