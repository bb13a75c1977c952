// The removal walk over two trees: 20,101 keys (100 subkeys of 200 keys each, below one key) and
// 100,000 siblings below one key. Each tree is made with the registry's own calls, then removed by
// DeleteKeyTree; the time of the removal alone is printed, in milliseconds.
//   walk_bench [rounds]
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "uninstall/registry_cleanup.h"

namespace {

const char kBase[] = "Software\\LmbBench\\Walk";

bool MakeKey(HKEY parent, const char* name) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// children keys below base, each with grandchildren keys of its own.
bool MakeTree(int children, int grandchildren) {
    HKEY base = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &base, nullptr) != 0) return false;
    bool ok = true;
    char name[32];
    for (int i = 0; i < children && ok; ++i) {
        wsprintfA(name, "c%05d", i);
        HKEY child = nullptr;
        ok = RegCreateKeyExA(base, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr) == 0;
        for (int j = 0; j < grandchildren && ok; ++j) {
            wsprintfA(name, "g%05d", j);
            ok = MakeKey(child, name);
        }
        if (child != nullptr) RegCloseKey(child);
    }
    RegCloseKey(base);
    return ok;
}

void Measure(const char* what, int children, int grandchildren, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        if (!MakeTree(children, grandchildren)) {
            printf("%s: the tree could not be made\n", what);
            return;
        }
        const DWORD start = GetTickCount();
        const LONG result = DeleteKeyTree(HKEY_LOCAL_MACHINE, kBase);
        printf("%s, round %d: %lu ms, result %ld\n", what, round + 1, static_cast<unsigned long>(GetTickCount() - start),
               result);
        fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 3;
    Measure("20,101 keys (1 + 100 + 100 x 200)", 100, 200, rounds);
    Measure("100,000 siblings", 100000, 0, rounds);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\LmbBench");
    return 0;
}
