// engine_window: stands in for an installer engine that another setup waits for. It creates one
// top-level window of the given class and title, keeps pumping its messages (so that senders to
// it never block), and ends with the given exit code when its lifetime is over, when the named
// event is set, or when the window is closed.
//
//   engine_window --class NAME --title TEXT [--lifetime MS] [--exit-code N]
//                 [--until-event NAME] [--access all|query|none]
//
// --lifetime      milliseconds from start to exit (default: no limit)
// --until-event   a named event that ends the engine when set
// --access        who may open this process: all (the default), query (PROCESS_QUERY_INFORMATION
//                 only, no waiting on the handle) or none (nobody may open it)
// On success it prints "ready <window handle in hex> <process id>" once the window exists.
#include <aclapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

namespace {

struct Options {
    const char* className = nullptr;
    const char* title = nullptr;
    DWORD lifetimeMs = INFINITE;
    DWORD exitCode = 0;
    const char* eventName = nullptr;
    const char* access = "all";
};

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* name = argv[i];
        const char* value = argv[i + 1];
        if (strcmp(name, "--class") == 0) options->className = value;
        else if (strcmp(name, "--title") == 0) options->title = value;
        else if (strcmp(name, "--lifetime") == 0) options->lifetimeMs = strtoul(value, nullptr, 0);
        else if (strcmp(name, "--exit-code") == 0) options->exitCode = strtoul(value, nullptr, 0);
        else if (strcmp(name, "--until-event") == 0) options->eventName = value;
        else if (strcmp(name, "--access") == 0) options->access = value;
        else return false;
    }
    return argc % 2 == 1 && options->className != nullptr && options->title != nullptr;
}

// Replaces this process's DACL so that others get only the rights named (none at all for
// "none"). The owner keeps its implicit rights; a waiter is never the owner's token here.
bool RestrictAccess(const char* access) {
    if (strcmp(access, "all") == 0) return true;
    // The limited right comes with the full one, as the system grants it on opening.
    DWORD granted = strcmp(access, "query") == 0 ? PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION : 0;
    if (granted == 0 && strcmp(access, "none") != 0) return false;

    BYTE aclBuffer[256];
    PACL acl = reinterpret_cast<PACL>(aclBuffer);
    if (!InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION)) return false;
    if (granted != 0) {
        // The grant goes to this process's own user, which is the user of every process here.
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
        BYTE userBuffer[256];
        DWORD size = 0;
        BOOL haveUser = GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &size);
        CloseHandle(token);
        if (!haveUser) return false;
        PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
        if (!AddAccessAllowedAce(acl, ACL_REVISION, granted, user)) return false;
    }
    return SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT,
                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                           nullptr, acl, nullptr) == ERROR_SUCCESS;
}

bool closed = false;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        closed = true;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        fprintf(stderr,
                "usage: engine_window --class NAME --title TEXT [--lifetime MS] [--exit-code N]\n"
                "                     [--until-event NAME] [--access all|query|none]\n");
        return 2;
    }
    DWORD start = GetTickCount();
    HANDLE stop = nullptr;
    if (options.eventName != nullptr) {
        stop = CreateEventA(nullptr, TRUE, FALSE, options.eventName);
        if (stop == nullptr) return 3;
    }
    if (!RestrictAccess(options.access)) {
        fprintf(stderr, "engine_window: cannot set access %s (%lu)\n", options.access, GetLastError());
        return 4;
    }

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = options.className;
    if (RegisterClassA(&windowClass) == 0) return 5;
    HWND window = CreateWindowExA(0, options.className, options.title, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) return 6;
    printf("ready %lx %lu\n", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(window)),
           GetCurrentProcessId());
    fflush(stdout);

    while (!closed) {
        DWORD waited = GetTickCount() - start;
        DWORD timeout = options.lifetimeMs == INFINITE ? INFINITE
                        : waited >= options.lifetimeMs ? 0
                                                       : options.lifetimeMs - waited;
        if (timeout == 0) break;
        DWORD woken = MsgWaitForMultipleObjects(stop != nullptr ? 1 : 0, &stop, FALSE, timeout, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0 && stop != nullptr) break;
        if (woken == WAIT_TIMEOUT) break;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&message);
        }
    }
    // The window goes before the process does, as an engine's would at its end.
    DestroyWindow(window);
    if (stop != nullptr) CloseHandle(stop);
    ExitProcess(options.exitCode);
}
