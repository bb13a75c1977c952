#pragma once
// Registry links, as a walk that deletes must meet them. Opening a key by name opens the key that a
// link points to, and RegDeleteKeyA by name deletes that target too: a walk that opened its keys
// the ordinary way could be led by one link to delete keys anywhere in the registry, with the
// rights of an elevated setup. So every walk that deletes opens each key with OpenKeyItself,
// asks QueryLink what it has, and removes a link with DeleteKeyItself, never entering it.
// Setup itself never makes links: for every key it made, nothing changes.
#include <windows.h>

// RegOpenKeyExA with REG_OPTION_OPEN_LINK: the key of that name itself, a link as a link (it then
// shows no subkeys of its own), any other key as usual. The registry's result.
LONG OpenKeyItself(HKEY parent, const char* subKeyPath, REGSAM access, HKEY* key);

// Whether a key opened with OpenKeyItself is a link: one that holds a REG_LINK value named
// "SymbolicLinkValue". 0 with *isLink set, or the error of the query when the key does not tell
// (it cannot be read): such a key is neither entered nor deleted by name.
LONG QueryLink(HKEY key, bool* isLink);

// Deletes the key that the handle itself names (NtDeleteKey): a link opened with OpenKeyItself
// goes as the link, its target keeps every subkey and value. The handle needs DELETE access and
// is still the caller's to close. 0 or a Win32 error code; a key with subkeys is refused (5).
LONG DeleteKeyItself(HKEY key);
