// The registry clean-up at the end of an uninstall: the product's keys, its entry with the updater
// and the product's COM class registrations, each removed with all of its subkeys.
#include "uninstall/registry_cleanup.h"

#include "frame/exports.h"
#include "frame/trace.h"
#include "shared/registry_walk.h"

namespace {

// In this order, under HKEY_LOCAL_MACHINE. The product key comes twice: a walk that stopped
// part-way the first time is tried once more from the top after the updater's entry.
const char* const kMachineKeys[] = {
    "Software\\Tessmark\\Bramor Lumbra",
    "Software\\Tessmark\\Fernwire\\Sequences\\LUMBRA DISK",
    "Software\\Tessmark\\Bramor Lumbra",
};

// Then the product's COM classes under HKEY_CLASSES_ROOT, in ascending order of the first group of
// their identifiers: one text, each path ending at its NUL (one address for all seven).
const char kClassKeys[] =
    "CLSID\\{8E4F1301-2B61-11d3-9D7A-0060973C5A14}\0"
    "CLSID\\{8E4F1304-2B61-11d3-9D7A-0060973C5A14}\0"
    "CLSID\\{8E4F1305-2B61-11d3-9D7A-0060973C5A14}\0"
    "CLSID\\{8E4F1306-2B61-11d3-9D7A-0060973C5A14}\0"
    "CLSID\\{8E4F1333-2B61-11d3-9D7A-0060973C5A14}\0"
    "CLSID\\{8E4F1334-2B61-11d3-9D7A-0060973C5A14}\0"
    "CLSID\\{8E4F1335-2B61-11d3-9D7A-0060973C5A14}\0";

}  // namespace

extern "C" LONG WINAPI UninstUnInitialize(DWORD, DWORD, DWORD) {
    // Nothing is reported to the uninstaller: an entry that stays does not hold up the next one.
    // The ten walks are one removal, with one bound: a second process adding keys below the
    // product's keys holds the whole of it no longer than one walk.
    TraceBegin("UninstUnInitialize");
    RemovalBound bound;
    BeginRemoval(&bound);
    for (const char* path : kMachineKeys) DeleteKeyTree(HKEY_LOCAL_MACHINE, path, &bound);
    for (const char* path = kClassKeys; *path != '\0'; path += lstrlenA(path) + 1) {
        DeleteKeyTree(HKEY_CLASSES_ROOT, path, &bound);
    }
    return 0;
}
