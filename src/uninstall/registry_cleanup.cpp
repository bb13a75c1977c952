// The registry clean-up at the end of an uninstall: the product's keys, its entry with the updater
// and the product's COM class registrations, each removed with all of its subkeys.
#include "uninstall/registry_cleanup.h"

#include <string.h>

#include "frame/exports.h"
#include "frame/trace.h"
#include "shared/registry_links.h"

namespace {

struct RemovalEntry {
    HKEY root;
    const char* path;
};

// In this order. The product key comes twice: a walk that stopped part-way the first time is tried
// once more from the top after the updater's entry.
const RemovalEntry kRemovalList[] = {
    {HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Bramor Lumbra"},
    {HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire\\Sequences\\LUMBRA DISK"},
    {HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Bramor Lumbra"},
    {HKEY_CLASSES_ROOT, "CLSID\\{8E4F1301-2B61-11d3-9D7A-0060973C5A14}"},
    {HKEY_CLASSES_ROOT, "CLSID\\{8E4F1304-2B61-11d3-9D7A-0060973C5A14}"},
    {HKEY_CLASSES_ROOT, "CLSID\\{8E4F1305-2B61-11d3-9D7A-0060973C5A14}"},
    {HKEY_CLASSES_ROOT, "CLSID\\{8E4F1306-2B61-11d3-9D7A-0060973C5A14}"},
    {HKEY_CLASSES_ROOT, "CLSID\\{8E4F1333-2B61-11d3-9D7A-0060973C5A14}"},
    {HKEY_CLASSES_ROOT, "CLSID\\{8E4F1334-2B61-11d3-9D7A-0060973C5A14}"},
    {HKEY_CLASSES_ROOT, "CLSID\\{8E4F1335-2B61-11d3-9D7A-0060973C5A14}"},
};

// The two enumeration results that mean "no subkeys left": the end of the list, and a key that
// is already marked for deletion.
bool IsEndOfSubkeys(LONG code) { return code == ERROR_NO_MORE_ITEMS || code == ERROR_BADKEY; }

}  // namespace

LONG DeleteKeyTree(HKEY parent, const char* subKeyPath) {
    // The key of that name itself, with the rights RegOpenKeyA would give: a link is never
    // entered, so the walk stays inside the tree it was given (shared/registry_links.h).
    HKEY key = nullptr;
    LONG result = OpenKeyItself(parent, subKeyPath, MAXIMUM_ALLOWED, &key);
    if (result != ERROR_SUCCESS) {
        if (result != ERROR_FILE_NOT_FOUND) TraceError(subKeyPath, result);
        return result;
    }
    // A link goes as the link, and the walk above goes on. A key that does not tell what it is
    // stops the walk like one that cannot be enumerated.
    bool isLink = false;
    result = QueryLink(key, &isLink);
    if (result == ERROR_SUCCESS && isLink) {
        result = DeleteKeyItself(key);
        Trace("%s: link removed as the link, error %ld", subKeyPath, result);
    } else if (result != ERROR_SUCCESS) {
        TraceError(subKeyPath, result);
    }
    if (result != ERROR_SUCCESS || isLink) {
        RegCloseKey(key);
        return result;
    }
    // Always position 0: a deleted subkey makes room for the next one there, and any failure ends
    // the walk, so no subkey is stepped over and a key that will not go cannot loop forever.
    char subKeyName[MAX_PATH];
    memset(subKeyName, 0, sizeof subKeyName);
    for (;;) {
        result = RegEnumKeyA(key, 0, subKeyName, sizeof subKeyName);
        if (result != ERROR_SUCCESS) {
            break;
        }
        result = DeleteKeyTree(key, subKeyName);
        if (result != ERROR_SUCCESS) {
            break;
        }
    }
    if (IsEndOfSubkeys(result)) {
        result = RegDeleteKeyA(parent, subKeyPath);
    }
    if (result != ERROR_SUCCESS) TraceError(subKeyPath, result);
    RegCloseKey(key);
    return result;
}

extern "C" LONG WINAPI UninstUnInitialize(DWORD, DWORD, DWORD) {
    // Nothing is reported to the uninstaller: an entry that stays does not hold up the next one.
    TraceBegin("UninstUnInitialize");
    for (const RemovalEntry& entry : kRemovalList) {
        const LONG code = DeleteKeyTree(entry.root, entry.path);
        Trace("%s %s, error %ld", code == ERROR_SUCCESS ? "deleted" : code == ERROR_FILE_NOT_FOUND ? "missing" : "stopped at",
              entry.path, code);
    }
    return 0;
}
