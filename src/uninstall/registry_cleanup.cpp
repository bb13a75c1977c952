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
// once more from the top after the updater's entry.
const RemovalEntry kRemovalList[] = {
    {HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Bramor Lumbra"},
    {HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire\\Sequences\\LUMBRA DISK"},
    {HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Bramor Lumbra"},
};

// Then the product's COM classes, under HKEY_CLASSES_ROOT in this order. Their identifiers differ
// only in two digits, so the key path is kept once and the digits filled in for each class.
const char kClassDigits[] = "01040506333435";
const int kClassDigitsAt = 13;  // in "CLSID\{8E4F13xx-..."

}  // namespace

extern "C" LONG WINAPI UninstUnInitialize(DWORD, DWORD, DWORD) {
    // Nothing is reported to the uninstaller: an entry that stays does not hold up the next one.
    TraceBegin("UninstUnInitialize");
    for (const RemovalEntry& entry : kRemovalList) DeleteKeyTree(entry.root, entry.path);
    char classPath[] = "CLSID\\{8E4F13xx-2B61-11d3-9D7A-0060973C5A14}";
    for (const char* digits = kClassDigits; *digits != '\0'; digits += 2) {
        classPath[kClassDigitsAt] = digits[0];
        classPath[kClassDigitsAt + 1] = digits[1];
        DeleteKeyTree(HKEY_CLASSES_ROOT, classPath);
    }
    return 0;
}
