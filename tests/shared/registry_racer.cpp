// A local attacker's second process, racing a removal that runs elevated: below the key it is
// given (HKEY_LOCAL_MACHINE\PARENT), it keeps changing what SLOT is, until the event STOP is set
// (or 30 s pass):
//   toggle  SLOT is a link that points to TARGET; its value is set and deleted again and again,
//           so that a walk that checked it while it had no value takes it for an ordinary key;
//   swap    SLOT is an empty ordinary key, swapped for a link to TARGET and back again;
//   grow    SLOT keeps getting new subkeys, as fast as the registry takes them, for at most 20 s
//           (a user allowed to create keys there holding a removal that walks SLOT).
//   ahead   SLOT is not used; TARGET is how many seconds the racer runs. It keeps adding keys two
//           levels below the next subkey of PARENT (the second one: a walk from the top is in the
//           first), never below a key the walk has open yet: NEXT\ahead\kN.
// It never creates PARENT: while the removal has deleted it, the racer waits for the next one.
//   lmbtest_registry_racer toggle|swap|grow|ahead PARENT SLOT TARGET STOP
//   lmbtest_registry_racer version
//           exits with 98 when the program is told it runs on the 9x platform, else with 0.
// Exit code: 0, or 2 for wrong arguments.
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" LONG NTAPI NtDeleteKey(HANDLE key);

namespace {

const WCHAR kLinkValue[] = L"SymbolicLinkValue";

HKEY MakeLink(HKEY parent, const WCHAR* slot) {
    HKEY link = nullptr;
    if (RegCreateKeyExW(parent, slot, 0, nullptr, REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &link, nullptr) == ERROR_SUCCESS) {
        return link;
    }
    return RegOpenKeyExW(parent, slot, REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, &link) == ERROR_SUCCESS ? link : nullptr;
}

// Makes parent\name, an ordinary volatile key (gone at the next start of the system, should the
// racer be stopped before it cleans up), and closes it again.
void AddVolatileKey(HKEY parent, const WCHAR* name) {
    HKEY added = nullptr;
    if (RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &added, nullptr) ==
        ERROR_SUCCESS) {
        RegCloseKey(added);
    }
}

void SetTarget(HKEY link, const WCHAR* target) {
    RegSetValueExW(link, kLinkValue, 0, REG_LINK, reinterpret_cast<const BYTE*>(target),
                   static_cast<DWORD>(lstrlenW(target) * sizeof(WCHAR)));
}

void DeleteItself(HKEY parent, const WCHAR* slot) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, slot, REG_OPTION_OPEN_LINK, DELETE, &key) != ERROR_SUCCESS) return;
    NtDeleteKey(key);
    RegCloseKey(key);
}

}  // namespace

int main() {
    int argc = 0;
    WCHAR** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv != nullptr && argc == 2 && lstrcmpW(argv[1], L"version") == 0) {
        return (GetVersion() & 0x80000000u) != 0 ? 98 : 0;
    }
    if (argv == nullptr || argc != 6) return 2;
    const bool toggle = lstrcmpW(argv[1], L"toggle") == 0;
    const bool grow = lstrcmpW(argv[1], L"grow") == 0;
    const bool ahead = lstrcmpW(argv[1], L"ahead") == 0;
    const WCHAR* parentPath = argv[2];
    const WCHAR* slot = argv[3];
    const WCHAR* target = argv[4];
    HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, argv[5]);
    if (stop == nullptr) return 2;
    const DWORD started = GetTickCount();
    const DWORD limit = ahead ? static_cast<DWORD>(_wtoi(target)) * 1000 : grow ? 20000 : 30000;
    DWORD made = 0;
    if (ahead) {
        HKEY parent = nullptr;
        WCHAR first[256];
        DWORD length = 256;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, parentPath, 0, KEY_READ, &parent) != ERROR_SUCCESS ||
            RegEnumKeyExW(parent, 0, first, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            return 2;
        }
        HKEY key = nullptr;
        while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT && GetTickCount() - started < limit &&
               RegOpenKeyExW(parent, first, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            Sleep(0);
        }
        RegCloseKey(parent);
    }
    while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT && GetTickCount() - started < limit) {
        HKEY parent = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, parentPath, 0, KEY_ALL_ACCESS, &parent) != ERROR_SUCCESS) {
            Sleep(0);
            continue;
        }
        // A few changes per open: once the removal has deleted PARENT, the next open finds the new one.
        for (int i = 0; i < 3; ++i) {
            if (ahead) {
                WCHAR next[256];
                DWORD length = 256;
                if (RegEnumKeyExW(parent, 1, next, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
                WCHAR name[300];
                wsprintfW(name, L"%s\\ahead\\k%lu", next, ++made);
                AddVolatileKey(parent, name);
            } else if (grow) {
                WCHAR name[64];
                wsprintfW(name, L"%s\\k%lu", slot, ++made);
                AddVolatileKey(parent, name);
            } else if (toggle) {
                HKEY link = MakeLink(parent, slot);
                if (link == nullptr) break;
                SetTarget(link, target);
                RegDeleteValueW(link, kLinkValue);
                RegCloseKey(link);
            } else {
                DeleteItself(parent, slot);
                AddVolatileKey(parent, slot);
                DeleteItself(parent, slot);
                HKEY link = MakeLink(parent, slot);
                if (link != nullptr) {
                    SetTarget(link, target);
                    RegCloseKey(link);
                }
            }
        }
        RegCloseKey(parent);
    }
    CloseHandle(stop);
    if (ahead) printf("the racer made %lu keys\n", static_cast<unsigned long>(made));
    return 0;
}
