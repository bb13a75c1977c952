// The registry clean-up at the end of an uninstall: the product's keys, its entry with the updater
// and the product's COM class registrations, each removed with all of its subkeys.
#include "uninstall/registry_cleanup.h"

#include "frame/exports.h"
#include "frame/trace.h"
#include "shared/registry_walk.h"

namespace {

struct RemovalEntry {
    HKEY root;
    const char* path;
};

// In this order. The product key comes twice: a walk that stopped part-way the first time is tried
// once more from the top after the updater's entry. Then the product's COM classes, in ascending
// order of the first group of their identifiers.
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

}  // namespace

extern "C" LONG WINAPI UninstUnInitialize(DWORD, DWORD, DWORD) {
    // Nothing is reported to the uninstaller: an entry that stays does not hold up the next one.
    // The ten walks are one removal, with one bound: a second process adding keys below the
    // product's keys holds the whole of it no longer than one walk.
    TraceBegin("UninstUnInitialize");
    RemovalBound bound;
    BeginRemoval(&bound);
    for (const RemovalEntry& entry : kRemovalList) DeleteKeyTree(entry.root, entry.path, &bound);
    return 0;
}
