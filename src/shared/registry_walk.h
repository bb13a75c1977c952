#pragma once
// The one walk that every registry removal of this library goes through: DeleteKeyTree (the
// clean-up at uninstall), RegistryKey::DeleteKey and DeleteSubKeys, and PruneKeyTree. Removal
// runs elevated, in a registry where a standard user may own keys below the ones it walks (on
// Windows, HKEY_CLASSES_ROOT shows the user's own classes too). So the walk keeps four rules:
//
// - Every key is opened as itself, relative to the handle of the key above it, never by a path
//   that the registry resolves again: a registry link is opened as the link and never entered.
// - The starting path is opened part by part from its root, each part as itself. A link on the
//   way is not followed: the walk stops there with kStoppedAtLink. Only the last part may be a
//   link, and it is then treated as the starting key's own link.
// - A key is deleted through the handle that was checked (NtDeleteKey), never again by name.
// - On NT, subkeys are enumerated and opened by their exact UTF-16 names; a name never goes
//   through the ANSI code page and back. Windows 9x has no links and no UTF-16 key names: there
//   the ANSI walk stays, and keys are deleted by name with RegDeleteKeyA.
//
// The walk recurses one small frame a level (the name buffer is shared by all levels) and goes at
// most kMaxWalkDepth levels below its starting key (the deepest tree Windows allows); a deeper tree
// stops it with ERROR_STACK_OVERFLOW before the stack can run out, never a crash.
#include <windows.h>

// "The create operation stopped after reaching a symbolic link": a link on the starting path.
const LONG kStoppedAtLink = 681;  // ERROR_STOPPED_ON_SYMLINK
const int kMaxWalkDepth = 512;

enum KeyWalkFlags {
    // A subkey that stays is stepped over and the walk goes on with the next one; any
    // enumeration failure ends a level (RegistryKey). Without it the first failure stops the walk.
    kWalkStepOver = 1,
    // The starting key itself stays, only its subkeys go (RegistryKey::DeleteSubKeys).
    kWalkKeepStart = 2,
    // No subkey is walked: only the starting key is deleted, or not (RegistryKey::DeleteKey(0)).
    kWalkNoSubkeys = 4,
    // PruneKeyTree: a key whose subkeys are done is deleted only when stays() says it holds
    // nothing; the walk goes down the first subkey only, keeps every link, and every level's
    // result is the code that ended the deepest level.
    kWalkPrune = 8,
};

// For kWalkPrune: whether a key whose subkeys are done still holds something and so stays.
typedef bool (*KeyStays)(HKEY key);

// Walks parent\path and everything below it, depth first, deleting each key after its subkeys.
// Returns 0 when all of it is gone, else the Win32 code that stopped the walk; a stop leaves the
// key that failed and every key above it in place. ERROR_NO_MORE_ITEMS (259), ERROR_BADKEY
// (1010) and ERROR_KEY_DELETED (1018: another removal deleted the key meanwhile) end a level.
// kFlags is one of: 0 (DeleteKeyTree), kWalkStepOver, kWalkStepOver | kWalkKeepStart,
// kWalkNoSubkeys, kWalkPrune; each is a walk of its own, so that the DLL carries only its own.
// When traced (frame/trace.h), the walk names every key that stays because it stopped, each link
// it removed and each link on the path; walk 0 also says "deleted", "missing" (the starting key
// is not there) or "stopped at" for the whole path.
template <int kFlags>
LONG WalkKeyTree(HKEY parent, const char* path, KeyStays stays);

// Whether the system is of the NT family (GetVersion). Everything else is taken for 9x.
bool IsNtPlatform();
